// The worker thread MyThr: wakes every PassDelay milliseconds, reads the programming
// state once and does that state's work: sends the state's command, paces repeats by
// the tick count, counts unanswered sends and moves on where no answer is needed.
// Window work is handed over to the user-interface thread and waited for.
#include "URoot.h"

#include "ULog.h"
#include "handover.h"
#include "ticks.h"

#include <chrono>
#include <exception>

namespace {

// Longest pause per pass, milliseconds: records are looked at every 20 ms,
// identification and the end command go out once per 100 ms pass, and a finished run
// idles at 200 ms. A change of state ends the pause early.
constexpr uint32_t RecordPass = 20;
constexpr uint32_t CommandPass = 100;
constexpr uint32_t IdlePass = 200;

// Least time between two sends of one paced command (tick count milliseconds).
constexpr uint32_t EraseSpacing = 20000; // a clearing phase takes the loader seconds
constexpr uint32_t RecordSpacing = 100;

// Sends of one state's command that may go unanswered before the next fails the run:
// a limit L allows L + 2 sends (CountAttempt).
constexpr int32_t IdentifyLimit = 10;
constexpr int32_t EraseLimit = 3;
constexpr int32_t RecordLimit = 10;
constexpr int32_t EndLimit = 10;

void LogPassFailure(const char *What) {
    try {
        AddLogLine(std::string("worker: ") + What);
    } catch (...) {
        // the log itself failed: nothing is left to tell
    }
}

int32_t RecordCount() {
    return static_cast<int32_t>(RecordList.size());
}

} // namespace

TMyThr::TMyThr() : Thread([this] { Execute(); }) {}

TMyThr::~TMyThr() {
    StopFlag = true;
    Wake();
    if (platform::IsUiThread())
        platform::WaitServingHandovers([this] { return Finished(); });
    if (Thread.joinable())
        Thread.join();
}

void TMyThr::Wake() {
    {
        std::lock_guard hold(WakeLock);
        WakeRequested = true;
    }
    WakeSignal.notify_one();
}

void TMyThr::PauseBetweenPasses() {
    std::unique_lock hold(WakeLock);
    if (!NextPassAtOnce)
        WakeSignal.wait_for(hold, std::chrono::milliseconds(PassDelay),
                            [this] { return WakeRequested || StopFlag.load(); });
    WakeRequested = false;
    NextPassAtOnce = false;
}

// The first send of a paced step is due at once; later ones when Spacing milliseconds of
// the tick count have passed, by the unsigned difference, which stays right across the
// counter's wrap-around. Passes that come early (woken) therefore never hasten a repeat.
bool TMyThr::SendDue(uint32_t Spacing) const {
    return !SentYet || platform::GetTickCount() - LastSend >= Spacing;
}

void TMyThr::NoteSend() {
    LastSend = platform::GetTickCount();
    SentYet = true;
}

void TMyThr::ForgetSend() {
    LastSend = 0;
    SentYet = false;
}

// The awaited replies are forgotten before the run enters a step whose command is not yet
// sent: a repeated command is answered once per send, and the answers that come after
// the first one must not count for the next step (a record skipped, or success shown
// without the end command).
void TMyThr::Advance(TState From, TState To) {
    DataMod->ForgetAwaited();
    Form1->MoveState(From, To);
}

void TMyThr::Execute() {
    // StopFlag starts false in the constructor rather than here: a stop requested
    // before the thread's first instruction must not be lost.
    PassDelay = RecordPass;
    do {
        PauseBetweenPasses();
        try {
            // A state moved on during the pass (by the pass itself, an answer or the
            // operator) is acted on at once: the line, not the pause, sets the pace.
            const TState state = Form1->GetState();
            Pass(state);
            if (Form1->GetState() != state)
                NextPassAtOnce = true;
        } catch (const std::exception &e) {
            // The commands turn their own failures into results; anything else must not
            // end the thread (and with it the program): the pass is given up and the
            // cause goes to the log.
            LogPassFailure(e.what());
        } catch (...) {
            LogPassFailure("unknown exception");
        }
    } while (!StopFlag);
    Ended = true;
}

// The pass acts on the state it read at its start. It moves the state on only from that
// value (TForm1::MoveState): an answer, the operator's Stop or Next, that changed the
// state while the pass ran wins over the pass's own step.
void TMyThr::Pass(TState State) {
    switch (State) {
    case stReset:
        platform::RunOnUiThread([] { Form1->ResetView(); });
        Form1->MoveState(stReset, stDipSwitch);
        break;
    case stIdentify:
        PassDelay = CommandPass;
        DataMod->IdentifyDevice();
        Form1->CountAttempt(IdentifyLimit, stIdentify);
        break;
    case stSwitchToLoader:
        // Repeats at the pace identification left, without a limit: the operator's Stop
        // ends a device that never comes up in its loader.
        DataMod->SwitchToLoader();
        break;
    case stLoaderFound:
        ForgetSend();
        platform::RunOnUiThread([] { Form1->ShowErasing(); });
        Advance(stLoaderFound, stErase1);
        break;
    case stErase1:
    case stErase2:
        if (SendDue(EraseSpacing)) {
            DataMod->EraseMemory(State == stErase1 ? 1 : 2);
            Form1->CountAttempt(EraseLimit, State);
            NoteSend();
        }
        break;
    case stErase1Done:
        ForgetSend();
        Advance(stErase1Done, stErase2);
        break;
    case stEraseDone:
        platform::RunOnUiThread([] { Form1->ShowProgramming(); });
        Form1->MoveState(stEraseDone, stStart);
        break;
    case stStart:
        // No answer is awaited: the first record follows on the next pass.
        DataMod->StartProgramming();
        Form1->MoveState(stStart, stFirstRecord);
        break;
    case stFirstRecord:
        Form1->RecordIndex = 0;
        ForgetSend();
        Advance(stFirstRecord, stSendRecord);
        PassDelay = RecordPass;
        break;
    case stSendRecord: {
        const int32_t index = Form1->RecordIndex;
        if (index >= RecordCount()) {
            PassDelay = RecordPass;
            Advance(stSendRecord, stSendEnd);
        } else if (SendDue(RecordSpacing)) {
            DataMod->SendRecord(index);
            Form1->CountAttempt(RecordLimit, stSendRecord);
            NoteSend();
        }
        break;
    }
    case stRecordAcked:
        Form1->RecordIndex = Form1->RecordIndex + 1;
        Form1->Attempts = 0;
        ForgetSend();
        Advance(stRecordAcked, stSendRecord);
        break;
    case stSendEnd:
        PassDelay = CommandPass;
        DataMod->SendEnd();
        Form1->CountAttempt(EndLimit, stSendEnd);
        break;
    case stFinish:
        DataMod->SendFinish();
        Form1->LogRunSummary(TRunEnd::Programmed, stFinish);
        platform::RunOnUiThread([] { Form1->ShowSuccess(); });
        Form1->MoveState(stFinish, stDone);
        PassDelay = IdlePass;
        break;
    default:
        break; // the operator, the timer or the device moves these states on
    }
}
