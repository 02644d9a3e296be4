// Windows backend of the tick count: the system's own millisecond counter, read through
// GetTickCount64; cut to 32 bits it is exactly what GetTickCount returns.
#include "ticks.h"

#include <windows.h>

namespace platform {

uint64_t SystemMilliseconds() {
    return ::GetTickCount64();
}

} // namespace platform
