// The worker's passes: one per wake or PassDelay milliseconds, each acting on the state
// it read at its start.
#include "worker.h"

#include "UDataMod.h"
#include "handover.h"
#include "protocol.h"
#include "runview.h"
#include "ticks.h"
#include "trace.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>

namespace {

// Longest pause per pass, milliseconds: records are looked at every 20 ms,
// identification and the end command go out once per 100 ms pass, and a finished run
// idles at 200 ms. A change of state ends the pause early.
constexpr uint32_t RecordPass = 20;
constexpr uint32_t CommandPass = 100;
constexpr uint32_t IdlePass = 200;

// Least time between two sends of a clearing phase (tick count milliseconds): a clearing
// takes the loader seconds. Records are repeated by the run's pace (TRepeatPacer).
constexpr uint32_t EraseSpacing = 20000;

// Sends of one state's command that may go unanswered before the next fails the run:
// a limit L allows L + 2 sends (CountAttempt).
constexpr int32_t IdentifyLimit = 10;
constexpr int32_t EraseLimit = 3;
constexpr int32_t RecordLimit = 10;
constexpr int32_t EndLimit = 10;

// Nothing tells when the loader is ready after the start command, which it does not
// answer: the first record follows one command pass later, as the loader has always had.
constexpr uint32_t AfterStartCommand = CommandPass;
// Before a record whose acknowledgement reads like the previous record's, the line must
// have been quiet this long, so that a late answer to the previous record has come (and
// is dropped) before the record goes out.
constexpr uint32_t QuietBeforeTwinRecord = CommandPass;

} // namespace

TMyThr::TMyThr(TRunState &R, TDataMod &D, const std::vector<TLDane> &L, TRunView &V)
    : Run(R), Data(D), Records(L), View(V), RunSeen(R.RunNumber()), Thread([this] { Execute(); }) {}

int32_t TMyThr::RecordCount() const {
    return static_cast<int32_t>(Records.size());
}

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
    if (HoldAfterCommand > 0) {
        WakeSignal.wait_for(hold, std::chrono::milliseconds(HoldAfterCommand),
                            [this] { return StopFlag.load(); });
        HoldAfterCommand = 0;
    }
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
    Data.ForgetAwaited();
    Run.MoveState(From, To);
}

bool TMyThr::WaitForQuietLine(TState State) {
    while (true) {
        const uint64_t before = Data.BytesReceived();
        {
            std::unique_lock hold(WakeLock);
            WakeSignal.wait_for(hold, std::chrono::milliseconds(QuietBeforeTwinRecord),
                                [this] { return StopFlag.load(); });
        }
        if (StopFlag || Run.GetState() != State)
            return false;
        if (Data.BytesReceived() == before)
            return true;
        // A pass that heard the line counts as a send of the record would: a line that
        // never falls quiet fails the record's step at the record's limit.
        Run.CountAttempt(RecordLimit, State);
        if (Run.GetState() != State)
            return false;
    }
}

void TMyThr::ShowFinished() {
    FinishSends = 0;
    std::optional<TRunOutcome> outcome = Run.TakeOutcome();
    if (outcome)
        outcome = Data.CompleteOutcome(std::move(*outcome), static_cast<uint32_t>(RecordCount()));
    platform::RunOnUiThread([&] {
        View.ShowSuccess();
        if (outcome)
            View.RunEnded(*outcome);
    });
}

void TMyThr::StartRunAfresh() {
    FinishSends = 0;
    RecordSends = 0;
    Pacer = {}; // each run learns its device's pace
    (void)Data.TakeHandshakeRoundTrip();
    ForgetSend();
}

void TMyThr::SendRecord(int32_t Index) {
    Data.SendRecord(Records[static_cast<size_t>(Index)], Index);
    Run.CountAttempt(RecordLimit, stSendRecord);
    NoteSend();
    ++RecordSends;
}

void TMyThr::LogPassFailure(const char *What) {
    try {
        View.Log(std::string("worker: ") + What);
    } catch (...) {
        // The log itself failed: only the trace is left to tell.
        platform::Trace("worker", What);
    }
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
            const TState state = Run.GetState();
            if (const uint32_t run = Run.RunNumber(); run != RunSeen) {
                RunSeen = run;
                StartRunAfresh();
            }
            Pass(state);
            if (Run.GetState() != state)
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
// value (TRunState::MoveState): an answer, the operator's Stop or Next, that changed the
// state while the pass ran wins over the pass's own step.
void TMyThr::Pass(TState State) {
    switch (State) {
    case stReset:
        Run.RecordIndex = -1;
        StartRunAfresh();
        platform::RunOnUiThread([this] { View.ResetView(); });
        Run.MoveState(stReset, stDipSwitch);
        break;
    case stIdentify:
        PassDelay = CommandPass;
        Data.IdentifyDevice();
        Run.CountAttempt(IdentifyLimit, stIdentify);
        break;
    case stSwitchToLoader:
        // Repeats at the pace identification left, without a limit: the operator's Stop
        // ends a device that never comes up in its loader.
        Data.SwitchToLoader();
        break;
    case stLoaderFound:
        // The loader's answer to the handshake is the run's first sample of the device's
        // pace: the first record's repeat is then as prompt as the device, not the
        // ceiling's second.
        if (const std::optional<uint32_t> roundTrip = Data.TakeHandshakeRoundTrip())
            Pacer.Sample(*roundTrip);
        ForgetSend();
        platform::RunOnUiThread([this] { View.ShowErasing(); });
        Advance(stLoaderFound, stErase1);
        break;
    case stErase1:
    case stErase2:
        if (SendDue(EraseSpacing)) {
            Data.EraseMemory(State == stErase1 ? 1 : 2);
            Run.CountAttempt(EraseLimit, State);
            NoteSend();
        }
        break;
    case stErase1Done:
        ForgetSend();
        Advance(stErase1Done, stErase2);
        break;
    case stEraseDone:
        platform::RunOnUiThread([this] { View.ShowProgramming(); });
        Run.MoveState(stEraseDone, stStart);
        break;
    case stStart:
        // No answer is awaited: the first record follows a pass later.
        Data.StartProgramming();
        HoldAfterCommand = AfterStartCommand;
        Run.MoveState(stStart, stFirstRecord);
        break;
    case stFirstRecord:
        Run.RecordIndex = 0;
        RecordSends = 0;
        ForgetSend();
        Advance(stFirstRecord, stSendRecord);
        PassDelay = RecordPass;
        break;
    case stSendRecord: {
        const int32_t index = Run.RecordIndex;
        if (index < 0) {
            // No record was selected (the state was set from outside a run): the run
            // fails rather than skip records and end as if programmed.
            Run.MoveState(stSendRecord, stFailed);
        } else if (index >= RecordCount()) {
            PassDelay = RecordPass;
            Advance(stSendRecord, stSendEnd);
        } else if (!SentYet && index > 0 &&
                   wire::RecordAckCollides(Records[index - 1].Key, Records[index].Key)) {
            // The answer to this record reads like the previous record's, so a late answer
            // to that one would pass for it: the line is let go quiet and what came is
            // dropped before the record goes out.
            if (WaitForQuietLine(stSendRecord)) {
                Data.DiscardReceived();
                SendRecord(index);
            }
        } else if (SendDue(Pacer.RepeatAfterMs())) {
            const bool repeat = SentYet;
            SendRecord(index);
            if (repeat)
                Pacer.BackOff();
        }
        break;
    }
    case stRecordAcked:
        // Only a record sent once tells the device's pace: the answer to a repeated one
        // may be the earlier send's.
        if (RecordSends == 1) {
            const auto roundTrip =
                static_cast<int32_t>(Data.RecordAnsweredAt() - LastSend); // across the wrap
            Pacer.Sample(static_cast<uint32_t>(std::max(roundTrip, 0)));
        }
        RecordSends = 0;
        Run.RecordIndex = Run.RecordIndex + 1;
        Run.Attempts = 0;
        ForgetSend();
        Advance(stRecordAcked, stSendRecord);
        break;
    case stSendEnd:
        PassDelay = CommandPass;
        Data.SendEnd();
        Run.CountAttempt(EndLimit, stSendEnd);
        break;
    case stFinish:
        // Repeated at the end command's pace until its answer moves the run to stDone.
        // Once the end command's limit is spent unanswered, the run still succeeded.
        PassDelay = CommandPass;
        if (FinishSends > EndLimit + 1) {
            if (Run.FinishUnconfirmed()) {
                ShowFinished();
                PassDelay = IdlePass;
            }
            break;
        }
        Data.SendFinish();
        ++FinishSends;
        break;
    case stDone:
        // The final command's answer ended the run: success is shown once.
        if (FinishSends > 0) {
            ShowFinished();
            PassDelay = IdlePass;
        }
        break;
    default:
        break; // the operator, the timer or the device moves these states on
    }
}
