// The yield of report files: a table of what each station's port did each day, read from
// two files that hold several stations, ports and days, units tried more than once (one
// of them over midnight), a unit number that a new series begins again, and lines that
// are no unit's (torn, of another kind, with a key missing or bad); the JSON object's
// keys and the table the operator reads.
#include "yield.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace {

using nlohmann::json;

struct TLineFields {
    const char *Time;
    const char *Station;
    const char *Port;
    int Unit;
    const char *Result;
    double Seconds;
    std::optional<int> Attempt = std::nullopt; // none: the key is left out
    const char *Step = nullptr;
    const char *UnitId = nullptr;
};

// A report line as the programmer writes it, with the keys the yield does not read too.
std::string Line(const TLineFields &S) {
    json line = {{"time", S.Time},
                 {"station", S.Station},
                 {"port", S.Port},
                 {"unit", S.Unit},
                 {"image", {{"path", nullptr}, {"version", "2.10 PL"}, {"kind", "00"}}},
                 {"result", S.Result},
                 {"seconds", S.Seconds},
                 {"records_sent", 64},
                 {"device_version", "2.05"},
                 {"step", S.Step ? json(S.Step) : json()},
                 {"record", nullptr}};
    if (S.Attempt)
        line["attempt"] = *S.Attempt;
    if (S.UnitId)
        line["unit_id"] = S.UnitId;
    return line.dump() + "\n";
}

constexpr const char *Mon = "2026-03-02T09:00:00+01:00";
constexpr const char *MonLate = "2026-03-02T23:59:50+01:00";
constexpr const char *Tue = "2026-03-03T00:01:10+01:00";

// Station L1 programs on two ports at once (their lines interleave); L2 on one port.
std::string FileA() {
    return Line({Mon, "L1", "/dev/ttyUSB0", 1, "programmed", 60})                // 1: first pass
           + Line({Mon, "L1", "/dev/ttyUSB1", 1, "programmed", 70, 1})           // 2: first pass
           + Line({Mon, "L1", "/dev/ttyUSB0", 2, "failed", 30, 1, "program"})    // 3
           + Line({Mon, "L1", "/dev/ttyUSB1", 2, "failed", 5, 1, "identify"})    // 4
           + Line({Mon, "L1", "/dev/ttyUSB0", 2, "programmed", 62, 2})           // 5: unit 2 again
           + "{\"time\":\"2026-03-02T10:00:00+01:00\",\"station\":\"L1\",\"po\n" // 6: torn
           + Line({Mon, "L1", "/dev/ttyUSB0", 3, "skipped-same", 2, 1})          // 7
           + Line({Mon, "L1", "/dev/ttyUSB0", 4, "failed", 10, 1, "identify"})   // 8
           + Line({Mon, "L1", "/dev/ttyUSB0", 4, "failed", 11, 2, "erase"})      // 9: unit 4 again
           + "{\"type\":\"progress\",\"records_done\":3,\"records\":64}\n"       // 10: no report
           + Line({Mon, "L1", "/dev/ttyUSB1", 1, "programmed", 80, 1})           // 11: a new series
           + Line({Tue, "L1", "/dev/ttyUSB0", 5, "programmed", 58})              // 12
           + Line({Tue, "L1", "/dev/ttyUSB0", 6, "stopped", 20, 1, "erase"})     // 13
           + Line({Tue, "L1", "/dev/ttyUSB0", 7, "wrong-device", 1})             // 14
           + "\n"                                                                // 15: empty
           + Line({Mon, "L2", "COM3", 1, "programmed", 90, 1, nullptr, "SN-1"})  // 16
           // Another ID under the same number and a later attempt: another unit, whose
           // earlier attempts are not here.
           + Line({Mon, "L2", "COM3", 1, "programmed", 95, 2, nullptr, "SN-2"})   // 17
           + Line({MonLate, "L2", "COM3", 2, "failed", 40, 1, "program", "SN-3"}) // 18
           + Line({Tue, "L2", "COM3", 2, "programmed", 85, 2, nullptr, "SN-3"});  // 19
}

// A second file of the same station and port: unit 1 there is a unit of its own.
std::string FileB() {
    std::string attemptZero = Line({Mon, "L1", "/dev/ttyUSB0", 8, "programmed", 1, 0});
    std::string badResult = Line({Mon, "L1", "/dev/ttyUSB0", 8, "exploded", 1});
    std::string badTime = Line({"yesterday", "L1", "/dev/ttyUSB0", 8, "programmed", 1});
    return Line({Mon, "L1", "/dev/ttyUSB0", 1, "programmed", 64, 1})       // 1
           + attemptZero                                                   // 2
           + badResult                                                     // 3
           + badTime                                                       // 4
           + "{\"time\":\"2026-03-02T11:00:00+01:00\",\"station\":\"L1\""; // 5: cut off
}

TYield ReadBoth() {
    TYieldReader reader;
    reader.AddFile("a.jsonl", FileA());
    reader.AddFile("b.jsonl", FileB());
    return reader.Result();
}

struct TGroupCase {
    const char *Station, *Port, *Day;
    int Programmed, Skipped, Failed, FirstPass;
    std::optional<double> Median, Slowest;
    std::map<std::string, int> Steps;
};

TEST(Yield, SumsEachStationPortAndDay) {
    // A unit counts once, by its last attempt, on that attempt's day; its time is that
    // of all its attempts.
    const TGroupCase cases[] = {
        // Units 1 (a), 2 (failed, then programmed: 30 + 62 s), 3 skipped, 4 failed twice
        // (counted by its erase), and unit 1 of b.jsonl.
        {"L1", "/dev/ttyUSB0", "2026-03-02", 3, 1, 1, 2, 64, 92, {{"erase", 1}}},
        {"L1", "/dev/ttyUSB0", "2026-03-03", 1, 1, 1, 1, 58, 58, {{"erase", 1}}},
        // Unit 1, unit 2 failed, and the next series' unit 1.
        {"L1", "/dev/ttyUSB1", "2026-03-02", 2, 0, 1, 2, 75, 80, {{"identify", 1}}},
        // SN-1 at its first attempt; SN-2 at its second. SN-3's second attempt came after
        // midnight.
        {"L2", "COM3", "2026-03-02", 2, 0, 0, 1, 92.5, 95, {}},
        {"L2", "COM3", "2026-03-03", 1, 0, 0, 0, 125, 125, {}},
    };
    const TYield yield = ReadBoth();
    ASSERT_EQ(yield.Groups.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const TGroupCase &c = cases[i];
        const TYieldGroup &g = yield.Groups[i];
        const std::string name = std::string(c.Station) + " " + c.Port + " " + c.Day;
        EXPECT_EQ(g.Station, c.Station) << i;
        EXPECT_EQ(g.Port, c.Port) << i;
        EXPECT_EQ(g.Day, c.Day) << i;
        EXPECT_EQ(g.Sums.Programmed, c.Programmed) << name;
        EXPECT_EQ(g.Sums.Skipped, c.Skipped) << name;
        EXPECT_EQ(g.Sums.Failed, c.Failed) << name;
        EXPECT_EQ(g.Sums.FirstPass, c.FirstPass) << name;
        EXPECT_EQ(g.Sums.MedianSeconds(), c.Median) << name;
        EXPECT_EQ(g.Sums.SlowestSeconds(), c.Slowest) << name;
        EXPECT_EQ(g.Sums.FailingSteps, c.Steps) << name;
    }
    EXPECT_EQ(yield.Totals.Programmed, 9);
    EXPECT_EQ(yield.Totals.Skipped, 2);
    EXPECT_EQ(yield.Totals.Failed, 3);
    EXPECT_EQ(yield.Totals.FirstPass, 6);
    ASSERT_TRUE(yield.Totals.FirstPassYield());
    EXPECT_DOUBLE_EQ(*yield.Totals.FirstPassYield(), 6.0 / 12);
    EXPECT_EQ(yield.Lines, 17u);
    EXPECT_EQ(yield.Units, 14u);
}

TEST(Yield, NamesEveryLineItDidNotRead) {
    const TYield yield = ReadBoth();
    const struct {
        const char *File;
        size_t Line;
        const char *Reason, *Key;
    } expected[] = {
        {"a.jsonl", 6, "not-json", ""},        {"a.jsonl", 10, "missing-key", "time"},
        {"a.jsonl", 15, "not-json", ""},       {"b.jsonl", 2, "bad-value", "attempt"},
        {"b.jsonl", 3, "bad-value", "result"}, {"b.jsonl", 4, "bad-value", "time"},
        {"b.jsonl", 5, "not-json", ""},
    };
    EXPECT_EQ(yield.UnreadCount, std::size(expected));
    ASSERT_EQ(yield.Unread.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(yield.Unread[i].File, expected[i].File) << i;
        EXPECT_EQ(yield.Unread[i].Line, expected[i].Line) << i;
        EXPECT_EQ(yield.Unread[i].Reason, expected[i].Reason) << i;
        EXPECT_EQ(yield.Unread[i].Key, expected[i].Key) << i;
    }
    EXPECT_EQ(UnreadText(yield.Unread[1]), "a.jsonl:10: brak klucza „time”");
    EXPECT_EQ(UnreadText(yield.Unread[3]), "b.jsonl:2: zła wartość klucza „attempt”");
}

// Beyond the named lines the rest is counted: a foreign file does not flood the output.
TEST(Yield, CountsMoreUnreadLinesThanItNames) {
    TYieldReader reader;
    std::string foreign;
    for (size_t i = 0; i < MaxNamedUnreadLines + 5; ++i)
        foreign += "not a report\n";
    reader.AddFile("foreign.txt", foreign);
    const TYield yield = reader.Result();
    EXPECT_EQ(yield.UnreadCount, MaxNamedUnreadLines + 5);
    EXPECT_EQ(yield.Unread.size(), MaxNamedUnreadLines);
    EXPECT_TRUE(yield.Groups.empty());
    EXPECT_EQ(YieldText(yield), "Brak wierszy raportu o urządzeniach.\n");
}

TEST(Yield, JsonCarriesTheSumsAndTheUnreadLines) {
    const json object = YieldJson(ReadBoth());
    ASSERT_EQ(object.at("groups").size(), 5u);
    const json &first = object.at("groups")[0];
    EXPECT_EQ(first.at("station"), "L1");
    EXPECT_EQ(first.at("port"), "/dev/ttyUSB0");
    EXPECT_EQ(first.at("day"), "2026-03-02");
    EXPECT_EQ(first.at("programmed"), 3);
    EXPECT_EQ(first.at("skipped"), 1);
    EXPECT_EQ(first.at("failed"), 1);
    EXPECT_EQ(first.at("attempted"), 4);
    EXPECT_EQ(first.at("first_pass"), 2);
    EXPECT_DOUBLE_EQ(first.at("first_pass_yield").get<double>(), 0.5);
    EXPECT_DOUBLE_EQ(first.at("median_seconds").get<double>(), 64);
    EXPECT_DOUBLE_EQ(first.at("slowest_seconds").get<double>(), 92);
    EXPECT_EQ(first.at("failing_steps"), json({{"erase", 1}}));
    EXPECT_EQ(object.at("totals").at("programmed"), 9);
    EXPECT_EQ(object.at("lines"), 17);
    EXPECT_EQ(object.at("units"), 14);
    EXPECT_EQ(object.at("unread_lines"), 7);
    EXPECT_EQ(object.at("unread")[0],
              json({{"file", "a.jsonl"}, {"line", 6}, {"reason", "not-json"}, {"key", nullptr}}));

    // A day of skipped units only: nothing attempted, no yield, no time.
    TYieldReader skipped;
    skipped.AddFile("s.jsonl", Line({Mon, "L3", "COM1", 1, "skipped-newer", 1}));
    const json none = YieldJson(skipped.Result()).at("groups")[0];
    EXPECT_EQ(none.at("attempted"), 0);
    EXPECT_TRUE(none.at("first_pass_yield").is_null());
    EXPECT_TRUE(none.at("median_seconds").is_null());
    EXPECT_TRUE(none.at("slowest_seconds").is_null());
}

TEST(Yield, TableShowsARowPerGroupAndTheTotals) {
    const std::string text = YieldText(ReadBoth());
    std::vector<std::string> lines;
    for (size_t begin = 0, end; (end = text.find('\n', begin)) != std::string::npos;
         begin = end + 1)
        lines.push_back(text.substr(begin, end - begin));
    ASSERT_EQ(lines.size(), 8u) << text; // header, 5 groups, totals, the counts
    EXPECT_EQ(lines[0].rfind("Stanowisko", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("Za 1. razem"), std::string::npos);
    // L1 /dev/ttyUSB0 on Monday: 2 of 4 attempted at the first try, median 64 s.
    EXPECT_NE(lines[1].find("2026-03-02"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("50,0% (2/4)"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("64,0 s"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("92,0 s"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("erase 1"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[6].rfind("Razem", 0), 0u) << lines[6];
    EXPECT_NE(lines[6].find("50,0% (6/12)"), std::string::npos) << lines[6];
    EXPECT_EQ(lines[7], "Wiersze raportu: 17, urządzenia: 14.");
    // Columns line up: each row's yield column ends where the header's does.
    const auto columnEnd = [](const std::string &Row, const std::string &Cell) {
        const size_t at = Row.find(Cell);
        size_t chars = 0;
        for (size_t i = 0; i < at + Cell.size(); ++i)
            chars += (static_cast<unsigned char>(Row[i]) & 0xC0) != 0x80;
        return chars;
    };
    EXPECT_EQ(columnEnd(lines[0], "Za 1. razem"), columnEnd(lines[1], "50,0% (2/4)"));
    EXPECT_EQ(columnEnd(lines[0], "Za 1. razem"), columnEnd(lines[6], "50,0% (6/12)"));
}

} // namespace
