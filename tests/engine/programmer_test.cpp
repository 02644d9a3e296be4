// The programmer as a front end drives it, through the scripted view: whole runs against
// the device emulator (the steps shown in order, the device's memory equal to the image),
// the port step, the operator's questions and Stop, and failures shown with what failed.
#include "device_memory.h"
#include "emulator.h"
#include "engine_fixture.h"
#include "frames.h"
#include "repeatpacer.h"
#include "texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace {

using namespace std::chrono_literals;

// The emulator as most runs use it: no line pacing, a quick erase.
tavemu::TEmulatorOptions QuickDevice() {
    tavemu::TEmulatorOptions options;
    options.Rate = 0;
    options.Device.EraseTime = 50ms;
    options.Device.SwitchDelay = 10ms;
    return options;
}

class ProgrammerRun : public enginetest::TEngineTest {
protected:
    void TearDown() override {
        TEngineTest::TearDown();
        Emu.reset();
    }
    // The emulator started with Options; the view names its port.
    void StartDevice(const tavemu::TEmulatorOptions &Options = QuickDevice()) {
        Emu = std::make_unique<tavemu::TEmulator>(Options);
        std::string error;
        ASSERT_TRUE(Emu->Start(error)) << error;
        View.Port = Emu->PortPath();
    }
    // Next at the DIP switches, Next at the port step: identification runs.
    void ChoosePort() {
        Programmer->Next();
        ASSERT_EQ(Programmer->GetState(), stSelectPort);
        Programmer->Next();
        ASSERT_EQ(Programmer->GetState(), stIdentify) << Join(View.Notices());
    }
    // The front end's timer until the run ends in success or a shown failure.
    TState RunToEnd(std::chrono::milliseconds Limit = 30s) {
        testsupport::ServeUntil(
            [&] {
                Programmer->Tick();
                const TState s = Programmer->GetState();
                return (s == stDone && View.Saw("ShowSuccess")) || s == stHalted;
            },
            Limit);
        return Programmer->GetState();
    }
    static std::string Join(const std::vector<std::string> &Texts) {
        std::string all;
        for (const std::string &t : Texts)
            all += t + "\n";
        return all;
    }
    // The steps shown, without the timer's repeated ones and the outcome.
    std::vector<std::string> RunSteps() const {
        std::vector<std::string> steps = View.Steps();
        std::erase_if(steps, [](const std::string &s) {
            return s == "ShowDipSwitch" || s == "ShowSwitchingToLoader" || s == "RunEnded";
        });
        return steps;
    }

    std::unique_ptr<tavemu::TEmulator> Emu;
};

TEST_F(ProgrammerRun, RunShowsEveryStepInOrderAndProgramsTheDevice) {
    testsupport::TTestImage image;
    image.Version = "210 PL"; // the emulator's own version: no question
    image.Records = 5;
    Make(image);
    StartDevice();
    ChoosePort();
    ASSERT_EQ(RunToEnd(), stDone) << Join(View.Failures());
    const std::vector<std::string> expected{"ResetView",   "ShowPortChoice",  "ShowIdentifying",
                                            "ShowErasing", "ShowProgramming", "ShowSuccess"};
    EXPECT_EQ(RunSteps(), expected);
    EXPECT_TRUE(View.Questions().empty());
    EXPECT_EQ(Programmer->RecordIndex(), 5);
    ASSERT_TRUE(Emu->WaitUntil([](const auto &r) { return r.Device.Finishes > 0; }, 5s));
    EXPECT_EQ(FirstDifference(Emu->Memory(), ProgrammedMemory(Programmer->RecordList)), -1);
    EXPECT_TRUE(Probe().Comm().Connected()) << "a successful run leaves the port open";
    const std::vector<std::string> log = View.LogLines();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string &l) {
                                return l.rfind("Podsumowanie: zaprogramowano", 0) == 0;
                            }),
              1);

    // Next after success begins the next run on the same programmer.
    View.Clear();
    Programmer->Next();
    ASSERT_TRUE(testsupport::ServeUntil([&] { return Programmer->GetState() == stDipSwitch; }));
    EXPECT_EQ(View.Steps(), std::vector<std::string>{"ResetView"});
    EXPECT_EQ(Programmer->RecordIndex(), -1);
}

// A unit that waits for its last unit to be unplugged watches identification's answers
// without acting on them; the version a run reports is the one answered since its port
// step, never one kept from an earlier run.
TEST_F(ProgrammerRun, WatchingIgnoresAnswersAndTheVersionIsTheRunsOwn) {
    testsupport::TTestImage image;
    image.Version = "210 PL";
    Make(image);
    StartDevice();
    TUnitOrder order;
    order.Port = Emu->PortPath();
    order.Policy = TPolicy::Upgrade;
    order.Wait = TUnitWait::Silence;
    ASSERT_TRUE(Programmer->ProgramUnit(order)) << Join(View.Notices());
    ASSERT_TRUE(testsupport::ServeUntil([&] {
        Programmer->Tick(); // identification goes on past its limit
        return Emu->Report().RepliesSent >= 3;
    }));
    EXPECT_EQ(Programmer->GetState(), stIdentify);
    EXPECT_EQ(Probe().VersionOfRun(), std::nullopt);
    EXPECT_TRUE(View.Saw("ShowWaitingForUnplug"));
    EXPECT_FALSE(View.Saw("ShowUnitBegun"));

    // The device still answers, so the line never falls silent: the wait ends by hand.
    Probe().Run().Wait = TUnitWait::Device;
    ASSERT_TRUE(testsupport::ServeUntil([&] { return Programmer->GetState() == stSameVersion; }));
    EXPECT_EQ(Probe().VersionOfRun(), "2.10");

    // The policy skips it: the next unit on the port kept open knows no version.
    ASSERT_TRUE(testsupport::ServeUntil([&] {
        Programmer->Tick();
        return View.Outcomes().size() == 1;
    }));
    EXPECT_EQ(View.Outcomes()[0].Result, TRunResult::SkippedSame);
    EXPECT_EQ(View.Outcomes()[0].DeviceVersion, "2.10");
    EXPECT_TRUE(Probe().Comm().Connected());
    // Answers are taken on this thread only while it serves hand-overs: none yet.
    order.Wait = TUnitWait::None;
    ASSERT_TRUE(Programmer->ProgramUnit(order));
    EXPECT_TRUE(Probe().Comm().Connected());
    EXPECT_EQ(Probe().VersionOfRun(), std::nullopt);
    EXPECT_EQ(Programmer->DeviceVersionText(), "2.10") << "kept for the windows' questions";
    Programmer->Stop(false);
}

TEST_F(ProgrammerRun, VersionQuestionAnsweredNoProgramsNothing) {
    testsupport::TTestImage image;
    image.Version = "215 PL"; // newer than the emulator's 2.10
    Make(image);
    StartDevice();
    View.Answers = {false};
    ChoosePort();
    ASSERT_TRUE(testsupport::ServeUntil([&] {
        Programmer->Tick();
        return View.Saw("ShowDeclined") && Programmer->GetState() == stDipSwitch;
    }));
    ASSERT_EQ(View.Questions().size(), 1u);
    EXPECT_NE(View.Questions()[0].find("(2.15 PL) jest nowszą"), std::string::npos)
        << View.Questions()[0];
    EXPECT_EQ(Emu->Report().Device.Erase1, 0u);
    EXPECT_EQ(Emu->Report().Device.Records, 0u);
}

TEST_F(ProgrammerRun, PortStepTellsWhyAPortDoesNotOpenAndStays) {
    Make();
    View.PortListReadable = false;
    Programmer->Next();
    EXPECT_EQ(Programmer->GetState(), stDipSwitch) << "the port list failed: the step stays";
    View.PortListReadable = true;
    Programmer->Next();
    ASSERT_EQ(Programmer->GetState(), stSelectPort);
    View.Port = "/nonexistent/ttyTAV";
    Programmer->Next();
    EXPECT_EQ(Programmer->GetState(), stSelectPort);
    ASSERT_EQ(View.Notices().size(), 1u);
    EXPECT_NE(View.Notices()[0].find("/nonexistent/ttyTAV"), std::string::npos);
    const std::vector<std::string> log = View.LogLines();
    EXPECT_NE(std::find(log.begin(), log.end(), View.Notices()[0]), log.end())
        << "the reason is logged too";
    EXPECT_FALSE(View.Saw("ShowIdentifying"));
}

TEST_F(ProgrammerRun, StopAsksOnlyDuringARun) {
    testsupport::TTestImage image;
    image.Version = "210 PL";
    Make(image);
    // Before the port is chosen nothing is asked.
    Programmer->Next();
    EXPECT_TRUE(Programmer->Stop(true));
    EXPECT_TRUE(View.Questions().empty());
    ASSERT_TRUE(testsupport::ServeUntil([&] { return Programmer->GetState() == stDipSwitch; }));

    // During identification the operator is asked; No changes nothing, Yes stops.
    tavemu::TEmulatorOptions silent = QuickDevice();
    silent.NeverAnswer = true;
    StartDevice(silent);
    ChoosePort();
    View.Answers = {false, true};
    EXPECT_FALSE(Programmer->Stop(true));
    EXPECT_TRUE(Probe().Comm().Connected());
    EXPECT_TRUE(Programmer->Stop(true));
    EXPECT_EQ(View.Questions(),
              (std::vector<std::string>{texts::StopQuestion, texts::StopQuestion}));
    EXPECT_FALSE(Probe().Comm().Connected());
    EXPECT_TRUE(testsupport::ServeUntil([&] { return Programmer->GetState() == stDipSwitch; }));
}

// A device that answers late (it writes each record into slow memory first) is waited for:
// no record is sent twice, and the device's memory is the image. When an answer is then
// lost, the repeat still comes within the bound, and no sooner than the device's pace.
TEST_F(ProgrammerRun, LateDeviceCostsNoRepeatsAndALostAnswerLittle) {
    for (const auto latency : {150ms, 300ms}) {
        SCOPED_TRACE(latency.count());
        Programmer.reset();
        View.Clear();
        testsupport::TTestImage image;
        image.Version = "210 PL";
        image.Records = 8;
        Make(image);
        tavemu::TEmulatorOptions options = QuickDevice();
        options.Device.ReplyDelay = latency;
        options.SilentAfter = 6; // records 6 and 7 are never answered
        StartDevice(options);
        ChoosePort();
        // The sends of record 6, by the log's line for each ("6 --- wOczek ...").
        std::vector<std::chrono::steady_clock::time_point> sends;
        ASSERT_TRUE(testsupport::ServeUntil(
            [&] {
                Programmer->Tick();
                sends.clear();
                for (const auto &l : View.TimedLogLines())
                    if (l.Line.rfind("6 --- wOczek", 0) == 0)
                        sends.push_back(l.At);
                return sends.size() >= 3;
            },
            60s));
        // Each record the device answered went out once.
        const std::vector<std::string> log = View.LogLines();
        for (int record = 0; record < 6; ++record) {
            const std::string line = std::to_string(record) + " --- wOczek";
            EXPECT_EQ(std::count_if(log.begin(), log.end(),
                                    [&](const std::string &l) { return l.rfind(line, 0) == 0; }),
                      1)
                << "record " << record;
        }
        for (size_t i = 1; i < sends.size(); ++i) {
            const double gap =
                std::chrono::duration<double, std::milli>(sends[i] - sends[i - 1]).count();
            // The device's pace (its latency), and at most the ceiling, each after the
            // frame's own line time (none: the emulator does not pace its line here); a
            // loaded machine may add to the upper end.
            EXPECT_GE(gap, static_cast<double>(latency.count()) - 20.0) << "send " << i;
            EXPECT_LE(gap, TRepeatPacer::CeilingMs + 250.0) << "send " << i;
        }
        Programmer->Stop(false);
    }
}

// The loader's answer to the handshake tells the device's pace before any record is sent:
// on a prompt device at the line's real rate, a first record lost on the line is sent again
// within its line time and about 250 ms, not after the second a device of unknown pace gets.
TEST_F(ProgrammerRun, AFirstRecordLostOnAPromptDeviceIsRepeatedPromptly) {
    testsupport::TTestImage image;
    image.Version = "210 PL";
    image.Records = 2;
    Make(image);
    tavemu::TEmulatorOptions options = QuickDevice();
    options.Rate = 9600; // the line time is the subject
    options.Device.LoseRecords = 1;
    StartDevice(options);
    ChoosePort();
    ASSERT_EQ(RunToEnd(), stDone) << Join(View.Failures());
    // Each send of record 0 is logged once its frame has left the port ("0 --- wOczek").
    std::vector<std::chrono::steady_clock::time_point> sends;
    for (const auto &l : View.TimedLogLines())
        if (l.Line.rfind("0 --- wOczek", 0) == 0)
            sends.push_back(l.At);
    ASSERT_EQ(sends.size(), 2u) << "lost once, then taken";
    EXPECT_EQ(Emu->Report().Device.RecordsLost, 1u);
    const TLDane &record = Programmer->RecordList[0];
    const double lineMs = (wire::CipherHeaderSize + record.Length) * 10.0 * 1000.0 / 9600.0;
    const double gap = std::chrono::duration<double, std::milli>(sends[1] - sends[0]).count();
    EXPECT_LE(gap, lineMs + 350.0) << "the repeat waited for the ceiling";
    EXPECT_GE(gap, lineMs + TRepeatPacer::FloorMs - 20.0) << "never sooner than the loader's rule";
    ASSERT_TRUE(Emu->WaitUntil([](const auto &r) { return r.Device.Finishes > 0; }, 5s));
    EXPECT_EQ(FirstDifference(Emu->Memory(), ProgrammedMemory(Programmer->RecordList)), -1);
}

// A step that stays unanswered fails the run: the view is shown the failure with the step
// that failed, the port is closed, and the run waits for Stop.
TEST_F(ProgrammerRun, FailuresNameTheStepThatFailed) {
    const struct {
        const char *Name;
        std::function<void(tavemu::TEmulatorOptions &)> Fault;
        const char *Text;
        const char *LastStep;
    } cases[] = {
        {"silent device", [](auto &o) { o.NeverAnswer = true; }, texts::NoDevice,
         "ShowIdentifying"},
        {"records unanswered", [](auto &o) { o.SilentAfter = 1; }, texts::ProgramFailed,
         "ShowProgramming"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        Programmer.reset();
        View.Clear();
        testsupport::TTestImage image;
        image.Version = "210 PL";
        Make(image);
        tavemu::TEmulatorOptions options = QuickDevice();
        c.Fault(options);
        StartDevice(options);
        ChoosePort();
        ASSERT_EQ(RunToEnd(), stHalted);
        EXPECT_EQ(View.Failures(), std::vector<std::string>{c.Text});
        std::vector<std::string> steps = RunSteps();
        ASSERT_GE(steps.size(), 2u);
        EXPECT_EQ(steps[steps.size() - 2], c.LastStep);
        EXPECT_FALSE(Probe().Comm().Connected());
        EXPECT_FALSE(View.Saw("ShowSuccess"));
        // Stop is the way back, without a question.
        EXPECT_TRUE(Programmer->Stop(true));
        EXPECT_TRUE(View.Questions().empty());
        EXPECT_TRUE(testsupport::ServeUntil([&] { return Programmer->GetState() == stDipSwitch; }));
    }
}

} // namespace
