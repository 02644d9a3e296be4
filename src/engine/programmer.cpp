// The programmer's movers (Next, Stop, the timer, a unit ordered), the hand-over of each
// run's outcome, and the order in which the run's parts start and stop.
#include "programmer.h"

#include "handover.h"
#include "port_hint.h"
#include "texts.h"
#include "versioncheck.h"
#include "worker.h"

TProgrammer::TProgrammer(TFirmwareImage Image, TRunView &V)
    : ImageInfo(std::move(Image.Info)), RecordList(std::move(Image.RecordList)),
      FirmwareVersionText(ImageTextShown(MakeFirmwareVersionText(ImageInfo.Version))),
      ImageVersion(ImageVersionNumber(ImageInfo.Version)), View(V), RunState(ImageVersion),
      DataMod(
          RunState, [this](const std::string &Line) { View.Log(Line); },
          [this] { return View.LogShown(); }) {
    RunState.OnFailure = [this] { ClosePort(); };
    // A unit that waited begins with the device's answer: its traffic is counted from
    // there, not the waits before it.
    RunState.OnUnitBegun = [this] { DataMod.BeginRun(); };
    // A state set on the user-interface thread (by an answer, the operator or the timer)
    // is acted on by the worker at once instead of after the rest of its pause. The
    // worker's own moves need no wake: it runs its next pass at once after any change.
    // Only the user-interface thread reads MyThr here, the thread that also resets it.
    RunState.OnChange = [this] {
        if (platform::IsUiThread() && MyThr)
            MyThr->Wake();
    };
    MyThr = std::make_unique<TMyThr>(RunState, DataMod, RecordList, View);
}

TProgrammer::~TProgrammer() {
    MyThr->StopFlag = true;
    ClosePort();
    MyThr.reset(); // waits for the loop, serving its hand-overs
}

void TProgrammer::ClosePort() {
    DataMod.Comm.Close();
}

TRunProgress TProgrammer::Progress() const {
    TRunProgress progress;
    progress.SendingRecords = IsSendingRecords(GetState());
    progress.Record = RecordIndex();
    progress.Records = static_cast<uint32_t>(RecordList.size());
    const TRunTraffic traffic = DataMod.RunTraffic();
    progress.BytesOut = traffic.BytesOut;
    progress.Seconds = traffic.Seconds;
    return progress;
}

void TProgrammer::HandOutcome() {
    std::optional<TRunOutcome> outcome = RunState.TakeOutcome();
    if (!outcome)
        return;
    View.RunEnded(
        DataMod.CompleteOutcome(std::move(*outcome), static_cast<uint32_t>(RecordList.size())));
}

// ---- Opening the port and beginning a run ---------------------------------------------

bool TProgrammer::OpenForRun(const std::string &Name, bool Keep) {
    const bool kept = Keep && DataMod.Comm.Connected() && DataMod.Comm.DeviceName() == Name;
    DataMod.Comm.SetDeviceName(Name);
    if (!kept && !DataMod.Comm.Open()) {
        ReportNoPort(Name);
        return false;
    }
    // A pseudo-terminal has no modem lines and refuses both; the device does not need
    // them, a cable-powered level converter does.
    (void)DataMod.Comm.SetDTR(true);
    (void)DataMod.Comm.SetRTS(true);
    return true;
}

void TProgrammer::ReportNoPort(const std::string &Name) {
    // The log keeps why this port failed (in use, no permission, no such port) and what
    // to do about it.
    const std::string hint = platform::OpenFailureHint(Name, DataMod.Comm.LastErrorCode());
    const std::string why =
        "Port " + Name + ": " + DataMod.Comm.LastError() + (hint.empty() ? "" : "; " + hint);
    View.Log(why);
    View.ShowNoPort(why);
}

void TProgrammer::StartRun(TUnitWait Wait) {
    HandOutcome(); // an earlier run's end is told before this one begins
    DataMod.BeginRun();
    View.ShowIdentifying();
    WaitShown = Wait;
    HeardBytes = DataMod.BytesReceived();
    LastHeard = std::chrono::steady_clock::now();
    RunState.BeginRun(Wait);
}

bool TProgrammer::ProgramUnit(const TUnitOrder &O) {
    if (IsRunning(GetState()))
        return false;
    Order = O;
    if (!OpenForRun(Order.Port, true))
        return false;
    StartRun(Order.Wait);
    switch (Order.Wait) {
    case TUnitWait::Silence:
        View.ShowWaitingForUnplug();
        break;
    case TUnitWait::Device:
        View.ShowWaitingForDevice();
        break;
    case TUnitWait::None:
        View.ShowUnitBegun();
        break;
    }
    return true;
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
            RunState.SetState(stSelectPort);
        break;
    case stSelectPort: {
        // The operator's run: the questions are asked, no time limit, no wait.
        Order = TUnitOrder{};
        Order.Port = View.ChosenPort();
        if (OpenForRun(Order.Port, false))
            StartRun(TUnitWait::None);
        break;
    }
    case stDone:
        HandOutcome();
        RunState.SetState(stReset);
        break;
    default:
        break; // only the attempts start again
    }
}

bool TProgrammer::TryPort(const std::string &Name) {
    DataMod.Comm.SetDeviceName(Name);
    if (DataMod.Comm.Connected())
        return true;
    const bool opened = DataMod.Comm.Open();
    DataMod.Comm.Close();
    return opened;
}

void TProgrammer::StopRun(TStopCause Cause) {
    ClosePort();
    RunState.EndRun(std::nullopt, stReset, TRunResult::Stopped, Cause);
    WaitShown = TUnitWait::None;
    // A failure or a success decided before the stop is told as it was decided.
    HandOutcome();
}

bool TProgrammer::Stop(bool Confirm) {
    const bool running = IsRunning(GetState());
    if (running && Confirm && !View.Ask(texts::StopQuestion))
        return false;
    StopRun(TStopCause::Operator);
    return true;
}

bool TProgrammer::PastTimeLimit() const {
    if (Order.TimeLimit <= std::chrono::milliseconds::zero())
        return false;
    const auto began = RunState.RunBeganAt();
    return began && std::chrono::steady_clock::now() - *began >= Order.TimeLimit;
}

void TProgrammer::WatchUnit() {
    if (WaitShown == TUnitWait::None)
        return;
    const TUnitWait wait = RunState.Wait.load();
    if (wait == TUnitWait::None) {
        // A device answered: the unit began (unless it was stopped meanwhile).
        WaitShown = TUnitWait::None;
        if (RunState.RunBeganAt())
            View.ShowUnitBegun();
        return;
    }
    // Four failed transfers in a row closed the port (an adapter pulled out): it is
    // opened again for the unit, or the wait ends with the reason.
    if (!DataMod.Comm.Connected() && !OpenForRun(Order.Port, false)) {
        WaitShown = TUnitWait::None;
        RunState.SetState(stReset);
        return;
    }
    if (wait != TUnitWait::Silence)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (const uint64_t heard = DataMod.BytesReceived(); heard != HeardBytes) {
        HeardBytes = heard;
        LastHeard = now;
    } else if (now - LastHeard >= SilenceBeforeNextUnit) {
        RunState.Wait = TUnitWait::Device;
        WaitShown = TUnitWait::Device;
        View.ShowWaitingForDevice();
    }
}

void TProgrammer::AnswerVersion(TState State) {
    const std::string device = RunState.DeviceVersionText();
    if (Order.Policy) {
        const TUnitAction action = UnitActionFor(*Order.Policy, State).value();
        View.ShowPolicyAnswer({*Order.Policy, action, device, FirmwareVersionText});
        if (action == TUnitAction::Program) {
            RunState.MoveState(State, stSwitchToLoader);
        } else {
            // Skipped as a No to the question is: the port stays open for the next unit.
            RunState.EndRun(State, stReset,
                            action == TUnitAction::SkipSame ? TRunResult::SkippedSame
                                                            : TRunResult::SkippedNewer);
            HandOutcome();
        }
        return;
    }
    if (State == stSameVersion) {
        RunState.SetState(stSwitchToLoader);
        return;
    }
    if (View.Ask(VersionQuestion(State, FirmwareVersionText, device))) {
        RunState.SetState(stSwitchToLoader);
        return;
    }
    View.ShowDeclined();
    // A No to a device newer than the image skips it; a No to the newer image stops the
    // run at identification.
    RunState.EndRun(std::nullopt, stReset,
                    State == stAskOlder ? TRunResult::SkippedNewer : TRunResult::Stopped,
                    TStopCause::Declined);
    HandOutcome();
}

void TProgrammer::Tick() {
    WatchUnit();
    if (PastTimeLimit()) {
        StopRun(TStopCause::TimeLimit);
        return;
    }
    const TState state = GetState(); // the tick acts on the state it read here
    switch (state) {
    case stDipSwitch:
        View.ShowDipSwitch();
        break;
    case stAskOlder:
    case stAskNewer:
    case stSameVersion:
        AnswerVersion(state);
        break;
    case stWrongDevice:
        ClosePort();
        RunState.EndRun(std::nullopt, stReset, TRunResult::WrongDevice);
        HandOutcome();
        // The worker resets the view while the notice is open.
        View.Notify(WrongDeviceMessage(RunState.DeviceVersion()));
        break;
    case stSwitchToLoader:
        View.ShowSwitchingToLoader();
        break;
    case stFailed:
        // The failure closed the port from the thread that found it; it is closed here
        // too, so that whatever the failure shows, the port is already free.
        ClosePort();
        HandOutcome();
        View.ShowFailure(RunState.ErrorText);
        RunState.SetState(stHalted);
        break;
    default:
        break;
    }
}
