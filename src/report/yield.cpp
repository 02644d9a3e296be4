// The report files read back line by line, each unit closed at its last attempt and added
// to its station's, port's and day's sums; the sums as JSON and as a table.
#include "yield.h"

#include "format.h"
#include "text.h"
#include "unitreport.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace {

using nlohmann::json;

// Reads report lines back, joins the attempts of one unit and sums the units by station, port and
// day, then renders the sums as JSON or as a Polish table. AddFile checks each line and holds it
// as the open unit of its station and port; a line that does not continue that unit, or the end of
// the content, sends it to Close, which adds it to the sums. Result copies the sums into a TYield
// and builds the totals, so it is called after the files are added; YieldJson and YieldText work
// from that copy.
bool Digits(std::string_view Text) {
    return std::all_of(Text.begin(), Text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "2026-12-18" of "2026-12-18T04:05:06+01:00"; none when Time does not begin so.
std::optional<std::string> DayOf(const std::string &Time) {
    // Eleven characters are needed for the "T" at index 10 to exist. The shape alone is checked,
    // not whether the calendar has such a day.
    if (Time.size() < 11 || Time[4] != '-' || Time[7] != '-' || Time[10] != 'T' ||
        !Digits(std::string_view(Time).substr(0, 4)) ||
        !Digits(std::string_view(Time).substr(5, 2)) ||
        !Digits(std::string_view(Time).substr(8, 2)))
        return std::nullopt;
    return Time.substr(0, 10);
}

// Accepts whole numbers from 1 to INT64_MAX: 3 passes, while 0, -2, 3.0 and "3" give none. The
// parser stores numbers without a minus sign as unsigned, so the upper bound is tested before the
// cast to a signed type.
std::optional<int64_t> PositiveWhole(const json &Value) {
    if (Value.is_number_unsigned())
        return Value.get<uint64_t>() >= 1 &&
                       Value.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)
                   ? std::optional<int64_t>(static_cast<int64_t>(Value.get<uint64_t>()))
                   : std::nullopt;
    if (Value.is_number_integer() && Value.get<int64_t>() >= 1)
        return Value.get<int64_t>();
    return std::nullopt;
}

// A number with one decimal and a decimal comma, as Polish writes it.
std::string Decimal(double Value) {
    // 12.34 becomes "12,3".
    std::string text = Format("%.1f", Value);
    std::replace(text.begin(), text.end(), '.', ',');
    return text;
}

// An absent value becomes null, so that "nothing to measure" is not read as 0.
json OrNull(const std::optional<double> &Value) {
    return Value ? json(*Value) : json();
}

json SumsJson(const TYieldSums &S) {
    json steps = json::object();
    for (const auto &[step, count] : S.FailingSteps)
        steps[step] = count;
    return {{"programmed", S.Programmed},
            {"skipped", S.Skipped},
            {"failed", S.Failed},
            {"attempted", S.Attempted()},
            {"first_pass", S.FirstPass},
            {"first_pass_yield", OrNull(S.FirstPassYield())},
            {"median_seconds", OrNull(S.MedianSeconds())},
            {"slowest_seconds", OrNull(S.SlowestSeconds())},
            {"failing_steps", steps}};
}

// The characters a terminal shows for UTF-8 Text, one a character.
size_t Width(const std::string &Text) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted: "Dzień" has 6
    // bytes and gives 5.
    return static_cast<size_t>(std::count_if(Text.begin(), Text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// Makes the ten cells of a table row, in the order of the headings in YieldText; a cell added here
// needs a heading there, as the widths are sized by the heading row. A dash stands for a value
// that does not exist.
std::vector<std::string> Row(const std::string &Station, const std::string &Port,
                             const std::string &Day, const TYieldSums &S) {
    const auto seconds = [](const std::optional<double> &Value) {
        return Value ? Decimal(*Value) + " s" : std::string("–");
    };
    std::string steps;
    for (const auto &[step, count] : S.FailingSteps)
        steps +=
            (steps.empty() ? "" : ", ") + platform::PlainText(step) + " " + std::to_string(count);
    // A share: 9 first passes of 12 attempted are 0.75, shown as "75,0% (9/12)".
    const std::optional<double> yield = S.FirstPassYield();
    return {platform::PlainText(Station),
            platform::PlainText(Port),
            Day,
            std::to_string(S.Programmed),
            std::to_string(S.Skipped),
            std::to_string(S.Failed),
            yield ? Decimal(*yield * 100) + "% (" + std::to_string(S.FirstPass) + "/" +
                        std::to_string(S.Attempted()) + ")"
                  : std::string("–"),
            seconds(S.MedianSeconds()),
            seconds(S.SlowestSeconds()),
            steps.empty() ? std::string("–") : steps};
}

} // namespace

// A fraction from 0 up, not a percentage; none when nothing was attempted, which also keeps the
// division from having a zero divisor.
std::optional<double> TYieldSums::FirstPassYield() const {
    if (Attempted() == 0)
        return std::nullopt;
    return static_cast<double>(FirstPass) / Attempted();
}

// Sorts a copy, so the stored times keep their order. An odd count takes the middle one; an even
// count takes the mean of the middle two: 10, 12, 14, 20 has half = 2 and gives (12 + 14) / 2 =
// 13.
std::optional<double> TYieldSums::MedianSeconds() const {
    if (ProgrammedSeconds.empty())
        return std::nullopt;
    std::vector<double> sorted = ProgrammedSeconds;
    std::sort(sorted.begin(), sorted.end());
    const size_t half = sorted.size() / 2;
    return sorted.size() % 2 == 1 ? sorted[half] : (sorted[half - 1] + sorted[half]) / 2;
}

// The empty case must leave first: max_element would return the end, which cannot be dereferenced.
std::optional<double> TYieldSums::SlowestSeconds() const {
    if (ProgrammedSeconds.empty())
        return std::nullopt;
    return *std::max_element(ProgrammedSeconds.begin(), ProgrammedSeconds.end());
}

// Joins the single times, not the medians, because the median of the whole cannot be worked out
// from the medians of its parts. O must be another object: a vector cannot insert a range of
// itself.
void TYieldSums::Add(const TYieldSums &O) {
    Programmed += O.Programmed;
    Skipped += O.Skipped;
    Failed += O.Failed;
    FirstPass += O.FirstPass;
    ProgrammedSeconds.insert(ProgrammedSeconds.end(), O.ProgrammedSeconds.begin(),
                             O.ProgrammedSeconds.end());
    for (const auto &[step, count] : O.FailingSteps)
        FailingSteps[step] += count;
}

// A unit's report line, as far as the yield reads it.
struct TYieldReader::TLine {
    // Result holds the report's key as text; AddFile lets through only a key that UnitResultOfKey
    // knows.
    std::string Station, Port, Day, Result;
    int64_t Unit = 0, Attempt = 1;
    std::optional<std::string> UnitId, Step;
    double Seconds = 0;
};

// A unit whose later attempts may follow: its last line so far, its attempts' time.
struct TYieldReader::TOpenUnit {
    // The last attempt decides the unit's result, step and day, while Seconds below adds up the
    // time of all its attempts.
    TLine Last;
    double Seconds = 0;
};

// Counts each unread line but keeps details of no more than MaxNamedUnreadLines, so a large
// foreign file cannot fill the list. The count may therefore exceed the list's length.
void TYieldReader::Unread(const std::string &File, size_t Line, const char *Reason,
                          std::string Key) {
    ++UnreadCount;
    if (UnreadLines.size() < MaxNamedUnreadLines)
        UnreadLines.push_back({File, Line, Reason, std::move(Key)});
}

// Adds a finished unit to one group, that of its last attempt: a unit begun before midnight and
// ended after it counts for the later day.
void TYieldReader::Close(const TOpenUnit &Unit) {
    const TLine &last = Unit.Last;
    TYieldSums &sums = Sums[{last.Station, last.Port, last.Day}];
    ++Units;
    // Relies on AddFile having refused lines with an unknown result; an empty optional must not be
    // dereferenced.
    const TRunResult result = *UnitResultOfKey(last.Result);
    if (result == TRunResult::Programmed) {
        ++sums.Programmed;
        // The time of the whole unit: a failed try of 40 s and a good one of 60 s count as 100 s.
        sums.ProgrammedSeconds.push_back(Unit.Seconds);
        if (last.Attempt == 1)
            ++sums.FirstPass;
    } else if (IsSkipped(result)) {
        ++sums.Skipped;
    } else {
        ++sums.Failed;
        // A line whose step is absent or null is counted under "unknown".
        ++sums.FailingSteps[last.Step.value_or("unknown")];
    }
}

// Takes a file's whole content at once, as units are not carried from one call to the next. A line
// that cannot be used is noted by Unread and skipped, without closing the unit open on its port.
void TYieldReader::AddFile(const std::string &File, std::string_view Content) {
    // The unit that each station's port has open in this file.
    std::map<std::pair<std::string, std::string>, TOpenUnit> open;
    size_t number = 0;
    size_t begin = 0;
    while (begin < Content.size()) {
        size_t end = Content.find('\n', begin);
        if (end == std::string_view::npos)
            end = Content.size(); // a last line without its line break: torn, or not
        std::string_view text = Content.substr(begin, end - begin);
        // Past a last line without a line break this exceeds the size and ends the loop. After a
        // final line break it equals the size, so no empty extra line is read.
        begin = end + 1;
        ++number;
        if (!text.empty() && text.back() == '\r')
            text.remove_suffix(1);
        // With exceptions off, a torn or empty line gives a discarded value, which is no object
        // and so is noted as "not-json".
        const json object = json::parse(text, nullptr, false);
        if (!object.is_object()) {
            Unread(File, number, "not-json", {});
            continue;
        }
        // Each key the yield needs: present, not null, and of its kind.
        const auto missing = [&](const char *Key) {
            // Null counts as absent, since the report writes null for what it does not know.
            const auto at = object.find(Key);
            return at == object.end() || at->is_null();
        };
        TLine line;
        const char *bad = nullptr;
        // Names the first absent key in this order. The checks further down call at() on these
        // keys, which would throw if one were not there.
        for (const char *key : {"time", "station", "port", "unit", "result", "seconds"}) {
            if (missing(key)) {
                bad = key;
                break;
            }
        }
        if (bad) {
            Unread(File, number, "missing-key", bad);
            continue;
        }
        const auto text_of = [&](const char *Key, std::string &Into) {
            if (!object.at(Key).is_string())
                return false;
            Into = object.at(Key).get<std::string>();
            return true;
        };
        // An absent key is fine and leaves Into empty; a value that is present but no text makes
        // the line bad.
        const auto optional_text = [&](const char *Key, std::optional<std::string> &Into) {
            if (missing(Key))
                return true;
            std::string value;
            if (!text_of(Key, value))
                return false;
            Into = value;
            return true;
        };
        std::string time;
        std::optional<std::string> day;
        // A line without "attempt" counts as a first attempt.
        std::optional<int64_t> unit, attempt = 1;
        // The conditions also fill the fields as they go, and the first one that fails names the
        // key. Past the chain, day, unit and attempt are known to hold values.
        if (!text_of("time", time) || !(day = DayOf(time)))
            bad = "time";
        else if (!text_of("station", line.Station))
            bad = "station";
        else if (!text_of("port", line.Port))
            bad = "port";
        else if (!(unit = PositiveWhole(object.at("unit"))))
            bad = "unit";
        else if (!text_of("result", line.Result) || !UnitResultOfKey(line.Result))
            bad = "result";
        else if (!object.at("seconds").is_number() ||
                 !std::isfinite(object.at("seconds").get<double>()) ||
                 object.at("seconds").get<double>() < 0)
            bad = "seconds";
        else if (!missing("attempt") && !(attempt = PositiveWhole(object.at("attempt"))))
            bad = "attempt";
        else if (!optional_text("unit_id", line.UnitId))
            bad = "unit_id";
        else if (!optional_text("step", line.Step))
            bad = "step";
        if (bad) {
            Unread(File, number, "bad-value", bad);
            continue;
        }
        line.Day = *day;
        line.Unit = *unit;
        line.Attempt = *attempt;
        line.Seconds = object.at("seconds").get<double>();
        ++Lines;

        // A copy of the names, because line is moved from before the map is indexed with it.
        const std::pair<std::string, std::string> where{line.Station, line.Port};
        const auto at = open.find(where);
        // A line continues the open unit when the unit number and ID are the same and the attempt
        // is higher. Unit 5 with attempts 1, 2 and then 1 again makes two units: the third line
        // closes the first and opens another. Two absent IDs count as equal.
        if (at != open.end() && line.Attempt > at->second.Last.Attempt &&
            line.Unit == at->second.Last.Unit && line.UnitId == at->second.Last.UnitId) {
            at->second.Seconds += line.Seconds; // the same unit tried again
            at->second.Last = std::move(line);
            continue;
        }
        if (at != open.end())
            Close(at->second);
        // Read before line is moved into the new open unit.
        const double seconds = line.Seconds;
        open[where] = TOpenUnit{std::move(line), seconds};
    }
    // Units still open have no later lines in this content, so their last attempt stands.
    for (const auto &[where, unit] : open)
        Close(unit);
}

// Changes nothing in the reader. The totals are summed from the groups with their single times, so
// the total median is a true median over all the units programmed.
TYield TYieldReader::Result() const {
    TYield yield;
    for (const auto &[key, sums] : Sums) {
        const auto &[station, port, day] = key;
        yield.Groups.push_back({station, port, day, sums});
        yield.Totals.Add(sums);
    }
    yield.Lines = Lines;
    yield.Units = Units;
    yield.UnreadCount = UnreadCount;
    yield.Unread = UnreadLines;
    return yield;
}

json YieldJson(const TYield &Y) {
    json groups = json::array();
    for (const TYieldGroup &group : Y.Groups) {
        json entry = SumsJson(group.Sums);
        // The group's names join the same object as its sums; the totals carry the sums alone.
        entry["station"] = group.Station;
        entry["port"] = group.Port;
        entry["day"] = group.Day;
        groups.push_back(entry);
    }
    json unread = json::array();
    for (const TUnreadLine &line : Y.Unread)
        unread.push_back({{"file", line.File},
                          {"line", line.Line},
                          {"reason", line.Reason},
                          {"key", line.Key.empty() ? json() : json(line.Key)}});
    // "unread_lines" is the full count, "unread" just the lines kept with details.
    return {{"groups", groups}, {"totals", SumsJson(Y.Totals)},  {"lines", Y.Lines},
            {"units", Y.Units}, {"unread_lines", Y.UnreadCount}, {"unread", unread}};
}

std::string YieldText(const TYield &Y) {
    if (Y.Groups.empty())
        return "Brak wierszy raportu o urządzeniach.\n";
    std::vector<std::vector<std::string>> rows = {{"Stanowisko", "Port", "Dzień", "Zaprogramowane",
                                                   "Pominięte", "Nieudane", "Za 1. razem",
                                                   "Mediana", "Najdłużej", "Nieudane na etapie"}};
    for (const TYieldGroup &group : Y.Groups)
        rows.push_back(Row(group.Station, group.Port, group.Day, group.Sums));
    // With a single group the totals would only repeat its row.
    if (Y.Groups.size() > 1)
        rows.push_back(Row("Razem", "", "", Y.Totals));
    std::vector<size_t> widths(rows[0].size(), 0);
    for (const auto &row : rows)
        for (size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], Width(row[i]));
    // Names to the left, counts and times to the right; the last column as it is.
    const auto numeric = [](size_t Column) { return Column >= 3 && Column <= 8; };
    std::string text;
    for (const auto &row : rows) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) {
            // Padded by hand, because the string's own length counts bytes and would misplace
            // columns with Polish letters. The width is the largest in its column, so the
            // subtraction cannot go below zero.
            const std::string pad(widths[i] - Width(row[i]), ' ');
            if (i > 0)
                line += "  ";
            line += numeric(i) ? pad + row[i] : (i + 1 < row.size() ? row[i] + pad : row[i]);
        }
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        text += line + "\n";
    }
    text += "Wiersze raportu: " + std::to_string(Y.Lines) +
            ", urządzenia: " + std::to_string(Y.Units) + ".\n";
    return text;
}

// Gives file, line number and reason, as in "a.txt:3: brak klucza „port”". A reason other than the
// two tested is worded as a bad value, which is what AddFile's "bad-value" needs.
std::string UnreadText(const TUnreadLine &L) {
    std::string why;
    if (L.Reason == "not-json")
        why = "to nie jest obiekt JSON (wiersz urwany albo z innego pliku)";
    else if (L.Reason == "missing-key")
        why = "brak klucza „" + L.Key + "”";
    else
        why = "zła wartość klucza „" + L.Key + "”";
    return platform::PlainText(L.File) + ":" + std::to_string(L.Line) + ": " + why;
}
