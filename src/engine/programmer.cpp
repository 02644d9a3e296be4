// The programmer's own movers (Next, Stop, the timer), the receive path's entry points
// for the identification replies, and the order in which the run's parts start and stop.
#include "programmer.h"

#include "handover.h"
#include "port_hint.h"
#include "texts.h"
#include "transitions.h"
#include "versioncheck.h"
#include "worker.h"

TProgrammer::TProgrammer(TFirmwareImage Image, TRunView &V)
    : ImageInfo(std::move(Image.Info)), RecordList(std::move(Image.RecordList)),
      FirmwareVersionText(ImageTextShown(MakeFirmwareVersionText(ImageInfo.Version))),
      ImageVersion(ImageVersionNumber(ImageInfo.Version)), View(V),
      DataMod(
          *this, [this](const std::string &Line) { View.Log(Line); },
          [this] { return View.LogShown(); }) {
    RunState.OnFailure = [this] { ClosePort(); };
    // A state set on the user-interface thread (by an answer, the operator or the timer)
    // is acted on by the worker at once instead of after the rest of its pause. The
    // worker's own moves need no wake: it runs its next pass at once after any change.
    // Only the user-interface thread reads MyThr here, the thread that also resets it.
    RunState.OnChange = [this] {
        if (platform::IsUiThread() && MyThr)
            MyThr->Wake();
    };
    MyThr = std::make_unique<TMyThr>(*this);
}

TProgrammer::~TProgrammer() {
    MyThr->StopFlag = true;
    ClosePort();
    MyThr.reset(); // waits for the loop, serving its hand-overs
}

void TProgrammer::ClosePort() {
    DataMod.Comm.Close();
}

TState TProgrammer::GetState() {
    return RunState.GetState();
}

void TProgrammer::SetState(TState Value) {
    RunState.SetState(Value);
}

bool TProgrammer::MoveState(TState From, TState To) {
    return RunState.MoveState(From, To);
}

std::optional<std::string> TProgrammer::DeviceVersionOfRun() const {
    if (!VersionThisRun)
        return std::nullopt;
    return DeviceVersionText;
}

TRunFigures TProgrammer::Traffic() const {
    TRunFigures figures = DataMod.RunTraffic();
    figures.Records = static_cast<uint32_t>(RecordList.size());
    return figures;
}

void TProgrammer::LogRunSummary(TRunEnd End, TState At) {
    TRunFigures figures = Traffic();
    figures.End = End;
    figures.Step = StepOf(At).value_or(TRunStep::Identify);
    figures.Record = figures.Step == TRunStep::Program ? RunState.RecordIndex.load() : -1;
    View.Log(RunSummaryLine(figures));
}

// ---- The receive path ------------------------------------------------------------------

void TProgrammer::CheckVersion(const uint8_t *Reply, int32_t Count) {
    // A reply too short to hold the version bytes is ignored rather than read beyond.
    const std::optional<TDeviceVersion> device = ReadVersionReply(Reply, Count);
    if (!device || Watching)
        return;
    DeviceVersion = device->Number;
    DeviceVersionText = device->Text;
    VersionThisRun = true;
    // Only from identification: the worker may have failed it in the meantime.
    MoveState(stIdentify, StateAfterVersion(DeviceVersion, ImageVersion));
}

void TProgrammer::LoaderAnswered(const uint8_t *, int32_t) {
    if (Watching)
        return;
    // Only from the states that await the handshake: a failure that the worker set
    // meanwhile stands.
    if (!MoveState(stIdentify, *StateAfterLoaderReply(stIdentify)))
        MoveState(stSwitchToLoader, *StateAfterLoaderReply(stSwitchToLoader));
}

// ---- Next, Stop and the timer ----------------------------------------------------------

void TProgrammer::Next() {
    RunState.Attempts = 0;
    switch (GetState()) {
    case stReset:
        View.ShowResetting();
        break;
    case stDipSwitch:
        if (View.ShowPortChoice())
            SetState(stSelectPort);
        break;
    case stSelectPort:
        OpenPort(View.ChosenPort());
        break;
    case stDone:
        SetState(stReset);
        break;
    default:
        break; // only the attempts start again
    }
}

void TProgrammer::TryPort(const std::string &Name) {
    DataMod.Comm.SetDeviceName(Name);
    if (DataMod.Comm.Connected())
        return;
    DataMod.Comm.Open();
    DataMod.Comm.Close();
}

void TProgrammer::OpenPort(const std::string &Name) {
    const bool kept = KeepPortOpen && DataMod.Comm.Connected() && DataMod.Comm.DeviceName() == Name;
    DataMod.Comm.SetDeviceName(Name);
    if (!kept && !DataMod.Comm.Open()) {
        // The log keeps why this port failed (in use, no permission, no such port) and
        // what to do about it.
        const std::string hint = platform::OpenFailureHint(Name, DataMod.Comm.LastErrorCode());
        const std::string why =
            "Port " + Name + ": " + DataMod.Comm.LastError() + (hint.empty() ? "" : "; " + hint);
        View.Log(why);
        View.ShowNoPort(why);
        return;
    }
    VersionThisRun = false;
    // A pseudo-terminal has no modem lines and refuses both; the device does not need
    // them, a cable-powered level converter does.
    (void)DataMod.Comm.SetDTR(true);
    (void)DataMod.Comm.SetRTS(true);
    DataMod.BeginRun();
    View.ShowIdentifying();
    SetState(stIdentify);
}

bool TProgrammer::Stop(bool Confirm) {
    const TState state = GetState();
    const bool running = IsRunning(state);
    if (running && Confirm && !View.Ask(texts::StopQuestion))
        return false;
    ClosePort();
    // The state read before the question: the run may have moved on while it was open.
    if (running)
        LogRunSummary(TRunEnd::Stopped, state);
    SetState(stReset);
    return true;
}

void TProgrammer::Tick() {
    const TState state = GetState(); // the tick acts on the state it read here
    switch (state) {
    case stDipSwitch:
        View.ShowDipSwitch();
        break;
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
    case stSwitchToLoader:
        View.ShowSwitchingToLoader();
        break;
    case stFailed:
        // The failure closed the port from the thread that found it; it is closed here
        // too, so that whatever the failure shows, the port is already free.
        ClosePort();
        LogRunSummary(TRunEnd::Failed, static_cast<TState>(RunState.FailedFrom.load()));
        View.ShowFailure(RunState.ErrorText);
        SetState(stHalted);
        break;
    default:
        break;
    }
}
