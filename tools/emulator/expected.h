// What a device's memory holds once an image has been programmed into it: the check that
// the emulator offers a demo or a script (--expect) and that the tests make after a run.
#pragma once

#include "device.h"
#include "firmware.h"

#include <optional>
#include <string>
#include <vector>

namespace tavemu {

// The memory after a run that cleared it and wrote every record of Records.
TMemory ProgrammedMemory(const std::vector<TLDane> &Records);
// The same for the image File (the built-in image when File is empty is not offered
// here); none, with Error saying why, when the image is refused.
std::optional<TMemory> ProgrammedMemory(const std::string &File, std::string &Error);
// The index of the first byte where A and B differ, or -1.
long FirstDifference(const TMemory &A, const TMemory &B);

} // namespace tavemu
