// The programming state's operations on a programmer: SetState clears the attempts and
// names what failed, a failure closes the port, CountAttempt fails a state after its
// limit. The worker is stopped first so that only the test moves the state.
#include "engine_fixture.h"
#include "pty_pair.h"

namespace {

const std::string NoDevice = "Nie wykryto urządzenia";

class ProgrammingState : public enginetest::TEngineTest {
protected:
    void SetUp() override {
        TEngineTest::SetUp();
        Make();
        StopWorker();
    }
    void TearDown() override {
        TEngineTest::TearDown();
        Pty = {};
    }
    // A pseudo-terminal the port can open, as a device line would be.
    bool OpenPort() {
        if (!Pty.Open())
            return false;
        Probe().Comm().SetDeviceName(Pty.SlavePath);
        return Probe().Comm().Open();
    }
    TRunState &Run() { return Probe().Run(); }
    testsupport::PtyPair Pty;
};

TEST_F(ProgrammingState, SetStateClearsAttemptsAndPublishesTheState) {
    Run().Attempts = 7;
    Probe().SetState(stSelectPort);
    EXPECT_EQ(Programmer->GetState(), stSelectPort);
    EXPECT_EQ(Run().Attempts, 0);
}

// Every failure names what failed, by the state it left: an earlier run's text never
// shows. A failure while already failed keeps the text being shown.
TEST_F(ProgrammingState, FailureTextNamesTheStepThatFailed) {
    const std::string erase = "Błąd czyszczenia pamięci urządzenia";
    const std::string program = "Błąd programowania urządzenia";
    const std::string end = "Błąd zakończenia programowania";
    const struct {
        uint8_t From;
        std::string Text;
    } cases[] = {
        {stReset, program},
        {stDipSwitch, program},
        {stSelectPort, program},
        {stIdentify, NoDevice},
        {stAskOlder, NoDevice},
        {stSameVersion, NoDevice},
        {stAskNewer, NoDevice},
        {stWrongDevice, program},
        {8, NoDevice},
        {stSwitchToLoader, NoDevice},
        {10, program},
        {stLoaderFound, erase},
        {stErase1, erase},
        {stErase2, erase},
        {16, erase},
        {stStart, program},
        {stSendRecord, program},
        {stSendEnd, end},
        {stFinish, end},
        {stDone, program},
        {stFailed, "earlier"},
        {stHalted, "earlier"},
    };
    for (const auto &c : cases) {
        Run().ErrorText = "earlier";
        Run().State = c.From;
        Probe().SetState(stFailed);
        EXPECT_EQ(Programmer->GetState(), stFailed);
        EXPECT_EQ(Run().ErrorText, c.Text) << int(c.From);
    }
}

TEST_F(ProgrammingState, FailureClosesThePortFromAnyState) {
    for (TState from : {stIdentify, stWrongDevice, stSendRecord}) {
        ASSERT_TRUE(OpenPort()) << Probe().Comm().LastError();
        Probe().SetState(from);
        EXPECT_TRUE(Probe().Comm().Connected());
        Probe().SetState(stFailed);
        EXPECT_FALSE(Probe().Comm().Connected()) << int(from);
        Pty = {};
    }
    // Other changes of state leave the port alone.
    ASSERT_TRUE(OpenPort());
    Probe().SetState(stReset);
    EXPECT_TRUE(Probe().Comm().Connected());
}

TEST_F(ProgrammingState, LimitLSendsAtMostLPlusTwoTimes) {
    for (int32_t limit : {0, 3, 10}) {
        Run().ErrorText.clear();
        Probe().SetState(stIdentify);
        int sends = 0;
        while (Programmer->GetState() == stIdentify && sends < 100) {
            ++sends; // the command goes out, then it is counted
            Run().CountAttempt(limit);
        }
        EXPECT_EQ(sends, limit + 2) << limit;
        EXPECT_EQ(Programmer->GetState(), stFailed);
        EXPECT_EQ(Run().ErrorText, NoDevice);
        // The failing count still adds itself to the fresh state's count.
        EXPECT_EQ(Run().Attempts, 1);
    }
}

TEST_F(ProgrammingState, AnAnswerInBetweenStartsTheCountAgain) {
    Probe().SetState(stSendRecord);
    for (int i = 0; i < 10; ++i)
        Run().CountAttempt(10);
    Probe().SetState(stRecordAcked); // the record was answered
    Probe().SetState(stSendRecord);
    for (int i = 0; i < 11; ++i)
        Run().CountAttempt(10);
    EXPECT_EQ(Programmer->GetState(), stSendRecord);
    Run().CountAttempt(10);
    EXPECT_EQ(Programmer->GetState(), stFailed);
}

} // namespace
