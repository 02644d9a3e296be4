// An image's build stamp (FirmwareInfo::Stamp: seconds since 1970 in decimal) as the
// about windows show it: a date-time value in days since 1899-12-30 00:00, whose whole
// part is the calendar day.
#pragma once

#include <cstdint>
#include <string>

// Stamp read as a signed 64-bit decimal number, an optional "+" before it; 0 when it is
// not one.
int64_t StampSeconds(const std::string &Stamp);

// The instant Seconds after 1970-01-01 00:00:00 (no time zone, no leap seconds) as a
// date-time value: days since 1899-12-30 00:00.
double SecondsToDateTime(int64_t Seconds);

// The day of Stamp as a date-time value with no time of day (the whole part).
double StampDay(const std::string &Stamp);
