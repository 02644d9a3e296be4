// tav100-cli series on several ports at once (a station), one device emulator per port:
// the ports go on when one port's device falls silent, fails again and again or its
// adapter goes away and comes back; a failed unit is retried; Ctrl+C stops every port;
// the unit IDs typed or scanned at the prompt land in the report's lines.
#include "e2e_support.h"
#include "json_cli.h"

#include "test_image.h"

#include <QFile>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <utility>

namespace {

using namespace e2e;
using namespace std::chrono_literals;
using nlohmann::json;

QString Q(const std::string &Text) {
    return QString::fromStdString(Text);
}

class Station : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Dir.isValid());
        const guitest::TTestImage small{.Version = "210 PL", .Records = 20};
        Image = Path("image.bin");
        ASSERT_TRUE(guitest::WriteImage(Image, small));
        Report = Path("units.jsonl");
    }
    std::string Path(const char *Name) const { return Dir.filePath(Name).toStdString(); }

    // One emulator per entry; their ports are the station's, in this order, unless the
    // test names the ports itself.
    void StartDevices(const std::vector<tavemu::TEmulatorOptions> &Options) {
        for (const tavemu::TEmulatorOptions &options : Options) {
            Emus.push_back(std::make_unique<tavemu::TEmulator>(options));
            std::string error;
            ASSERT_TRUE(Emus.back()->Start(error)) << error;
            Ports.push_back(Emus.back()->PortPath());
        }
    }
    QStringList Args(const QStringList &More) const {
        QStringList args{"series", "--image", Q(Image), "--report", Q(Report), "--json"};
        for (const std::string &port : Ports)
            args << "--port" << Q(port);
        return args + More;
    }
    // Reads the objects until the summary, pressing Enter at each prompt (the lever of
    // every port the prompt names) and handing each object to Seen first.
    void RunToSummary(TJsonCli &Cli, const std::function<void(const json &)> &Seen = nullptr) {
        while (std::optional<json> object = Cli.Next()) {
            Cli.Seen.push_back(*object);
            if (Seen)
                Seen(*object);
            const std::string type = object->value("type", "");
            if (type == "summary")
                return;
            if (type == "prompt")
                Cli.Enter();
        }
        ADD_FAILURE() << "no summary: " << Cli.Err();
    }
    // The report's lines of each port, in the order they were written.
    std::map<std::string, std::vector<json>> LinesByPort() const {
        std::map<std::string, std::vector<json>> byPort;
        for (json &line : ReportLines(Report))
            byPort[line.at("port").get<std::string>()].push_back(std::move(line));
        return byPort;
    }
    // Waits until device I took Records records in its Run-th programming run.
    void AwaitRecords(size_t I, uint64_t Run, uint64_t Records) {
        ASSERT_TRUE(Emus[I]->WaitUntil(
            [&](const tavemu::TEmulatorReport &R) {
                return R.Device.Erase1 >= Run && R.Device.Records >= Records;
            },
            std::chrono::milliseconds(StepTimeoutMs)))
            << Emus[I]->ReportText();
    }

    QTemporaryDir Dir;
    std::string Image, Report;
    std::vector<std::unique_ptr<tavemu::TEmulator>> Emus;
    std::vector<std::string> Ports;
};

// A unit as the report has it: the unit's number, its attempt and its result.
struct TLine {
    int Unit, Attempt;
    std::string Result;
};

void ExpectLines(const std::vector<json> &Lines, const std::vector<TLine> &Expected) {
    ASSERT_EQ(Lines.size(), Expected.size());
    for (size_t i = 0; i < Lines.size(); ++i) {
        SCOPED_TRACE(Lines[i].dump());
        EXPECT_EQ(Lines[i].at("unit"), Expected[i].Unit);
        EXPECT_EQ(Lines[i].at("attempt"), Expected[i].Attempt);
        EXPECT_EQ(Lines[i].at("result"), Expected[i].Result);
    }
}

// Three ports, two units each; the third port's device goes silent once its first unit
// is done. The other ports program both their units, every unit has its line, and the
// status says a unit failed.
TEST_F(Station, ThePortsGoOnWhenOnePortsDeviceFallsSilent) {
    StartDevices({QuickDevice(), QuickDevice(), QuickDevice()});
    TJsonCli cli(Args({"--count", "2", "--policy", "any"}));
    RunToSummary(cli, [&](const json &Object) {
        // The silent unit is on the line before the lever of its port's second unit.
        if (Object.value("type", "") == "result" && Object.value("port", "") == Ports[2] &&
            Object.value("unit", 0) == 1)
            Emus[2]->Unplug();
    });
    EXPECT_EQ(cli.Finish(), 1) << cli.Err();
    const std::map<std::string, std::vector<json>> lines = LinesByPort();
    ASSERT_EQ(lines.size(), 3u);
    ExpectLines(lines.at(Ports[0]), {{1, 1, "programmed"}, {2, 1, "programmed"}});
    ExpectLines(lines.at(Ports[1]), {{1, 1, "programmed"}, {2, 1, "programmed"}});
    ExpectLines(lines.at(Ports[2]), {{1, 1, "programmed"}, {2, 1, "failed"}});
    const std::vector<json> summary = cli.SeenOf("summary");
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(summary[0].at("programmed"), 5);
    EXPECT_EQ(summary[0].at("failed"), 1);
    ASSERT_EQ(summary[0].at("ports").size(), 3u);
    EXPECT_EQ(summary[0].at("ports")[2].at("port"), Ports[2]);
    EXPECT_EQ(summary[0].at("ports")[2].at("failed"), 1);
}

// Units that fail: retried on their port, or taking their port out of service after
// --port-fail-limit failures in a row while the other port goes on. Each attempt has its
// line; a unit counts by its last attempt.
TEST_F(Station, FailedUnitsAreRetriedOrTakeTheirPortOutOfService) {
    tavemu::TEmulatorOptions hangsOnce = QuickDevice();
    hangsOnce.SilentAfter = 2; // in its first run only: the retry goes through
    hangsOnce.SilentRuns = 1;
    tavemu::TEmulatorOptions silent = QuickDevice();
    silent.NeverAnswer = true;
    const struct {
        const char *Name;
        std::vector<tavemu::TEmulatorOptions> Devices;
        QStringList More;
        std::vector<std::vector<TLine>> Lines; // per port
        int Exit;
        bool OutOfService; // the second port was taken out of service
    } cases[] = {
        {"--retry 1, a device that hangs once",
         {QuickDevice(), hangsOnce},
         {"--retry", "1", "--count", "1", "--timeout", "4"},
         {{{1, 1, "programmed"}}, {{1, 1, "stopped"}, {1, 2, "programmed"}}},
         0,
         false},
        {"--port-fail-limit 2, a device that never answers",
         {QuickDevice(), silent},
         {"--port-fail-limit", "2", "--count", "3"},
         {{{1, 1, "programmed"}, {2, 1, "programmed"}, {3, 1, "programmed"}},
          {{1, 1, "failed"}, {2, 1, "failed"}}},
         1,
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        std::remove(Report.c_str());
        Emus.clear();
        Ports.clear();
        StartDevices(c.Devices);
        TJsonCli cli(Args(QStringList{"--policy", "any"} + c.More));
        RunToSummary(cli);
        EXPECT_EQ(cli.Finish(), c.Exit) << cli.Err();
        const std::map<std::string, std::vector<json>> lines = LinesByPort();
        ExpectLines(lines.at(Ports[0]), c.Lines[0]);
        ExpectLines(lines.at(Ports[1]), c.Lines[1]);
        const std::vector<json> states = cli.SeenOf("port");
        const bool outOfService = std::any_of(states.begin(), states.end(), [&](const json &State) {
            return State.at("port") == Ports[1] && State.at("state") == "out-of-service";
        });
        EXPECT_EQ(outOfService, c.OutOfService);
    }
}

// A port that does not open at the start is told and taken out of service; the other
// port programs its units, and the status says a port never opened.
TEST_F(Station, APortThatNeverOpensLeavesTheOthersToWork) {
    StartDevices({QuickDevice()});
    Ports.push_back(Path("ttyNowhere"));
    TJsonCli cli(Args({"--count", "2", "--policy", "any"}));
    RunToSummary(cli);
    EXPECT_EQ(cli.Finish(), 4) << cli.Err();
    const std::map<std::string, std::vector<json>> lines = LinesByPort();
    ASSERT_EQ(lines.size(), 1u);
    ExpectLines(lines.at(Ports[0]), {{1, 1, "programmed"}, {2, 1, "programmed"}});
    const std::vector<json> states = cli.SeenOf("port");
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].at("port"), Ports[1]);
    EXPECT_EQ(states[0].at("state"), "out-of-service");
    EXPECT_NE(cli.Err().find("Port wyłączony z pracy: nie otworzył się."), std::string::npos)
        << cli.Err();
}

// The unit IDs scanned at the prompt, one per port in port order, the operator and the
// lot land in each port's line and reach the hook with its port; an empty ID is refused
// with --unit-id-required and asked again, and the blanks a scanner adds are cut off.
TEST_F(Station, ScannedUnitIdsOperatorAndLotAreInEveryLine) {
    StartDevices({QuickDevice(), QuickDevice()});
    // The hook appends what it got, one line per unit: its environment, then the line.
    const std::string handed = Path("handed.txt");
    const QString hook = Dir.filePath("hook");
    {
        std::ofstream script(hook.toStdString());
        script << "#!/bin/sh\nread -r line\nprintf '%s|%s|%s|%s\\n' \"$TAV_PORT\" "
                  "\"$TAV_UNIT_ID\" \"$TAV_RESULT\" \"$line\" >> '"
               << handed << "'\n";
    }
    QFile::setPermissions(hook, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    TJsonCli cli(Args({"--count", "1", "--policy", "any", "--unit-id-required", "--operator",
                       "Żaneta Łącka", "--lot", "2026-W51", "--on-unit", hook}));
    const std::optional<json> prompt = cli.NextOf("prompt");
    ASSERT_TRUE(prompt) << cli.Err();
    ASSERT_EQ(prompt->at("ports").size(), 2u);
    EXPECT_EQ(prompt->at("ports")[0].at("port"), Ports[0]);
    EXPECT_EQ(prompt->at("ports")[1].at("port"), Ports[1]);
    cli.Enter(" SN-0001\t");
    cli.Enter();
    cli.Enter("SN-0002");
    EXPECT_EQ(cli.Finish(), 0) << cli.Err();
    EXPECT_NE(cli.Err().find("ID urządzenia jest wymagane"), std::string::npos) << cli.Err();
    const std::map<std::string, std::vector<json>> lines = LinesByPort();
    const std::pair<std::string, const char *> ids[] = {{Ports[0], "SN-0001"},
                                                        {Ports[1], "SN-0002"}};
    for (const auto &[port, id] : ids) {
        ASSERT_EQ(lines.at(port).size(), 1u) << port;
        const json &line = lines.at(port)[0];
        EXPECT_EQ(line.at("unit_id"), id);
        EXPECT_EQ(line.at("operator"), "Żaneta Łącka");
        EXPECT_EQ(line.at("lot"), "2026-W51");
        EXPECT_EQ(line.at("result"), "programmed");
    }
    // The station waited for both hooks before it ended.
    std::ifstream got(handed);
    std::map<std::string, std::vector<std::string>> byPort;
    for (std::string text; std::getline(got, text);) {
        // port|unit ID|result|line: the line itself holds bars, the others do not.
        std::vector<std::string> fields;
        size_t at = 0;
        for (int i = 0; i < 3; ++i) {
            const size_t bar = text.find('|', at);
            ASSERT_NE(bar, std::string::npos) << text;
            fields.push_back(text.substr(at, bar - at));
            at = bar + 1;
        }
        fields.push_back(text.substr(at));
        byPort[fields[0]] = fields;
    }
    for (const auto &[port, id] : ids) {
        ASSERT_EQ(byPort.count(port), 1u) << port;
        EXPECT_EQ(byPort[port][1], id);
        EXPECT_EQ(byPort[port][2], "programmed");
        EXPECT_EQ(json::parse(byPort[port][3]), lines.at(port)[0]) << "the report's line";
    }
}

// With --wait each port takes its next unit by itself: a port whose next unit is on the
// line at once programs it while another port still waits for its own.
TEST_F(Station, WithWaitEachPortTakesItsUnitsByItself) {
    tavemu::TEmulatorOptions older = QuickDevice();
    older.Device.Version = {2, 0, 5};
    older.Device.NewVersion = tavemu::TVersionBytes{2, 1, 0}; // as a programmed unit answers
    StartDevices({older, older});
    std::vector<std::pair<std::string, int>> results; // port and unit, as they came
    TJsonCli cli(Args({"--count", "2", "--wait", "--policy", "upgrade"}));
    RunToSummary(cli, [&](const json &Object) {
        if (Object.value("type", "") != "result")
            return;
        const std::string port = Object.at("port");
        const int unit = Object.at("unit");
        results.emplace_back(port, unit);
        if (port == Ports[0] && unit == 1)
            Emus[0]->Plug(older.Device); // the next unit at once
        else if (port == Ports[1] && unit == 1)
            Emus[1]->Unplug(); // the next unit only once the first port is done
        else if (port == Ports[0] && unit == 2)
            Emus[1]->Plug(older.Device);
    });
    EXPECT_EQ(cli.Finish(), 0) << cli.Err();
    const std::map<std::string, std::vector<json>> lines = LinesByPort();
    ExpectLines(lines.at(Ports[0]), {{1, 1, "programmed"}, {2, 1, "programmed"}});
    ExpectLines(lines.at(Ports[1]), {{1, 1, "programmed"}, {2, 1, "programmed"}});
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results.back(), std::make_pair(Ports[1], 2)) << "the first port waited";
    EXPECT_TRUE(cli.SeenOf("prompt").empty()) << "--wait asks for no Enter";
}

// Ctrl+C stops the unit under way on every port: each is reported stopped, no unit
// starts after it, and the summary comes.
TEST_F(Station, CtrlCStopsTheUnitsOnEveryPort) {
    tavemu::TEmulatorOptions slow = QuickDevice();
    slow.Device.AckDelay = 50ms; // records go out long enough for the signal
    StartDevices({slow, slow});
    TJsonCli cli(Args({"--count", "3", "--policy", "any"}));
    ASSERT_TRUE(cli.NextOf("prompt")) << cli.Err();
    cli.Enter();
    AwaitRecords(0, 1, 2);
    AwaitRecords(1, 1, 2);
    cli.Signal(SIGINT);
    RunToSummary(cli);
    EXPECT_EQ(cli.Finish(), 1) << cli.Err();
    const std::map<std::string, std::vector<json>> lines = LinesByPort();
    ExpectLines(lines.at(Ports[0]), {{1, 1, "stopped"}});
    ExpectLines(lines.at(Ports[1]), {{1, 1, "stopped"}});
    EXPECT_EQ(cli.SeenOf("prompt").size(), 1u) << "a unit was offered after Ctrl+C";
}

// An adapter pulled out in the middle of a unit (the device's line hangs up): that unit
// fails and is reported, the port waits for the adapter, and once it is back (another
// line under the same name) the port's next unit is programmed. The other port goes on.
TEST_F(Station, AnAdapterGoneMidUnitIsWaitedForAndTakenBack) {
    tavemu::TEmulatorOptions pulled = QuickDevice();
    pulled.HangupAfter = 2;
    StartDevices({QuickDevice(), pulled});
    // The second port by a name of its own, which follows the adapter as a udev link does.
    const std::string link = Path("ttyStation1");
    const std::string gone = Path("nowhere");
    const auto pointTo = [&](const std::string &Target) {
        const std::string fresh = link + ".new";
        std::filesystem::create_symlink(Target, fresh);
        std::filesystem::rename(fresh, link);
    };
    pointTo(Emus[1]->PortPath());
    Ports[1] = link;
    std::unique_ptr<tavemu::TEmulator> back;
    TJsonCli cli(Args({"--count", "2", "--policy", "any"}));
    RunToSummary(cli, [&](const json &Object) {
        const std::string type = Object.value("type", "");
        if (Object.value("port", "") != link)
            return;
        if (type == "result" && Object.value("unit", 0) == 1) {
            pointTo(gone); // the adapter is out: its name leads nowhere
        } else if (type == "port" && Object.value("state", "") == "absent") {
            tavemu::TEmulatorOptions fresh = QuickDevice();
            back = std::make_unique<tavemu::TEmulator>(fresh);
            std::string error;
            ASSERT_TRUE(back->Start(error)) << error;
            pointTo(back->PortPath());
        }
    });
    EXPECT_EQ(cli.Finish(), 1) << cli.Err();
    const std::map<std::string, std::vector<json>> lines = LinesByPort();
    ExpectLines(lines.at(Ports[0]), {{1, 1, "programmed"}, {2, 1, "programmed"}});
    ExpectLines(lines.at(link), {{1, 1, "failed"}, {2, 1, "programmed"}});
    const std::vector<json> states = cli.SeenOf("port");
    ASSERT_EQ(states.size(), 2u) << cli.Err();
    EXPECT_EQ(states[0].at("state"), "absent");
    EXPECT_EQ(states[1].at("state"), "back");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Report().Device.Finishes, 1u) << back->ReportText();
}

} // namespace
