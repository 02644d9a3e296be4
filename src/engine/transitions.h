// Which state of the run follows a recognised loader reply: the receive path moves the
// run on by this table, only from the state it read.
#pragma once

#include "states.h"

#include <optional>

// The state a recognised reply to the awaited command of State leads to; none when a
// reply in State moves nothing (the start command's answer, late answers).
std::optional<TState> StateAfterLoaderReply(TState State);
