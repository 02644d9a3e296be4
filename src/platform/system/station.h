// Where and when a unit was programmed, for the report: the computer's name and the local
// time as ISO 8601 with its offset from UTC. One backend per system (station_posix.cpp,
// station_win32.cpp); the formatting is shared (station.cpp).
#pragma once

#include <ctime>
#include <string>

namespace platform {

// The computer's name (gethostname, GetComputerNameW) in UTF-8; empty when the system
// does not tell it.
std::string StationName();

// When, as local time and as UTC; false when the system cannot convert it.
bool BreakDownTime(std::time_t When, std::tm &Local, std::tm &Utc);

// "2026-12-18T04:05:06+01:00": the local time with its offset from UTC.
std::string LocalTimeIso8601(std::time_t When);

} // namespace platform
