// The build stamp as a date-time value.
#include "stamp.h"

#include <charconv>
#include <cmath>

namespace {
constexpr double UnixEpochDays = 25569; // 1970-01-01 in days since 1899-12-30
constexpr double SecondsPerDay = 86400;
} // namespace

int64_t StampSeconds(const std::string &Stamp) {
    const char *first = Stamp.data();
    const char *last = first + Stamp.size();
    // from_chars takes a minus sign but no plus, so the plus is stepped over here.
    if (first != last && *first == '+')
        ++first;
    int64_t value = 0;
    const auto [end, error] = std::from_chars(first, last, value, 10);
    // Trailing characters ("12x"), a lone "+" and a number beyond 64 bits all end here as 0.
    if (error != std::errc() || end != last || first == last)
        return 0;
    return value;
}

double SecondsToDateTime(int64_t Seconds) {
    return static_cast<double>(Seconds) / SecondsPerDay + UnixEpochDays;
}

double StampDay(const std::string &Stamp) {
    // An unreadable stamp counts as 0 seconds and so gives 25569, the day 1970-01-01.
    return std::trunc(SecondsToDateTime(StampSeconds(Stamp)));
}
