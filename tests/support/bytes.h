// Comparing byte strings in tests (device memories, frames).
#pragma once

#include <cstdint>
#include <span>

namespace testsupport {

// Index of the first byte in which A and B differ, or -1 when they are equal. Of two byte
// strings of which one begins the other, the first byte past the shorter one differs.
long FirstDifference(std::span<const uint8_t> A, std::span<const uint8_t> B);

} // namespace testsupport
