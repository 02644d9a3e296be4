// tav100-cli series and --json against the device emulator: units plugged one after
// another on the same line (a fresh device with its own memory each), the Enter that
// takes the next unit written to the program's input, the report file's lines and the
// objects on stdout read back; --wait takes a new unit only once the line fell silent; a
// required hook that fails ends the series before its next unit.
#include "e2e_support.h"
#include "json_cli.h"

#include "sha256.h"
#include "test_image.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>

namespace {

using namespace e2e;
using namespace std::chrono_literals;
using nlohmann::json;

// A unit of a series, by the version it answers with (the image is 2.10).
enum class TUnit { Same, Older, Newer, Wrong, Unplugged };

tavemu::TDeviceSettings UnitDevice(TUnit Unit) {
    tavemu::TDeviceSettings device = QuickDevice().Device;
    switch (Unit) {
    case TUnit::Older:
        device.Version = {2, 0, 5};
        break;
    case TUnit::Newer:
        device.Version = {3, 0, 0};
        break;
    case TUnit::Wrong:
        device.Version = {1, 5, 0};
        break;
    default:
        break;
    }
    return device;
}

struct TSeriesCase {
    const char *Name;
    const char *Policy;
    std::vector<TUnit> Units;
    std::vector<std::string> Results;
    int Exit;
};

const TSeriesCase SeriesCases[] = {
    {"threeunits",
     "same-ok",
     {TUnit::Same, TUnit::Same, TUnit::Same},
     {"programmed", "programmed", "programmed"},
     0},
    {"upgrade",
     "upgrade",
     {TUnit::Same, TUnit::Older, TUnit::Newer},
     {"skipped-same", "programmed", "skipped-newer"},
     0},
    {"any", "any", {TUnit::Newer, TUnit::Wrong}, {"programmed", "wrong-device"}, 0},
    {"silentunit",
     "same-ok",
     {TUnit::Same, TUnit::Unplugged, TUnit::Same},
     {"programmed", "failed", "programmed"},
     1},
};

class SeriesRun : public TProgramRun, public ::testing::WithParamInterface<TSeriesCase> {
protected:
    // The device on the line is the unit just done: programmed with the image or
    // untouched, as its result says.
    void ExpectUnitMemory(const std::string &Result, const tavemu::TMemory &Expected) {
        if (Result == "programmed") {
            EXPECT_TRUE(Emu->WaitUntil(
                [](const tavemu::TEmulatorReport &R) { return R.Device.Finishes > 0; },
                std::chrono::milliseconds(StepTimeoutMs)));
            EXPECT_EQ(FirstDifference(Emu->Memory(), Expected), -1) << Emu->ReportText();
        } else {
            const tavemu::TEmulatorReport report = Emu->Report();
            EXPECT_EQ(report.Device.Erase1, 0u) << Result;
            EXPECT_EQ(report.Device.Records, 0u) << Result;
        }
    }
};

TEST_P(SeriesRun, ReportsEveryUnit) {
    const TSeriesCase &c = GetParam();
    QTemporaryDir dir;
    const guitest::TTestImage small{.Version = "210 PL", .Records = 5};
    const std::string image = dir.filePath("image.bin").toStdString();
    ASSERT_TRUE(guitest::WriteImage(image, small));
    const tavemu::TMemory expected =
        tavemu::ProgrammedMemory(testsupport::AcceptedImage(small).RecordList);
    const std::string reportFile = dir.filePath("units.jsonl").toStdString();

    tavemu::TEmulatorOptions options = QuickDevice();
    ASSERT_NO_FATAL_FAILURE(StartEmulator(options));

    TJsonCli cli({"series", "--port", QString::fromStdString(Emu->PortPath()), "--image",
                  QString::fromStdString(image), "--count", QString::number(c.Units.size()),
                  "--policy", c.Policy, "--report", QString::fromStdString(reportFile), "--json"});
    for (size_t unit = 0; unit < c.Units.size(); ++unit) {
        const std::optional<json> prompt = cli.NextOf("prompt");
        ASSERT_TRUE(prompt) << cli.Err();
        EXPECT_EQ(prompt->at("unit"), unit + 1);
        // An unplugged unit leaves the last one on the line, whose memory was checked.
        if (unit > 0 && c.Units[unit - 1] != TUnit::Unplugged)
            ExpectUnitMemory(c.Results[unit - 1], expected);
        if (c.Units[unit] == TUnit::Unplugged)
            Emu->Unplug();
        else
            Emu->Plug(UnitDevice(c.Units[unit]));
        cli.Enter();
        const std::optional<json> result = cli.NextOf("result");
        ASSERT_TRUE(result) << cli.Err();
        EXPECT_EQ(result->at("unit"), unit + 1);
        EXPECT_EQ(result->at("result"), c.Results[unit]) << result->dump();
    }
    const int exit = cli.Finish();
    EXPECT_EQ(exit, c.Exit) << cli.Err();
    if (c.Units.back() != TUnit::Unplugged)
        ExpectUnitMemory(c.Results.back(), expected);

    // The last object sums the series up.
    ASSERT_FALSE(cli.Seen.empty());
    const json &summary = cli.Seen.back();
    EXPECT_EQ(summary.at("type"), "summary");
    const auto count = [&](const std::function<bool(const std::string &)> &Which) {
        return static_cast<int>(std::count_if(c.Results.begin(), c.Results.end(), Which));
    };
    EXPECT_EQ(summary.at("programmed"), count([](const auto &R) { return R == "programmed"; }));
    EXPECT_EQ(summary.at("failed"), count([](const auto &R) { return R == "failed"; }));
    EXPECT_EQ(summary.at("skipped"), count([](const auto &R) {
                  return R.rfind("skipped", 0) == 0 || R == "wrong-device";
              }));

    // One report line per unit, as the result objects tell them.
    std::ifstream lines(reportFile);
    std::string line;
    size_t unit = 0;
    const std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)");
    while (std::getline(lines, line)) {
        ASSERT_LT(unit, c.Results.size()) << line;
        const json report = json::parse(line, nullptr, false);
        ASSERT_TRUE(report.is_object()) << line;
        EXPECT_EQ(report.at("unit"), unit + 1);
        EXPECT_EQ(report.at("result"), c.Results[unit]);
        EXPECT_EQ(report.at("port"), Emu->PortPath());
        EXPECT_TRUE(std::regex_match(report.at("time").get<std::string>(), iso)) << line;
        EXPECT_EQ(report.at("image").at("path"), image);
        EXPECT_EQ(report.at("image").at("sha256"), Sha256Hex(guitest::MakeImage(small)));
        EXPECT_EQ(report.at("image").at("version"), "2.10 PL");
        if (c.Results[unit] == "programmed") {
            EXPECT_EQ(report.at("records_sent"), 5);
            EXPECT_GT(report.at("bytes_out"), 0);
            EXPECT_TRUE(report.at("step").is_null());
            EXPECT_EQ(report.at("final_confirmed"), true);
        } else {
            EXPECT_TRUE(report.at("final_confirmed").is_null()) << "no final command sent";
        }
        if (c.Results[unit] == "failed") {
            EXPECT_EQ(report.at("step"), "identify");
            EXPECT_TRUE(report.at("device_version").is_null());
        }
        ++unit;
    }
    EXPECT_EQ(unit, c.Results.size());
}

INSTANTIATE_TEST_SUITE_P(Cli, SeriesRun, ::testing::ValuesIn(SeriesCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// program --json: nothing but objects on stdout, the result last; the operator's texts on
// stderr.
TEST_F(TProgramRun, CliProgramJsonEndsWithItsResult) {
    ASSERT_NO_FATAL_FAILURE(StartEmulator(QuickDevice()));
    QTemporaryDir dir;
    const guitest::TTestImage small{
        .Version = "215 PL",
        .Records = 5}; // newer than the device: the question, answered by --yes
    const std::string image = dir.filePath("image.bin").toStdString();
    ASSERT_TRUE(guitest::WriteImage(image, small));
    TJsonCli cli({"program", "--port", QString::fromStdString(Emu->PortPath()), "--image",
                  QString::fromStdString(image), "--yes", "--json"});
    EXPECT_EQ(cli.Finish(), 0);
    EXPECT_NE(cli.Err().find("Podsumowanie: zaprogramowano"), std::string::npos);
    ASSERT_FALSE(cli.Seen.empty());
    std::vector<std::string> steps;
    bool answered = false;
    for (const json &object : cli.Seen) {
        if (object.at("type") == "step")
            steps.push_back(object.at("step"));
        if (object.at("type") == "answer") {
            answered = true;
            EXPECT_EQ(object.at("answer"), "yes");
            EXPECT_EQ(object.at("by"), "--yes");
        }
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"identify", "erase", "program"}));
    EXPECT_TRUE(answered);
    const json &result = cli.Seen.back();
    EXPECT_EQ(result.at("type"), "result");
    EXPECT_EQ(result.at("result"), "programmed");
    EXPECT_EQ(result.at("device_version"), "2.10");
    EXPECT_EQ(result.at("records_sent"), 5);
    EXPECT_EQ(result.at("records_repeated"), 0);
    EXPECT_EQ(result.at("final_confirmed"), true);
}

// --wait: a unit still on the line after its run is never taken again; once it is
// unplugged and the line stayed silent, the next device to answer is the next unit. The
// units answer the image's version, as a programmed unit does, so only the silence tells
// them apart; same-ok programs them both.
TEST_F(TProgramRun, CliSeriesWaitTakesANewUnitOnlyAfterSilence) {
    ASSERT_NO_FATAL_FAILURE(StartEmulator(QuickDevice()));
    QTemporaryDir dir;
    const guitest::TTestImage small{.Version = "210 PL", .Records = 5};
    const std::string image = dir.filePath("image.bin").toStdString();
    ASSERT_TRUE(guitest::WriteImage(image, small));
    TJsonCli cli({"series", "--port", QString::fromStdString(Emu->PortPath()), "--image",
                  QString::fromStdString(image), "--count", "2", "--wait", "--policy", "same-ok",
                  "--json"});
    std::optional<json> result = cli.NextOf("result");
    ASSERT_TRUE(result) << cli.Err();
    EXPECT_EQ(result->at("result"), "programmed");
    std::optional<json> waiting = cli.NextOf("waiting");
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->at("for"), "unplug");

    // The programmed unit stays on the line and answers identification many times over:
    // it is not programmed again.
    const uint64_t queries = Emu->Report().Device.VersionQueries;
    EXPECT_TRUE(Emu->WaitUntil(
        [queries](const tavemu::TEmulatorReport &R) {
            return R.Device.VersionQueries >= queries + 20;
        },
        std::chrono::milliseconds(StepTimeoutMs)));
    EXPECT_EQ(Emu->Report().Device.Erase1, 1u);
    EXPECT_EQ(Emu->Report().Device.Finishes, 1u);

    Emu->Unplug();
    waiting = cli.NextOf("waiting");
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->at("for"), "device");
    for (const json &object : cli.Seen) {
        if (object.at("type") == "unit") {
            EXPECT_EQ(object.at("unit"), 1) << "a second unit began before the unplug";
        }
    }
    Emu->Plug(UnitDevice(TUnit::Same));
    result = cli.NextOf("result");
    ASSERT_TRUE(result) << cli.Err();
    EXPECT_EQ(result->at("unit"), 2);
    EXPECT_EQ(result->at("result"), "programmed");
    EXPECT_EQ(cli.Finish(), 0) << cli.Err();
    EXPECT_TRUE(
        Emu->WaitUntil([](const tavemu::TEmulatorReport &R) { return R.Device.Finishes > 0; },
                       std::chrono::milliseconds(StepTimeoutMs)));
    EXPECT_EQ(FirstDifference(Emu->Memory(), tavemu::ProgrammedMemory(
                                                 testsupport::AcceptedImage(small).RecordList)),
              -1);
}

// A series ends at the end of its input, and Ctrl+C stops the unit under way: each time
// the summary comes last; a stopped unit is reported with its step and fails the series.
TEST_F(TProgramRun, CliSeriesEndsAtTheInputsEndAndAtCtrlC) {
    tavemu::TEmulatorOptions options = QuickDevice();
    options.Device.EraseTime = 60s;
    ASSERT_NO_FATAL_FAILURE(StartEmulator(options));
    const QStringList args{"series", "--port", QString::fromStdString(Emu->PortPath()), "--json"};
    {
        TJsonCli cli(args);
        EXPECT_EQ(cli.Finish(), 0) << cli.Err(); // no unit attempted, none failed
        ASSERT_EQ(cli.Seen.size(), 2u);
        EXPECT_EQ(cli.Seen[0].at("type"), "prompt");
        EXPECT_EQ(cli.Seen[1].at("type"), "summary");
        EXPECT_EQ(cli.Seen[1].at("programmed"), 0);
        EXPECT_EQ(Emu->Report().BytesReceived, 0u) << "no unit was begun";
    }
    TJsonCli cli(args);
    ASSERT_TRUE(cli.NextOf("prompt"));
    cli.Enter();
    ASSERT_TRUE(Emu->WaitUntil([](const tavemu::TEmulatorReport &R) { return R.Device.Erase1 > 0; },
                               std::chrono::milliseconds(StepTimeoutMs)));
    ::kill(static_cast<pid_t>(cli.Cli.processId()), SIGINT);
    EXPECT_EQ(cli.Finish(), 1);
    ASSERT_GE(cli.Seen.size(), 2u);
    const json &result = cli.Seen[cli.Seen.size() - 2];
    EXPECT_EQ(result.at("type"), "result");
    EXPECT_EQ(result.at("result"), "stopped");
    EXPECT_EQ(result.at("step"), "erase");
    EXPECT_EQ(cli.Seen.back().at("type"), "summary");
    EXPECT_EQ(cli.Seen.back().at("failed"), 1);
    EXPECT_EQ(Emu->Report().Device.Records, 0u);
}

// A required hook that failed: the next Enter takes no unit, the series ends with the
// units done, and the status says a unit's record was not handed on (6).
TEST_F(TProgramRun, CliSeriesStopsTakingUnitsOnceARequiredHookFailed) {
    ASSERT_NO_FATAL_FAILURE(StartEmulator(QuickDevice()));
    QTemporaryDir dir;
    const guitest::TTestImage small{.Version = "210 PL", .Records = 5};
    const QString image = dir.filePath("image.bin");
    ASSERT_TRUE(guitest::WriteImage(image.toStdString(), small));
    const QString hook = dir.filePath("hook");
    {
        std::ofstream script(hook.toStdString());
        script << "#!/bin/sh\ncat > /dev/null\necho 'MES unreachable' >&2\nexit 1\n";
    }
    QFile::setPermissions(hook, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    TJsonCli cli({"series", "--port", QString::fromStdString(Emu->PortPath()), "--image", image,
                  "--count", "3", "--json", "--on-unit", hook, "--on-unit-required"});
    ASSERT_TRUE(cli.NextOf("prompt"));
    cli.Enter();
    const std::optional<json> result = cli.NextOf("result");
    ASSERT_TRUE(result) << cli.Err();
    EXPECT_EQ(result->at("result"), "programmed");
    std::string err;
    ASSERT_TRUE(guitest::WaitUntil(
        [&] {
            err += cli.Err();
            return err.find("Kolejne urządzenia nie są przyjmowane") != std::string::npos;
        },
        CliTimeoutMs))
        << err;
    cli.Enter();
    EXPECT_EQ(cli.Finish(), 6) << err << cli.Err();
    ASSERT_FALSE(cli.Seen.empty());
    EXPECT_EQ(cli.Seen.back().at("type"), "summary");
    EXPECT_EQ(cli.Seen.back().at("programmed"), 1);
    for (const json &object : cli.Seen) {
        if (object.at("type") == "unit") {
            EXPECT_EQ(object.at("unit"), 1) << "a unit began after the hook failed";
        }
    }
    EXPECT_EQ(Emu->Report().Device.Finishes, 1u);
}

// The windows with R=<file>: each run's line as tav100-cli's --report writes it, and the
// title counts the runs since the start.
TEST_F(TProgramRun, WindowsReportEveryRun) {
    const guitest::TTestImage small{.Version = "210 PL", .Records = 5};
    const std::string image = ImageFile(small); // P=...
    const std::string reportFile = TempDir + "/runs.jsonl";
    Start(QuickDevice(), {image, "R=" + reportFile});
    ChoosePortAndIdentify();
    ASSERT_EQ(WaitForEnd(), stDone) << LogTail(40);
    EXPECT_TRUE(Form1->windowTitle().contains("(zaprogramowane: 1, nieudane: 0)"))
        << Form1->windowTitle().toStdString();

    Emu->Unplug(); // the next run finds nobody
    PressNext();
    ASSERT_TRUE(guitest::WaitForReset());
    ChoosePortAndIdentify();
    ASSERT_EQ(WaitForEnd(), stHalted) << LogTail(40);
    EXPECT_TRUE(Form1->windowTitle().contains("(zaprogramowane: 1, nieudane: 1)"))
        << Form1->windowTitle().toStdString();

    std::ifstream in(reportFile);
    std::vector<json> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(json::parse(line, nullptr, false));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].at("unit"), 1);
    EXPECT_EQ(lines[0].at("result"), "programmed");
    EXPECT_EQ(lines[0].at("device_version"), "2.10");
    EXPECT_EQ(lines[0].at("image").at("path"), image.substr(2));
    EXPECT_EQ(lines[0].at("records_sent"), 5);
    EXPECT_EQ(lines[0].at("port"), Emu->PortPath());
    EXPECT_EQ(lines[1].at("unit"), 2);
    EXPECT_EQ(lines[1].at("result"), "failed");
    EXPECT_EQ(lines[1].at("step"), "identify");
    EXPECT_TRUE(lines[1].at("device_version").is_null());
}

} // namespace
