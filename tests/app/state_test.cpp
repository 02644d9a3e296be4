// The programming state's operations: SetState clears the attempts, names what failed
// and closes the port; CountAttempt fails a state after its limit. The worker is
// stopped first so that only the test moves the state.
#include "URoot.h"
#include "gui_support.h"
#include "pty_pair.h"

#include <gtest/gtest.h>

namespace {

const std::string NoDevice = "Nie wykryto urządzenia";

class ProgrammingState : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(guitest::StartProgram());
        ASSERT_TRUE(guitest::WaitForReset());
        MyThr->StopFlag = true;
        delete MyThr;
        MyThr = nullptr;
    }
    void TearDown() override {
        guitest::EndProgram();
        Pty = {};
    }
    // A pseudo-terminal the port can open, as a device line would be.
    bool OpenPort() {
        if (!Pty.Open())
            return false;
        DataMod->Comm.SetDeviceName(Pty.SlavePath);
        return DataMod->Comm.Open();
    }
    testsupport::PtyPair Pty;
};

TEST_F(ProgrammingState, SetStateClearsAttemptsAndPublishesTheState) {
    Form1->Attempts = 7;
    Form1->SetState(stSelectPort);
    EXPECT_EQ(Form1->GetState(), stSelectPort);
    EXPECT_EQ(Form1->Attempts, 0);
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
        {stReset, program},      {stDipSwitch, program},
        {stSelectPort, program}, {stIdentify, NoDevice},
        {stAskOlder, NoDevice},  {stSameVersion, NoDevice},
        {stAskNewer, NoDevice},  {stWrongDevice, program},
        {8, NoDevice},           {stSwitchToLoader, NoDevice},
        {10, program},           {stLoaderFound, erase},
        {stErase1, erase},       {stErase2, erase},
        {stStart, program},      {stSendRecord, program},
        {stSendEnd, end},        {stFinish, end},
        {stDone, program},       {stFailed, "earlier"},
        {stHalted, "earlier"},
    };
    for (const auto &c : cases) {
        Form1->ErrorText = "earlier";
        Form1->State = c.From;
        Form1->SetState(stFailed);
        EXPECT_EQ(Form1->GetState(), stFailed);
        EXPECT_EQ(Form1->ErrorText, c.Text) << int(c.From);
    }
}

TEST_F(ProgrammingState, FailureClosesThePortFromAnyState) {
    for (TState from : {stIdentify, stWrongDevice, stSendRecord}) {
        ASSERT_TRUE(OpenPort()) << DataMod->Comm.LastError();
        Form1->SetState(from);
        EXPECT_TRUE(DataMod->Comm.Connected());
        Form1->SetState(stFailed);
        EXPECT_FALSE(DataMod->Comm.Connected()) << int(from);
        Pty = {};
    }
    // Other changes of state leave the port alone.
    ASSERT_TRUE(OpenPort());
    Form1->SetState(stReset);
    EXPECT_TRUE(DataMod->Comm.Connected());
}

TEST_F(ProgrammingState, LimitLSendsAtMostLPlusTwoTimes) {
    for (int32_t limit : {0, 3, 10}) {
        Form1->ErrorText.clear();
        Form1->SetState(stIdentify);
        int sends = 0;
        while (Form1->GetState() == stIdentify && sends < 100) {
            ++sends; // the command goes out, then it is counted
            Form1->CountAttempt(limit);
        }
        EXPECT_EQ(sends, limit + 2) << limit;
        EXPECT_EQ(Form1->GetState(), stFailed);
        EXPECT_EQ(Form1->ErrorText, NoDevice);
        // The failing count still adds itself to the fresh state's count.
        EXPECT_EQ(Form1->Attempts, 1);
    }
}

TEST_F(ProgrammingState, AnAnswerInBetweenStartsTheCountAgain) {
    Form1->SetState(stSendRecord);
    for (int i = 0; i < 10; ++i)
        Form1->CountAttempt(10);
    Form1->SetState(stRecordAcked); // the record was answered
    Form1->SetState(stSendRecord);
    for (int i = 0; i < 11; ++i)
        Form1->CountAttempt(10);
    EXPECT_EQ(Form1->GetState(), stSendRecord);
    Form1->CountAttempt(10);
    EXPECT_EQ(Form1->GetState(), stFailed);
}

} // namespace
