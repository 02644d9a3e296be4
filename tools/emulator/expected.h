// What a device's memory holds once an image has been programmed into it: the check that
// the emulator offers a demo or a script (--expect) and that the tests make after a run.
#pragma once

#include "device.h"
#include "firmware.h"

#include <optional>
#include <string>
#include <vector>

namespace tavemu {

using ::FirstDifference;
using ::ProgrammedMemory;

// The memory that programming the image File leaves; none, with Error saying why, when
// File names no image or the image is refused (an empty File too: no built-in image here).
std::optional<TMemory> ProgrammedMemory(const std::string &File, std::string &Error);

} // namespace tavemu
