// The computer's name and the broken-down times on POSIX systems.
#include "station.h"

#include <unistd.h>

namespace platform {

std::string StationName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

bool BreakDownTime(std::time_t When, std::tm &Local, std::tm &Utc) {
    return ::localtime_r(&When, &Local) != nullptr && ::gmtime_r(&When, &Utc) != nullptr;
}

} // namespace platform
