// The device's 64 KiB memory as a programmed image leaves it: the check that the emulator,
// the tests and the Windows tests make after a run.
#pragma once

#include "firmware.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

constexpr size_t DeviceMemorySize = 65536;
using TDeviceMemory = std::array<uint8_t, DeviceMemorySize>;
// What the clearing leaves in every byte.
constexpr uint8_t ErasedByte = 0xFF;

// The memory after a run that cleared it and wrote every record of Records: each
// record's data, deciphered under its own key, at its address (wrapping at the end).
TDeviceMemory ProgrammedMemory(const std::vector<TLDane> &Records);
// The index of the first byte where A and B differ, or -1.
long FirstDifference(const TDeviceMemory &A, const TDeviceMemory &B);
