// The run's state: its changes, the attempt count, the failure texts, the identification
// replies and the one decision of how a run ended.
#include "runstate.h"

#include "texts.h"
#include "transitions.h"
#include "versioncheck.h"

namespace {

// The states an answer to identification leads to: a device answering ends a unit's wait.
bool AnswersIdentification(TState To) {
    return To == stAskOlder || To == stSameVersion || To == stAskNewer || To == stWrongDevice ||
           To == stLoaderFound;
}

} // namespace

TRunState::TRunState(int32_t Image) : ImageVersion(Image) {}

TState TRunState::GetState() const {
    return static_cast<TState>(State.load(std::memory_order_acquire));
}

// Every failure names what failed, by the step it failed in. The states in which
// nothing is counted fail only by a direct change, and read as a programming failure.
const char *TRunState::FailureText(uint8_t From) {
    if (From == stFailed || From == stHalted)
        return nullptr; // already failed: the text shown stays
    switch (StepOf(From).value_or(TRunStep::Program)) {
    case TRunStep::Identify:
        return texts::NoDevice;
    case TRunStep::Erase:
        return texts::EraseFailed;
    case TRunStep::End:
        return texts::EndFailed;
    case TRunStep::Program:
        break;
    }
    return texts::ProgramFailed;
}

void TRunState::DecideLocked(const TEnd &End, uint8_t Left) {
    TRunOutcome outcome;
    outcome.Result = End.Result;
    outcome.StoppedBy = End.Cause;
    outcome.EndedAt = std::chrono::steady_clock::now();
    outcome.DeviceVersion = RunVersion;
    if (End.Result == TRunResult::Failed || End.Result == TRunResult::Stopped) {
        outcome.Step = StepOf(Left);
        if (outcome.Step == TRunStep::Program)
            outcome.Record = RecordIndex.load();
    }
    // The final command went out once the run reached stFinish: answered or not.
    outcome.FinalConfirmed = End.FinalConfirmed;
    if (!outcome.FinalConfirmed && Left == stFinish)
        outcome.FinalConfirmed = false;
    Decided = std::move(outcome);
    RunUnderWay = false;
    // What the unit answers from now on: a programmed unit runs the image; a skipped one
    // runs what it answered; a failed or stopped one may be anywhere in its loader.
    switch (End.Result) {
    case TRunResult::Programmed:
        LeftOnLine = ImageVersion;
        break;
    case TRunResult::SkippedSame:
    case TRunResult::SkippedNewer:
    case TRunResult::WrongDevice:
        LeftOnLine = RunVersion ? std::optional(LastDeviceVersion) : std::nullopt;
        break;
    case TRunResult::Failed:
    case TRunResult::Stopped:
        LeftOnLine.reset();
        break;
    }
}

bool TRunState::Change(std::optional<TState> From, TState To, const TEnd *End) {
    bool unitBegun = false;
    {
        std::lock_guard<std::mutex> hold(StateLock);
        const uint8_t now = State.load(std::memory_order_acquire);
        if (From && now != *From)
            return false;
        if (now == stIdentify && Wait.load() == TUnitWait::Device && AnswersIdentification(To)) {
            Wait = TUnitWait::None;
            RunUnderWay = true;
            BeganAt = std::chrono::steady_clock::now();
            unitBegun = true;
        }
        if (To == stFailed) {
            FailedFrom = now;
            if (const char *text = FailureText(now))
                ErrorText = text;
        }
        if (RunUnderWay) {
            if (End)
                DecideLocked(*End, now);
            else if (To == stFailed)
                DecideLocked({TRunResult::Failed, TStopCause::None, std::nullopt}, now);
            else if (now == stFinish && To == stDone)
                DecideLocked({TRunResult::Programmed, TStopCause::None, true}, now);
        }
        if (To == stReset)
            Wait = TUnitWait::None; // a new run: no unit is awaited any more
        State.store(To, std::memory_order_release);
        Attempts = 0;
    }
    if (unitBegun && OnUnitBegun)
        OnUnitBegun();
    if (To == stFailed && OnFailure)
        OnFailure();
    if (OnChange)
        OnChange();
    return true;
}

void TRunState::SetState(TState Value) {
    Change(std::nullopt, Value);
}

bool TRunState::MoveState(TState From, TState To) {
    return Change(From, To);
}

void TRunState::CountAttempt(int32_t Limit) {
    CountAttempt(Limit, GetState());
}

void TRunState::CountAttempt(int32_t Limit, TState Counted) {
    // A unit awaited: identification goes on until a device answers.
    if (Wait.load() != TUnitWait::None)
        return;
    if (Attempts > Limit)
        MoveState(Counted, stFailed);
    ++Attempts;
}

void TRunState::CheckVersion(const uint8_t *Reply, int32_t Count) {
    // A reply too short to hold the version bytes is ignored rather than read beyond.
    const std::optional<TDeviceVersion> device = ReadVersionReply(Reply, Count);
    if (!device)
        return;
    if (Wait.load() == TUnitWait::Silence) {
        // The unit left on the line answers the version it was left with; a device that
        // answers another one was put on the line in its place (a quick swap, before the
        // line could fall silent): it is the next unit.
        const int32_t left = SilenceUnless.load();
        if (left == NoVersion || device->Number == left)
            return;
        Wait = TUnitWait::Device;
    }
    {
        std::lock_guard<std::mutex> hold(StateLock);
        LastDeviceVersion = device->Number;
        LastDeviceVersionText = device->Text;
        RunVersion = device->Text;
    }
    // Only from identification: the worker may have failed it in the meantime.
    MoveState(stIdentify, StateAfterVersion(device->Number, ImageVersion));
}

void TRunState::LoaderAnswered(const uint8_t *, int32_t) {
    if (Wait.load() == TUnitWait::Silence)
        return;
    // Only from the states that await the handshake: a failure that the worker set
    // meanwhile stands.
    if (!MoveState(stIdentify, *StateAfterLoaderReply(stIdentify)))
        MoveState(stSwitchToLoader, *StateAfterLoaderReply(stSwitchToLoader));
}

void TRunState::BeginRun(TUnitWait UnitWait) {
    {
        std::lock_guard<std::mutex> hold(StateLock);
        ++Runs;
        RecordIndex = -1;
        RunVersion.reset();
        Wait = UnitWait;
        SilenceUnless = UnitWait == TUnitWait::Silence && LeftOnLine ? *LeftOnLine : NoVersion;
        RunUnderWay = UnitWait == TUnitWait::None;
        BeganAt = std::chrono::steady_clock::now();
        State.store(stIdentify, std::memory_order_release);
        Attempts = 0;
    }
    if (OnChange)
        OnChange();
}

bool TRunState::EndRun(std::optional<TState> From, TState To, TRunResult Result, TStopCause Cause) {
    const TEnd end{Result, Cause, std::nullopt};
    return Change(From, To, &end);
}

bool TRunState::FinishUnconfirmed() {
    const TEnd end{TRunResult::Programmed, TStopCause::None, false};
    return Change(stFinish, stDone, &end);
}

std::optional<TRunOutcome> TRunState::TakeOutcome() {
    std::lock_guard<std::mutex> hold(StateLock);
    std::optional<TRunOutcome> taken = std::move(Decided);
    Decided.reset();
    return taken;
}

std::optional<std::chrono::steady_clock::time_point> TRunState::RunBeganAt() const {
    std::lock_guard<std::mutex> hold(StateLock);
    if (!RunUnderWay)
        return std::nullopt;
    return BeganAt;
}

int32_t TRunState::DeviceVersion() const {
    std::lock_guard<std::mutex> hold(StateLock);
    return LastDeviceVersion;
}

std::string TRunState::DeviceVersionText() const {
    std::lock_guard<std::mutex> hold(StateLock);
    return LastDeviceVersionText;
}

std::optional<int32_t> TRunState::VersionLeftOnLine() const {
    std::lock_guard<std::mutex> hold(StateLock);
    return LeftOnLine;
}

std::optional<std::string> TRunState::VersionOfRun() const {
    std::lock_guard<std::mutex> hold(StateLock);
    return RunVersion;
}
