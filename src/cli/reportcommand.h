// tav100-cli report FILE...: the report files summed per station, port and day (yield.h),
// as a table or, with --json, as one object; lines that are no unit's report line are
// named on the error stream.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace cli {

// A report file larger than this is refused unread: a station's year of units is far
// less.
inline constexpr uint64_t MaxReportFileSize = uint64_t{1} << 30;

// Reads Files and writes their yield to Out (the table, or the JSON object with Json),
// the unread lines and the files that could not be read to Err. The exit status: 0, or
// ExitImageRefused's 3 when a file could not be read (nothing is summed then), or
// ExitNotKept's 6 when the yield could not be written.
int ReportCommand(const std::vector<std::string> &Files, bool Json, std::FILE *Out, std::FILE *Err);

} // namespace cli
