// POSIX backend of the tick count: CLOCK_MONOTONIC counts from the system's start, as
// the tick count of the worker's pacing does.
#include "ticks.h"

#include <time.h>

namespace platform {

uint64_t SystemMilliseconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u +
           static_cast<uint64_t>(ts.tv_nsec) / 1'000'000u;
}

} // namespace platform
