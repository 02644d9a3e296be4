// The unit report as a table: each result's line read back with its keys and values, the
// fields that are null when they do not apply, port_given beside the port opened, a file name
// that is no UTF-8; the report file opened as the log is and appended line by line, each line
// whole or absent when the disk fills.
#include "reportfile.h"
#include "temp_dir.h"
#include "unitreport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

TUnitReport Sample() {
    TUnitReport r;
    r.Time = "2026-12-18T04:05:06+01:00";
    r.Station = "stanowisko-3";
    r.Port = "/dev/ttyUSB0";
    r.Unit = 7;
    r.Image = {"fw/tav.img", "2.15 PL", "00", 16700, std::string(64, 'a')};
    r.DeviceVersion = "2.10";
    r.Result = TRunResult::Programmed;
    r.Seconds = 21.5;
    r.RecordsSent = 66;
    r.RecordsRepeated = 2;
    r.BytesOut = 17000;
    r.BytesIn = 510;
    r.FinalConfirmed = true;
    return r;
}

TEST(UnitReport, LineCarriesEveryField) {
    const struct {
        TRunResult Result;
        const char *Key;
        std::optional<TRunStep> Step;
        int32_t Record;
        json StepWritten, RecordWritten;
    } cases[] = {
        {TRunResult::Programmed, "programmed", std::nullopt, -1, nullptr, nullptr},
        {TRunResult::SkippedSame, "skipped-same", std::nullopt, -1, nullptr, nullptr},
        {TRunResult::SkippedNewer, "skipped-newer", std::nullopt, -1, nullptr, nullptr},
        {TRunResult::WrongDevice, "wrong-device", std::nullopt, -1, nullptr, nullptr},
        {TRunResult::Failed, "failed", TRunStep::Identify, -1, "identify", nullptr},
        {TRunResult::Failed, "failed", TRunStep::Erase, -1, "erase", nullptr},
        // The record is told 1-based, as the summary line tells it.
        {TRunResult::Failed, "failed", TRunStep::Program, 11, "program", 12},
        {TRunResult::Stopped, "stopped", TRunStep::End, -1, "end", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Key);
        TUnitReport r = Sample();
        r.Result = c.Result;
        r.Step = c.Step;
        r.Record = c.Record;
        const std::string line = UnitReportLine(r);
        ASSERT_EQ(line.back(), '\n');
        EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line";
        const json read = json::parse(line);
        EXPECT_EQ(read.at("result"), c.Key);
        EXPECT_EQ(read.at("step"), c.StepWritten);
        EXPECT_EQ(read.at("record"), c.RecordWritten);
        EXPECT_EQ(read.at("time"), "2026-12-18T04:05:06+01:00");
        EXPECT_EQ(read.at("station"), "stanowisko-3");
        EXPECT_EQ(read.at("port"), "/dev/ttyUSB0");
        EXPECT_EQ(read.at("unit"), 7);
        EXPECT_EQ(read.at("image"), json({{"path", "fw/tav.img"},
                                          {"version", "2.15 PL"},
                                          {"kind", "00"},
                                          {"size", 16700},
                                          {"sha256", std::string(64, 'a')}}));
        EXPECT_EQ(read.at("device_version"), "2.10");
        EXPECT_DOUBLE_EQ(read.at("seconds").get<double>(), 21.5);
        EXPECT_EQ(read.at("records_sent"), 66);
        EXPECT_EQ(read.at("records_repeated"), 2);
        EXPECT_EQ(read.at("bytes_out"), 17000);
        EXPECT_EQ(read.at("bytes_in"), 510);
        EXPECT_EQ(read.at("final_confirmed"), true);
        EXPECT_TRUE(read.at("unit_id").is_null());
        EXPECT_TRUE(read.at("operator").is_null());
        EXPECT_TRUE(read.at("lot").is_null());
        EXPECT_EQ(read.at("attempt"), 1);
        EXPECT_EQ(read.size(), 19u) << "the keys the README lists, no more";
    }
}

// A port named by its adapter or socket: the line names the port opened and what was
// given; a name given as it stands adds nothing.
TEST(UnitReport, PortGivenOnlyWhenItDiffersFromThePortOpened) {
    const struct {
        const char *Given;
        bool Written;
    } cases[] = {{"usb:0403:6001:A12345", true},
                 {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0", true},
                 {"/dev/ttyUSB0", false},
                 {"", false}};
    for (const auto &c : cases) {
        TUnitReport r = Sample();
        r.PortGiven = c.Given;
        const json read = json::parse(UnitReportLine(r));
        EXPECT_EQ(read.at("port"), "/dev/ttyUSB0") << c.Given;
        EXPECT_EQ(read.contains("port_given"), c.Written) << c.Given;
        if (c.Written) {
            EXPECT_EQ(read.at("port_given"), c.Given);
        }
        EXPECT_EQ(read.size(), c.Written ? 20u : 19u) << c.Given;
    }
}

// The unit's identity and who programmed it, as given; a retry counts its attempt.
TEST(UnitReport, UnitIdOperatorLotAndAttempt) {
    TUnitReport r = Sample();
    r.UnitId = "SN-0042/7";
    r.Operator = "Żaneta Łącka";
    r.Lot = "2026-W51";
    r.Attempt = 2;
    const json read = json::parse(UnitReportLine(r));
    EXPECT_EQ(read.at("unit_id"), "SN-0042/7");
    EXPECT_EQ(read.at("operator"), "Żaneta Łącka");
    EXPECT_EQ(read.at("lot"), "2026-W51");
    EXPECT_EQ(read.at("attempt"), 2);
}

TEST(UnitReport, NullsAndTextsThatAreNoUtf8) {
    TUnitReport r = Sample();
    r.Image.Path.clear(); // the built-in image
    r.DeviceVersion.reset();
    r.Port = "/dev/tty\xff"; // a name the system allows, no UTF-8
    const json read = json::parse(UnitReportLine(r));
    EXPECT_TRUE(read.at("image").at("path").is_null());
    EXPECT_TRUE(read.at("device_version").is_null());
    r.FinalConfirmed = false;
    EXPECT_EQ(json::parse(UnitReportLine(r)).at("final_confirmed"), false);
    r.FinalConfirmed.reset(); // the run never sent the final command
    EXPECT_TRUE(json::parse(UnitReportLine(r)).at("final_confirmed").is_null());
    EXPECT_EQ(read.at("port"), "/dev/tty\xef\xbf\xbd") << "replaced, not thrown";
}

class ReportFileTest : public ::testing::Test {
protected:
    testsupport::TTempDir Temp{"tav-report"};
    const fs::path Dir = Temp.Path();
};

TEST_F(ReportFileTest, AppendsOneLinePerUnitAndRefusesWhatTheLogRefuses) {
    const std::string path = (Dir / "units.jsonl").string();
    std::ofstream(path) << "{\"earlier\":true}\n";
    std::string error;
    {
        TReportFile report;
        ASSERT_TRUE(report.Open(path, {}, error)) << error;
        TUnitReport r = Sample();
        for (int unit = 1; unit <= 2; ++unit) {
            r.Unit = unit;
            ASSERT_TRUE(report.Append(r, error)) << error;
        }
        // Written at once: the lines are there before the file is closed.
        std::ifstream now(path);
        std::string line;
        int lines = 0;
        while (std::getline(now, line))
            ++lines;
        EXPECT_EQ(lines, 3);
        EXPECT_TRUE(report.Close(error)) << error;
    }
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "{\"earlier\":true}") << "earlier lines stay";
    for (int unit = 1; unit <= 2; ++unit) {
        ASSERT_TRUE(std::getline(in, line));
        EXPECT_EQ(json::parse(line).at("unit"), unit);
    }

    const std::string image = (Dir / "image.bin").string();
    std::ofstream(image) << "image";
    const std::string link = (Dir / "link.jsonl").string();
    fs::create_symlink(path, link);
    const struct {
        std::string Path;
        const char *Says;
    } refused[] = {
        {image, "to ten sam plik co"},
        {link, "to dowiązanie symboliczne"},
        {Dir.string(), "to nie jest zwykły plik"},
        {"/proc/self/comm", "to plik specjalny jądra systemu, nie zwykły plik (proc)"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.Path);
        TReportFile report;
        EXPECT_FALSE(report.Open(c.Path, {image}, error));
        EXPECT_NE(error.find("Nie można użyć pliku raportu " + c.Path), std::string::npos) << error;
        EXPECT_NE(error.find(c.Says), std::string::npos) << error;
    }
}

// The lines of the file at Path; Whole is false when the file does not end with a line
// break (its last line is torn).
std::vector<std::string> Lines(const std::string &Path, bool &Whole) {
    std::ifstream in(Path, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), {});
    Whole = content.empty() || content.back() == '\n';
    std::vector<std::string> lines;
    std::istringstream split(content);
    for (std::string line; std::getline(split, line);)
        lines.push_back(line);
    return lines;
}

// A series whose disk fills (the file size limit, SIGXFSZ ignored as the program ignores
// it, in a child of its own): every line in the file is one unit's whole line, the file
// ends with a line break, and the next series appends lines that read as they should.
TEST_F(ReportFileTest, ADiskThatFillsKeepsOnlyWholeLines) {
    const std::string path = (Dir / "units.jsonl").string();
    std::ofstream(path) << "{\"earlier\":true}\n";
    const TUnitReport sample = Sample();
    const size_t lineSize = UnitReportLine(sample).size();
    // Room for the earlier line, two units and part of a third.
    const rlim_t limit = static_cast<rlim_t>(fs::file_size(path) + 2 * lineSize + lineSize / 2);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        platform::ReportFileSizeLimitAsError();
        rlimit l{};
        ::getrlimit(RLIMIT_FSIZE, &l);
        l.rlim_cur = limit;
        std::string error;
        TReportFile report;
        if (::setrlimit(RLIMIT_FSIZE, &l) != 0 || !report.Open(path, {}, error))
            ::_exit(100);
        TUnitReport r = sample;
        for (r.Unit = 1; r.Unit <= 10; ++r.Unit) {
            if (!report.Append(r, error))
                // The failure names the file and the system's reason.
                ::_exit(error.find(path) != std::string::npos &&
                                error.find(std::generic_category().message(EFBIG)) !=
                                    std::string::npos
                            ? r.Unit - 1
                            : 101);
            if (!report.Keep(error))
                ::_exit(102);
        }
        ::_exit(103); // the limit never came
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    const int kept = WEXITSTATUS(status);
    ASSERT_EQ(kept, 2) << "units appended before the disk filled (100 and up: the child failed)";

    bool whole = false;
    std::vector<std::string> lines = Lines(path, whole);
    EXPECT_TRUE(whole) << "a torn line stays at the end";
    ASSERT_EQ(lines.size(), 3u);
    for (size_t i = 1; i < lines.size(); ++i)
        EXPECT_EQ(json::parse(lines[i], nullptr, false).value("unit", 0), static_cast<int>(i))
            << lines[i];

    // The next series, with room again.
    std::string error;
    TReportFile report;
    ASSERT_TRUE(report.Open(path, {}, error)) << error;
    TUnitReport r = sample;
    r.Unit = 1;
    ASSERT_TRUE(report.Append(r, error)) << error;
    EXPECT_TRUE(report.Close(error)) << error;
    lines = Lines(path, whole);
    EXPECT_TRUE(whole);
    ASSERT_EQ(lines.size(), 4u);
    for (const std::string &line : lines)
        EXPECT_TRUE(json::parse(line, nullptr, false).is_object()) << line;
    EXPECT_EQ(json::parse(lines.back()).at("unit"), 1);
}

} // namespace
