// Ctrl+C and the request to end (SIGTERM) for programs without windows, and the reading of
// the operator's answer on a terminal so that an interrupt ends it. Used by tav100-cli;
// one backend per system (interrupt_posix.cpp, interrupt_win32.cpp).
#pragma once

#include <cstdio>
#include <optional>
#include <string>

namespace platform {

// Installs the handlers once: from then on Interrupted() tells whether an interrupt came,
// and a ReadAnswerLine waiting for the operator returns at once when one comes.
void InstallInterruptHandlers();
bool Interrupted();

// One line typed on In (without its line break); none when the input ended, could not be
// read, or an interrupt came while waiting.
std::optional<std::string> ReadAnswerLine(std::FILE *In);

} // namespace platform
