// The engine's steps that the front end triggers, and the receive path's entry points for
// the identification replies (the version check and the loader's handshake answer).
#include "engine.h"

#include "UDataMod.h"
#include "handover.h"
#include "port_hint.h"
#include "texts.h"
#include "transitions.h"
#include "versioncheck.h"
#include "worker.h"

int32_t DeviceVersion = 0;

namespace {

TRunStep RunStepOf(TState State) {
    if (State >= stStart && State <= stRecordAcked)
        return TRunStep::Program;
    if (State >= stLoaderFound && State < stStart)
        return TRunStep::Erase;
    if (State >= stSendEnd && State <= stFinish)
        return TRunStep::End;
    return TRunStep::Identify;
}

} // namespace

TEngine::TEngine(TRunView &V) : View(V) {
    RunState.OnFailure = [this] { ClosePort(); };
    // A state set on the user-interface thread (by an answer, the operator or the timer)
    // is acted on by the worker at once instead of after the rest of its pause. The
    // worker's own moves need no wake: it runs its next pass at once after any change.
    RunState.OnChange = [this] {
        if (!platform::IsUiThread())
            return;
        if (TMyThr *worker = Worker.load())
            worker->Wake();
    };
}

void TEngine::ClosePort() {
    if (TDataMod *data = Data.load())
        data->Comm.Close();
}

TState TEngine::GetState() {
    return RunState.GetState();
}

void TEngine::SetState(TState Value) {
    RunState.SetState(Value);
}

bool TEngine::MoveState(TState From, TState To) {
    return RunState.MoveState(From, To);
}

void TEngine::CheckVersion(const uint8_t *Reply, int32_t Count) {
    // A reply too short to hold the version bytes is ignored rather than read beyond.
    const std::optional<TDeviceVersion> device = ReadVersionReply(Reply, Count);
    if (!device)
        return;
    DeviceVersion = device->Number;
    DeviceVersionText = device->Text;
    // Only from identification: the worker may have failed it in the meantime.
    MoveState(stIdentify, StateAfterVersion(DeviceVersion, ImageVersion));
}

void TEngine::LoaderAnswered(const uint8_t *, int32_t) {
    // Only from the states that await the handshake: a failure that the worker set
    // meanwhile stands.
    if (!MoveState(stIdentify, *StateAfterLoaderReply(stIdentify)))
        MoveState(stSwitchToLoader, *StateAfterLoaderReply(stSwitchToLoader));
}

void TEngine::Tick() {
    const TState state = GetState(); // the tick acts on the state it read here
    switch (state) {
    case stAskOlder:
    case stAskNewer:
        if (View.Ask(VersionQuestion(state, FirmwareVersionText, DeviceVersionText))) {
            SetState(stSwitchToLoader);
        } else {
            View.ShowDeclined();
            LogRunSummary(TRunEnd::Stopped, state);
            SetState(stReset);
        }
        break;
    case stSameVersion:
        SetState(stSwitchToLoader);
        break;
    case stWrongDevice:
        ClosePort();
        LogRunSummary(TRunEnd::Stopped, state);
        SetState(stReset);
        // The worker resets the view while the notice is open.
        View.Notify(WrongDeviceMessage(DeviceVersion));
        break;
    case stFailed:
        LogRunSummary(TRunEnd::Failed, static_cast<TState>(RunState.FailedFrom.load()));
        View.ShowFailure(RunState.ErrorText);
        SetState(stHalted);
        break;
    default:
        break;
    }
}

bool TEngine::OpenPort(const std::string &Name) {
    TDataMod &data = *Data.load();
    data.Comm.SetDeviceName(Name);
    if (!data.Comm.Open()) {
        // The log keeps why this port failed (in use, no permission, no such port) and
        // what to do about it.
        const std::string hint = platform::OpenFailureHint(Name, data.Comm.LastErrorCode());
        OpenFailure =
            "Port " + Name + ": " + data.Comm.LastError() + (hint.empty() ? "" : "; " + hint);
        View.Log(OpenFailure);
        return false;
    }
    // A pseudo-terminal has no modem lines and refuses both; the device does not need
    // them, a cable-powered level converter does.
    (void)data.Comm.SetDTR(true);
    (void)data.Comm.SetRTS(true);
    OpenFailure.clear();
    data.BeginRun();
    SetState(stIdentify);
    return true;
}

bool TEngine::Stop(bool Confirm) {
    const TState state = GetState();
    const bool running = state >= stIdentify && state <= stFinish;
    if (running && Confirm && !View.Ask(texts::StopQuestion))
        return false;
    ClosePort();
    // The state read before the question: the run may have moved on while it was open.
    if (running)
        LogRunSummary(TRunEnd::Stopped, state);
    SetState(stReset);
    return true;
}

void TEngine::LogRunSummary(TRunEnd End, TState At) {
    TDataMod *data = Data.load();
    if (data == nullptr)
        return;
    TRunFigures figures = data->RunTraffic();
    figures.End = End;
    figures.Step = RunStepOf(At);
    figures.Record = figures.Step == TRunStep::Program ? RunState.RecordIndex.load() : -1;
    View.Log(RunSummaryLine(figures));
}
