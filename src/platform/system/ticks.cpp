// The tick count as the worker reads it: the system's count cut to 32 bits, or a test's
// clock that starts where the test puts it and may run faster.
#include "ticks.h"

#include <algorithm>
#include <mutex>

namespace platform {

namespace {

// A test's clock: reads Base at the real moment Anchor and runs Speed times as fast.
struct TestClock {
    bool Active = false;
    uint64_t Anchor = 0;
    uint32_t Base = 0;
    uint32_t Speed = 1;
};
std::mutex ClockLock;
TestClock Clock;

} // namespace

uint32_t GetTickCount() {
    const uint64_t now = SystemMilliseconds();
    std::lock_guard<std::mutex> hold(ClockLock);
    if (!Clock.Active)
        return static_cast<uint32_t>(now);
    return static_cast<uint32_t>(Clock.Base + (now - Clock.Anchor) * Clock.Speed);
}

void SetTickCountForTest(uint32_t Now, uint32_t Speed) {
    const uint64_t now = SystemMilliseconds();
    std::lock_guard<std::mutex> hold(ClockLock);
    Clock = TestClock{true, now, Now, std::max<uint32_t>(Speed, 1)};
}

void ResetTickCount() {
    std::lock_guard<std::mutex> hold(ClockLock);
    Clock = TestClock{};
}

} // namespace platform
