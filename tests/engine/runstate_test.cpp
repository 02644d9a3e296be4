// The run's state without windows: its moves, the attempt limit, the failure texts, the
// callbacks that close the port and wake the worker, and the one decision of how a run
// ended when the operator's stop and the final answer race.
#include "runstate.h"
#include "texts.h"
#include "versioncheck.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

struct TCounted : ::testing::Test {
    TRunState Run;
    int Failures = 0, Changes = 0;
    void SetUp() override {
        Run.OnFailure = [this] { ++Failures; };
        Run.OnChange = [this] { ++Changes; };
    }
};

TEST_F(TCounted, SetStateAlwaysMovesAndResetsAttempts) {
    Run.Attempts = 5;
    Run.SetState(stIdentify);
    EXPECT_EQ(Run.GetState(), stIdentify);
    EXPECT_EQ(Run.Attempts, 0);
    EXPECT_EQ(Changes, 1);
    EXPECT_EQ(Failures, 0);
}

TEST_F(TCounted, MoveStateOnlyFromTheStateRead) {
    Run.SetState(stErase1);
    EXPECT_FALSE(Run.MoveState(stIdentify, stLoaderFound));
    EXPECT_EQ(Run.GetState(), stErase1);
    EXPECT_EQ(Changes, 1);
    EXPECT_TRUE(Run.MoveState(stErase1, stErase1Done));
    EXPECT_EQ(Run.GetState(), stErase1Done);
    EXPECT_EQ(Changes, 2);
}

TEST_F(TCounted, FailureKeepsWhereAndWhyAndClosesThePort) {
    const struct {
        TState From;
        const char *Text;
    } cases[] = {
        {stIdentify, texts::NoDevice},        {stSwitchToLoader, texts::NoDevice},
        {stErase1, texts::EraseFailed},       {stErase2, texts::EraseFailed},
        {stSendRecord, texts::ProgramFailed}, {stSendEnd, texts::EndFailed},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.From));
        Run.SetState(c.From);
        const int before = Failures;
        EXPECT_TRUE(Run.MoveState(c.From, stFailed));
        EXPECT_EQ(Failures, before + 1);
        EXPECT_EQ(Run.FailedFrom, c.From);
        EXPECT_EQ(Run.ErrorText, c.Text);
    }
    // A failure set directly keeps the state it left; failing again keeps the text.
    Run.SetState(stSendRecord);
    Run.SetState(stFailed);
    EXPECT_EQ(Run.FailedFrom, stSendRecord);
    Run.SetState(stFailed);
    EXPECT_EQ(Run.ErrorText, texts::ProgramFailed);
}

TEST_F(TCounted, CountAttemptFailsAfterTheLimit) {
    Run.SetState(stSendEnd);
    for (int i = 0; i <= 3; ++i) {
        Run.CountAttempt(3, stSendEnd);
        ASSERT_EQ(Run.GetState(), stSendEnd) << "attempt " << i;
    }
    Run.CountAttempt(3, stSendEnd);
    EXPECT_EQ(Run.GetState(), stFailed);
    EXPECT_EQ(Run.FailedFrom, stSendEnd);
    // A count for a state the run has left fails nothing.
    Run.SetState(stFinish);
    Run.Attempts = 10;
    Run.CountAttempt(3, stSendEnd);
    EXPECT_EQ(Run.GetState(), stFinish);
}

TEST(RunStateThreads, OneOfManyMovesWins) {
    TRunState run;
    run.SetState(stSendRecord);
    std::atomic<int> wins{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&run, &wins, i] {
            if (run.MoveState(stSendRecord, i % 2 ? stRecordAcked : stFailed))
                ++wins;
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(wins, 1);
    EXPECT_NE(run.GetState(), stSendRecord);
}

// Whichever comes first under the lock decides: the final answer (programmed) or a stop
// (stopped); the other changes nothing, and the outcome is taken once.
TEST(RunStateThreads, StopAndTheFinalAnswerDecideOnce) {
    int programmed = 0, stopped = 0;
    for (int round = 0; round < 200; ++round) {
        TRunState run;
        run.BeginRun();
        run.SetState(stFinish);
        std::thread answer([&run] { run.MoveState(stFinish, stDone); });
        std::thread stop([&run] {
            run.EndRun(std::nullopt, stReset, TRunResult::Stopped, TStopCause::Operator);
        });
        answer.join();
        stop.join();
        const std::optional<TRunOutcome> outcome = run.TakeOutcome();
        ASSERT_TRUE(outcome.has_value()) << round;
        EXPECT_FALSE(run.TakeOutcome().has_value()) << "taken once";
        if (outcome->Result == TRunResult::Programmed) {
            ++programmed;
            EXPECT_EQ(outcome->FinalConfirmed, true);
        } else {
            ++stopped;
            EXPECT_EQ(outcome->Result, TRunResult::Stopped);
            EXPECT_EQ(outcome->Step, TRunStep::End);
            EXPECT_EQ(outcome->FinalConfirmed, false) << "sent, never answered";
        }
        EXPECT_FALSE(run.RunBeganAt().has_value()) << "no run under way after its end";
    }
    EXPECT_EQ(programmed + stopped, 200);
}

// A run decides its end once; ends of runs that never began, or a second end, decide
// nothing; the next run begins afresh.
TEST_F(TCounted, OneOutcomePerRun) {
    Run.SetState(stFailed); // no run began
    EXPECT_FALSE(Run.TakeOutcome().has_value());
    Run.BeginRun();
    Run.SetState(stSendRecord);
    Run.RecordIndex = 3;
    Run.SetState(stFailed);
    Run.EndRun(std::nullopt, stReset, TRunResult::Stopped, TStopCause::Operator);
    std::optional<TRunOutcome> outcome = Run.TakeOutcome();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->Result, TRunResult::Failed);
    EXPECT_EQ(outcome->Step, TRunStep::Program);
    EXPECT_EQ(outcome->Record, 3);
    EXPECT_FALSE(Run.TakeOutcome().has_value());

    Run.BeginRun();
    EXPECT_EQ(Run.RecordIndex, -1);
    ASSERT_TRUE(Run.MoveState(stIdentify, stSendEnd));
    ASSERT_TRUE(Run.MoveState(stSendEnd, stFinish));
    ASSERT_TRUE(Run.FinishUnconfirmed());
    outcome = Run.TakeOutcome();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->Result, TRunResult::Programmed);
    EXPECT_EQ(outcome->FinalConfirmed, false);
    EXPECT_FALSE(outcome->Step.has_value());
}

// A unit that waits for the line to fall silent ignores the unit left on the line, which
// answers the version it was left with; a device answering another version was put there
// in its place and begins at once. Where the versions cannot tell the units apart, only
// the silence does.
TEST(RunStateSilence, AnotherVersionThanTheLastUnitLeftBeginsTheNextUnit) {
    constexpr int32_t Image = 210;
    enum class TLast { None, Programmed, SkippedNewer, Failed };
    const struct {
        const char *Name;
        TLast Last;
        std::optional<int32_t> Left; // the version the last unit was left with
        int32_t Answers;             // the device on the line answers this
        bool Begins;
    } cases[] = {
        {"no unit before: silence alone", TLast::None, std::nullopt, 205, false},
        {"programmed, answers the image's version", TLast::Programmed, Image, 210, false},
        {"programmed, another unit answers older", TLast::Programmed, Image, 205, true},
        {"programmed, another unit answers newer", TLast::Programmed, Image, 300, true},
        {"skipped newer, answers its own version", TLast::SkippedNewer, 300, 300, false},
        {"skipped newer, another unit answers the image's", TLast::SkippedNewer, 300, 210, true},
        {"failed: its state is unknown", TLast::Failed, std::nullopt, 205, false},
    };
    const auto reply = [](int32_t Version) {
        return std::vector<uint8_t>{0xFF,
                                    0xFF,
                                    0x00,
                                    0x06,
                                    0x80,
                                    0x00,
                                    static_cast<uint8_t>(Version / 100),
                                    static_cast<uint8_t>(Version / 10 % 10),
                                    static_cast<uint8_t>(Version % 10),
                                    0x00};
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        TRunState run(Image);
        int begun = 0;
        run.OnUnitBegun = [&begun] { ++begun; };
        switch (c.Last) {
        case TLast::None:
            break;
        case TLast::Programmed:
            run.BeginRun();
            ASSERT_TRUE(run.MoveState(stIdentify, stFinish));
            ASSERT_TRUE(run.MoveState(stFinish, stDone));
            break;
        case TLast::SkippedNewer: {
            run.BeginRun();
            const std::vector<uint8_t> newer = reply(300);
            run.CheckVersion(newer.data(), static_cast<int32_t>(newer.size()));
            ASSERT_EQ(run.GetState(), stAskOlder);
            ASSERT_TRUE(run.EndRun(stAskOlder, stReset, TRunResult::SkippedNewer));
            break;
        }
        case TLast::Failed:
            run.BeginRun();
            run.SetState(stFailed);
            break;
        }
        (void)run.TakeOutcome();
        EXPECT_EQ(run.VersionLeftOnLine(), c.Left);
        run.BeginRun(TUnitWait::Silence);
        begun = 0;
        const std::vector<uint8_t> answer = reply(c.Answers);
        run.CheckVersion(answer.data(), static_cast<int32_t>(answer.size()));
        // The loader's handshake never tells one unit from another.
        run.LoaderAnswered(nullptr, 0);
        if (c.Begins) {
            EXPECT_EQ(begun, 1);
            EXPECT_EQ(run.Wait.load(), TUnitWait::None);
            EXPECT_EQ(run.GetState(), StateAfterVersion(c.Answers, Image));
            EXPECT_TRUE(run.RunBeganAt().has_value());
        } else {
            EXPECT_EQ(begun, 0);
            EXPECT_EQ(run.Wait.load(), TUnitWait::Silence);
            EXPECT_EQ(run.GetState(), stIdentify);
            EXPECT_FALSE(run.RunBeganAt().has_value());
        }
    }
}

} // namespace
