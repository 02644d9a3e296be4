// Windows backend of the tick count: the system's own millisecond counter, read through
// GetTickCount64 and cut to 32 bits, which is exactly what GetTickCount returns.
#include "ticks.h"

#include <algorithm>
#include <mutex>

#include <windows.h>

namespace platform {

namespace {

uint64_t SystemMs() {
    return ::GetTickCount64();
}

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
    const uint64_t now = SystemMs();
    std::lock_guard<std::mutex> hold(ClockLock);
    if (!Clock.Active)
        return static_cast<uint32_t>(now);
    return static_cast<uint32_t>(Clock.Base + (now - Clock.Anchor) * Clock.Speed);
}

void SetTickCountForTest(uint32_t Now, uint32_t Speed) {
    const uint64_t now = SystemMs();
    std::lock_guard<std::mutex> hold(ClockLock);
    Clock = TestClock{true, now, Now, std::max<uint32_t>(Speed, 1)};
}

void ResetTickCount() {
    std::lock_guard<std::mutex> hold(ClockLock);
    Clock = TestClock{};
}

} // namespace platform
