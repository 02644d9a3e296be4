// The run's state without windows: its moves, the attempt limit, the failure texts and
// the callbacks that close the port and wake the worker.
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

} // namespace
