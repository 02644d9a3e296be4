// The day's yield: report files read back and summed per station, port and day (the units
// programmed, skipped and failed, the first-pass yield, the median and slowest unit times,
// the steps failed units ended in). Used by tav100-cli report; lines that are no unit's
// report line are counted and named, never fatal.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

// The units of one group, each counted once, by its last attempt.
struct TYieldSums {
    int Programmed = 0;
    int Skipped = 0;   // skipped-same, skipped-newer, wrong-device: nothing was attempted
    int Failed = 0;    // failed or stopped
    int FirstPass = 0; // programmed, and the last attempt was the first
    // Each programmed unit's time: the seconds of all its attempts together.
    std::vector<double> ProgrammedSeconds;
    // Failed units by the step they ended in ("identify", "erase", "program", "end";
    // "unknown" for a line that names none).
    std::map<std::string, int> FailingSteps;

    // The units attempted: programmed or failed.
    int Attempted() const { return Programmed + Failed; }
    // FirstPass among the units attempted, from 0 to 1; none when none was attempted.
    std::optional<double> FirstPassYield() const;
    // Of the programmed units' times; none without a programmed unit.
    std::optional<double> MedianSeconds() const;
    std::optional<double> SlowestSeconds() const;
    void Add(const TYieldSums &Other);
};

struct TYieldGroup {
    std::string Station, Port;
    std::string Day; // YYYY-MM-DD: the local date the line's time was written with
    TYieldSums Sums;
};

// A line that is no unit's report line.
struct TUnreadLine {
    std::string File;
    size_t Line = 0;    // from 1
    std::string Reason; // "not-json", "missing-key", "bad-value"
    std::string Key;    // the key missing or bad; empty for not-json
};

// How many unread lines are named; more are counted only.
inline constexpr size_t MaxNamedUnreadLines = 100;

struct TYield {
    std::vector<TYieldGroup> Groups; // by station, port, then day
    TYieldSums Totals;
    size_t Lines = 0;                // unit report lines read
    size_t Units = 0;                // units they tell of (a unit's attempts are one unit)
    size_t UnreadCount = 0;          // lines that are no unit's report line
    std::vector<TUnreadLine> Unread; // the first MaxNamedUnreadLines of them
};

class TYieldReader {
public:
    // Reads the lines of a report file (File names it in what is told). A unit's attempts
    // are the lines of one port of one station that follow each other in the file with
    // the unit's number and ID and a rising attempt (a missing or null "attempt" is 1):
    // the unit counts once, by its last attempt, on that attempt's day.
    void AddFile(const std::string &File, std::string_view Content);
    TYield Result() const;

private:
    struct TLine;
    struct TOpenUnit;
    void Close(const TOpenUnit &Unit);
    void Unread(const std::string &File, size_t Line, const char *Reason, std::string Key);

    std::map<std::tuple<std::string, std::string, std::string>, TYieldSums> Sums;
    size_t Lines = 0, Units = 0, UnreadCount = 0;
    std::vector<TUnreadLine> UnreadLines;
};

// The yield as one JSON object: "groups" (each with "station", "port", "day" and the
// sums), "totals", "lines", "units", "unread_lines", "unread" (each with "file", "line",
// "reason", "key").
nlohmann::json YieldJson(const TYield &Yield);
// The sums as a table for the operator (Polish), a line per group and the totals.
std::string YieldText(const TYield &Yield);
// Why Line was not read, for the operator: "units.jsonl:7: brak klucza „result”".
std::string UnreadText(const TUnreadLine &Line);
