// The local time with its offset, from the two broken-down times the backend gives.
#include "station.h"

#include <cstdio>
#include <cstdlib>

namespace platform {

std::string LocalTimeIso8601(std::time_t When) {
    std::tm local{}, utc{};
    if (!BreakDownTime(When, local, utc))
        return {};
    // The offset from the fields themselves: strftime's %z reads a zone name on Windows.
    // The two dates differ by a day at most.
    int days = local.tm_yday - utc.tm_yday;
    if (local.tm_year != utc.tm_year)
        days = local.tm_year > utc.tm_year ? 1 : -1;
    const long offset =
        days * 86400L + (local.tm_hour - utc.tm_hour) * 3600L + (local.tm_min - utc.tm_min) * 60L;
    const long minutes = std::labs(offset) / 60;
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec, offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return text;
}

} // namespace platform
