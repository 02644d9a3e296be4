// How a run ended, as the engine tells it: one table of every way a unit ends against the
// device emulator (each result, a port that fails mid-run, an unanswered final command,
// the unit's time limit, Stop answered after the run finished), each handed to the view
// exactly once, with its step, record, version, line and traffic; and the waits of a
// series' unit.
#include "device_memory.h"
#include "emulator.h"
#include "engine_fixture.h"
#include "texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

namespace {

using namespace std::chrono_literals;

tavemu::TEmulatorOptions QuickDevice() {
    tavemu::TEmulatorOptions options;
    options.Rate = 0;
    options.Device.EraseTime = 50ms;
    options.Device.SwitchDelay = 10ms;
    return options;
}

class Outcome : public enginetest::TEngineTest {
protected:
    void TearDown() override {
        TEngineTest::TearDown();
        Emu.reset();
    }
    void StartDevice(const tavemu::TEmulatorOptions &Options) {
        Emu = std::make_unique<tavemu::TEmulator>(Options);
        std::string error;
        ASSERT_TRUE(Emu->Start(error)) << error;
    }
    // The front end's timer, running During on each tick, until the view was handed an
    // outcome; then a while longer, so that a second outcome would show.
    void TickUntilEnded(const std::function<void()> &During, std::chrono::milliseconds Limit) {
        ASSERT_TRUE(testsupport::ServeUntil(
            [&] {
                if (During)
                    During();
                Programmer->Tick();
                return !View.Outcomes().empty();
            },
            Limit))
            << "no outcome; state " << int(Programmer->GetState());
        // The run at rest: Stop and the timer hand nothing more.
        testsupport::ServeUntil(
            [&] {
                Programmer->Tick();
                return false;
            },
            400ms);
        Programmer->Stop(false);
        Programmer->Tick();
    }

    std::unique_ptr<tavemu::TEmulator> Emu;
};

struct TOutcomeCase {
    const char *Name;
    std::function<void(tavemu::TEmulatorOptions &)> Device;
    const char *ImageVersion;      // the emulator answers 2.10 unless Device says otherwise
    std::optional<TPolicy> Policy; // none: the view answers the question
    std::vector<bool> Answers;     // the view's answers, in order
    std::chrono::milliseconds TimeLimit;
    // Runs on every tick of the front end while the unit runs (the operator's Stop).
    std::function<void(TProgrammer &, testsupport::TScriptedView &, tavemu::TEmulator &)> During;
    // What the outcome must say.
    TRunResult Result;
    std::optional<TRunStep> Step;
    int32_t Record; // -1: none
    std::optional<std::string> DeviceVersion;
    std::optional<bool> FinalConfirmed;
    TStopCause StoppedBy;
    bool LineFailed; // the port failed: its kind and message
    int RecordsSent; // -1: not checked
};

void Nothing(tavemu::TEmulatorOptions &) {}

// Stop pressed as Stop is pressed in the windows (with the question) once the device
// clears its memory; the question is answered Yes.
void StopWhileErasing(TProgrammer &P, testsupport::TScriptedView &View, tavemu::TEmulator &E) {
    if (E.Report().Device.Erase1 > 0 && P.GetState() == stErase1) {
        View.Answers = {true};
        P.Stop(true);
    }
}

// Stop pressed while the records go out; the run finishes while the question is open
// (hand-overs are served meanwhile, as a message box's loop serves them), then Yes.
void StopAnsweredAfterSuccess(TProgrammer &P, testsupport::TScriptedView &View,
                              tavemu::TEmulator &) {
    if (P.GetState() != stSendRecord || View.Saw("Ask"))
        return;
    View.Answers = {true};
    View.OnStep = [&View](const std::string &Step) {
        if (Step == "Ask")
            testsupport::ServeUntil([&View] { return View.Saw("ShowSuccess"); }, 30s);
    };
    EXPECT_TRUE(P.Stop(true));
    View.OnStep = nullptr;
}

const TOutcomeCase Cases[] = {
    {"programmed",
     Nothing,
     "210 PL",
     std::nullopt,
     {},
     0ms,
     nullptr,
     TRunResult::Programmed,
     std::nullopt,
     -1,
     "2.10",
     true,
     TStopCause::None,
     false,
     5},
    {"final command unanswered",
     [](auto &o) { o.Device.FinishUnanswered = true; },
     "210 PL",
     std::nullopt,
     {},
     0ms,
     nullptr,
     TRunResult::Programmed,
     std::nullopt,
     -1,
     "2.10",
     false,
     TStopCause::None,
     false,
     5},
    {"skipped-same by the policy",
     Nothing,
     "210 PL",
     TPolicy::Upgrade,
     {},
     0ms,
     nullptr,
     TRunResult::SkippedSame,
     std::nullopt,
     -1,
     "2.10",
     std::nullopt,
     TStopCause::None,
     false,
     0},
    {"skipped-newer by the policy",
     [](auto &o) {
         o.Device.Version = {3, 0, 0};
     },
     "210 PL",
     TPolicy::SameOk,
     {},
     0ms,
     nullptr,
     TRunResult::SkippedNewer,
     std::nullopt,
     -1,
     "3.00",
     std::nullopt,
     TStopCause::None,
     false,
     0},
    {"No to a newer device",
     [](auto &o) {
         o.Device.Version = {3, 0, 0};
     },
     "210 PL",
     std::nullopt,
     {false},
     0ms,
     nullptr,
     TRunResult::SkippedNewer,
     std::nullopt,
     -1,
     "3.00",
     std::nullopt,
     TStopCause::Declined,
     false,
     0},
    {"No to a newer image",
     Nothing,
     "215 PL",
     std::nullopt,
     {false},
     0ms,
     nullptr,
     TRunResult::Stopped,
     TRunStep::Identify,
     -1,
     "2.10",
     std::nullopt,
     TStopCause::Declined,
     false,
     0},
    {"wrong device",
     [](auto &o) {
         o.Device.Version = {1, 5, 0};
     },
     "210 PL",
     std::nullopt,
     {},
     0ms,
     nullptr,
     TRunResult::WrongDevice,
     std::nullopt,
     -1,
     "1.50",
     std::nullopt,
     TStopCause::None,
     false,
     0},
    {"silent device",
     [](auto &o) { o.NeverAnswer = true; },
     "210 PL",
     std::nullopt,
     {},
     0ms,
     nullptr,
     TRunResult::Failed,
     TRunStep::Identify,
     -1,
     std::nullopt,
     std::nullopt,
     TStopCause::None,
     false,
     0},
    {"records unanswered",
     [](auto &o) { o.SilentAfter = 2; },
     "210 PL",
     std::nullopt,
     {},
     0ms,
     nullptr,
     TRunResult::Failed,
     TRunStep::Program,
     2,
     "2.10",
     std::nullopt,
     TStopCause::None,
     false,
     -1},
    {"port gone mid-run",
     [](auto &o) { o.HangupAfter = 2; },
     "210 PL",
     std::nullopt,
     {},
     0ms,
     nullptr,
     TRunResult::Failed,
     TRunStep::Program,
     2,
     "2.10",
     std::nullopt,
     TStopCause::None,
     true,
     -1},
    {"stopped by the operator",
     [](auto &o) { o.Device.EraseTime = 60s; },
     "210 PL",
     std::nullopt,
     {},
     0ms,
     StopWhileErasing,
     TRunResult::Stopped,
     TRunStep::Erase,
     -1,
     "2.10",
     std::nullopt,
     TStopCause::Operator,
     false,
     0},
    {"the unit's time limit",
     [](auto &o) { o.Device.SwitchDelay = 3600s; },
     "215 PL",
     std::nullopt,
     {true},
     700ms,
     nullptr,
     TRunResult::Stopped,
     TRunStep::Identify,
     -1,
     "2.10",
     std::nullopt,
     TStopCause::TimeLimit,
     false,
     0},
    {"Stop answered after the success",
     [](auto &o) { o.Device.AckDelay = 100ms; },
     "210 PL",
     std::nullopt,
     {},
     0ms,
     StopAnsweredAfterSuccess,
     TRunResult::Programmed,
     std::nullopt,
     -1,
     "2.10",
     true,
     TStopCause::None,
     false,
     5},
};

TEST_F(Outcome, EveryWayARunEndsIsToldOnce) {
    for (const TOutcomeCase &c : Cases) {
        SCOPED_TRACE(c.Name);
        Programmer.reset();
        View.Clear();
        View.Answers = {c.Answers.begin(), c.Answers.end()};
        testsupport::TTestImage image;
        image.Version = c.ImageVersion;
        image.Records = 5;
        Make(image);
        tavemu::TEmulatorOptions options = QuickDevice();
        c.Device(options);
        StartDevice(options);

        TUnitOrder order;
        order.Port = Emu->PortPath();
        order.Policy = c.Policy;
        order.TimeLimit = c.TimeLimit;
        ASSERT_TRUE(Programmer->ProgramUnit(order)) << c.Name;
        TickUntilEnded(
            [&] {
                if (c.During)
                    c.During(*Programmer, View, *Emu);
            },
            60s);

        const std::vector<TRunOutcome> outcomes = View.Outcomes();
        ASSERT_EQ(outcomes.size(), 1u) << "one outcome per run";
        const TRunOutcome &o = outcomes[0];
        EXPECT_EQ(o.Result, c.Result);
        EXPECT_EQ(o.Step, c.Step);
        EXPECT_EQ(o.Record, c.Record);
        EXPECT_EQ(o.DeviceVersion, c.DeviceVersion);
        EXPECT_EQ(o.FinalConfirmed, c.FinalConfirmed);
        EXPECT_EQ(o.StoppedBy, c.StoppedBy);
        EXPECT_EQ(o.Port, Emu->PortPath());
        if (c.LineFailed) {
            EXPECT_EQ(o.Line.Kind, platform::PortErrorKind::Resource)
                << platform::PortErrorKindName(o.Line.Kind) << ": " << o.Line.Message;
            EXPECT_FALSE(o.Line.Message.empty());
        } else {
            EXPECT_EQ(o.Line.Kind, platform::PortErrorKind::None) << o.Line.Message;
        }
        if (c.RecordsSent >= 0) {
            EXPECT_EQ(o.Traffic.RecordSends, static_cast<uint32_t>(c.RecordsSent));
        }
        EXPECT_EQ(o.Traffic.Records, 5u);
        EXPECT_EQ(o.Traffic.LineRate, 9600u);
        if (o.Result != TRunResult::Failed || o.Step != TRunStep::Identify) {
            EXPECT_GT(o.Traffic.BytesIn, 0u) << "the device answered";
        }
        // (A device without line pacing may answer identification before its frame's
        // write has returned and been counted.)
        if (o.Traffic.RecordSends > 0 && !c.LineFailed) {
            EXPECT_GE(o.Traffic.BytesOut, o.Traffic.RecordSends * 16u) << "records of 16 bytes";
        }
        EXPECT_GT(o.Traffic.Seconds, 0.0);

        // The summary line is made from the same outcome, once.
        const std::vector<std::string> log = View.LogLines();
        const auto summaries = std::count_if(log.begin(), log.end(), [](const std::string &l) {
            return l.rfind("Podsumowanie:", 0) == 0;
        });
        EXPECT_EQ(summaries, 1);
        EXPECT_NE(std::find(log.begin(), log.end(), RunSummaryLine(o)), log.end());
        const bool told = std::find(log.begin(), log.end(), texts::FinishUnconfirmed) != log.end();
        EXPECT_EQ(told, c.FinalConfirmed == false);
        if (c.Result == TRunResult::Programmed) {
            EXPECT_TRUE(Emu->WaitUntil([](const auto &R) { return R.Device.Finishes > 0; }, 5s));
            EXPECT_EQ(FirstDifference(Emu->Memory(), ProgrammedMemory(Programmer->RecordList)), -1);
        }
    }
}

// A series' unit that waits: the view is told the line is watched until it falls silent,
// then that a device is awaited; the unit begins with the first device to answer, and its
// traffic leaves out what the waits cost.
TEST_F(Outcome, AUnitThatWaitsBeginsWithTheNextDeviceAfterSilence) {
    testsupport::TTestImage image;
    image.Version = "210 PL";
    image.Records = 3;
    Make(image);
    StartDevice(QuickDevice());
    Emu->Unplug(); // the last unit is gone: the line falls silent
    TUnitOrder order;
    order.Port = Emu->PortPath();
    order.Policy = TPolicy::SameOk;
    order.Wait = TUnitWait::Silence;
    ASSERT_TRUE(Programmer->ProgramUnit(order));
    ASSERT_TRUE(testsupport::ServeUntil(
        [&] {
            Programmer->Tick();
            return View.Saw("ShowWaitingForDevice");
        },
        20s));
    EXPECT_FALSE(View.Saw("ShowUnitBegun"));
    const uint64_t waited = Emu->Report().BytesReceived;
    EXPECT_GT(waited, 0u) << "identification went out while watching";
    Emu->Plug(QuickDevice().Device);
    TickUntilEnded(nullptr, 30s);
    const std::vector<std::string> steps = View.Steps();
    const auto at = [&steps](const char *Step) {
        return std::find(steps.begin(), steps.end(), Step) - steps.begin();
    };
    EXPECT_LT(at("ShowWaitingForUnplug"), at("ShowWaitingForDevice"));
    EXPECT_LT(at("ShowWaitingForDevice"), at("ShowUnitBegun"));
    EXPECT_LT(at("ShowUnitBegun"), at("RunEnded"));
    ASSERT_EQ(View.Outcomes().size(), 1u);
    const TRunOutcome o = View.Outcomes()[0];
    EXPECT_EQ(o.Result, TRunResult::Programmed);
    EXPECT_EQ(o.Traffic.RecordSends, 3u);
    EXPECT_LT(o.Traffic.BytesOut, Emu->Report().BytesReceived - waited + 1)
        << "the waits' identification is not the unit's";
    ASSERT_EQ(View.PolicyAnswers().size(), 1u);
    EXPECT_EQ(View.PolicyAnswers()[0].Action, TUnitAction::Program);
}

// Stop during a unit's wait ends the wait without an outcome: no unit began.
TEST_F(Outcome, StopDuringAWaitEndsItWithoutAnOutcome) {
    Make();
    tavemu::TEmulatorOptions options = QuickDevice();
    options.NeverAnswer = true;
    StartDevice(options);
    TUnitOrder order;
    order.Port = Emu->PortPath();
    order.Wait = TUnitWait::Device;
    ASSERT_TRUE(Programmer->ProgramUnit(order));
    // Longer than identification's limit: a unit awaited is identified without one.
    ASSERT_FALSE(testsupport::ServeUntil(
        [&] {
            Programmer->Tick();
            return Programmer->GetState() != stIdentify;
        },
        2500ms));
    View.Answers = {true};
    EXPECT_TRUE(Programmer->Stop(true));
    ASSERT_TRUE(testsupport::ServeUntil([&] {
        Programmer->Tick();
        return Programmer->GetState() == stDipSwitch;
    }));
    EXPECT_TRUE(View.Outcomes().empty());
    EXPECT_FALSE(View.Saw("ShowUnitBegun"));
    EXPECT_FALSE(View.Saw("RunEnded"));
}

} // namespace
