// The millisecond tick count that paces the worker's repeated sends: 32 bits, counting
// from the system's start and wrapping past its maximum like the system's own counter.
// Tests can move it and make it run faster. The test clock is shared (ticks.cpp); each
// backend gives only the system's count (ticks_posix.cpp, ticks_win32.cpp).
#pragma once

#include <cstdint>

namespace platform {

// Milliseconds since the system started, modulo 2^32.
uint32_t GetTickCount();

// The system's own millisecond count since its start, unwrapped (the backend's part).
uint64_t SystemMilliseconds();

// Test hook: from now on the count reads Now and advances Speed milliseconds per real
// millisecond (Speed at least 1), wrapping as usual. Thread-safe.
void SetTickCountForTest(uint32_t Now, uint32_t Speed = 1);
// Back to the system's count.
void ResetTickCount();

} // namespace platform
