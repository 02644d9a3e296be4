// The run's state without windows: its moves, the attempt limit, the failure texts, the
// callbacks that close the port and wake the worker, and the one decision of how a run
// ended when the operator's stop and the final answer race.
#include "runstate.h"
#include "texts.h"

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

} // namespace
