// The operator's steps: Next, Stop, the 300 ms timer with its questions and messages,
// and the receive path's entry points for the identification replies (the version
// check and the loader's handshake answer).
#include "URoot.h"

#include "ULog.h"
#include "controls.h"
#include "dialogs.h"
#include "port_hint.h"
#include "texts.h"
#include "transitions.h"
#include "versioncheck.h"

#include <QComboBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <exception>

namespace {

constexpr const char *NoPortText = texts::NoPort;
constexpr const char *StopQuestion = texts::StopQuestion;

} // namespace

void TForm1::ButDalejClick() {
    Attempts = 0;
    switch (GetState()) {
    case stReset:
        ButStop->setEnabled(false);
        break;
    case stDipSwitch: {
        if (!RefreshPorts())
            break; // the port list failed and said so: this step stops here
        ButStop->setEnabled(true);
        ComboBox1->setEnabled(true);
        PanelDipSwitch->SetColor(clBtnFace);
        PanelRS232->SetColor(clLime);
        ActivePanel = PanelRS232;
        Bar->setValue(0);
        Bar->setMaximum(ProgressMaximum(RecordList.size()));
        SetState(stSelectPort);
        break;
    }
    case stSelectPort: {
        const std::string name = ComboBox1->currentText().toStdString();
        DataMod->Comm.SetDeviceName(name);
        if (DataMod->Comm.Open()) {
            // A pseudo-terminal has no modem lines and refuses both; the device does not
            // need them, a cable-powered level converter does.
            (void)DataMod->Comm.SetDTR(true);
            (void)DataMod->Comm.SetRTS(true);
            ComboBox1->setEnabled(false);
            PanelRS232->SetColor(clBtnFace);
            PanelFndTAV->SetColor(clLime);
            ActivePanel = PanelFndTAV;
            DataMod->BeginRun();
            SetState(stIdentify);
        } else {
            // The operator is told to choose a port; the log keeps why this one failed
            // (in use, no permission, no such port) and what to do about it.
            const std::string hint = platform::OpenFailureHint(name, DataMod->Comm.LastErrorCode());
            AddLogLine("Port " + name + ": " + DataMod->Comm.LastError() +
                       (hint.empty() ? "" : "; " + hint));
            platform::ShowMessage(NoPortText);
        }
        break;
    }
    case stDone:
        SetState(stReset);
        break;
    default:
        break; // only the attempts start again
    }
}

void TForm1::ButStopClick() {
    const TState state = GetState();
    const bool running = state >= stIdentify && state <= stFinish;
    if (running && !platform::AskQuestion(StopQuestion))
        return;
    DataMod->Comm.Close();
    // The state read before the question: the run may have moved on while it was open.
    if (running)
        LogRunSummary(TRunEnd::Stopped, state);
    SetState(stReset);
}

void TForm1::Timer1Timer() {
    Timer1->stop(); // a message box shown here holds further ticks until it is closed
    try {
        const TState state = GetState(); // the tick acts on the state it read here
        switch (state) {
        case stDipSwitch:
            PanelDipSwitch->SetColor(clLime);
            break;
        case stAskOlder:
        case stAskNewer: {
            const std::string question =
                VersionQuestion(state, FirmwareVersionText, DeviceVersionText);
            if (platform::AskQuestion(question)) {
                SetState(stSwitchToLoader);
            } else {
                PanelFndTAV->SetColor(clBtnFace);
                LogRunSummary(TRunEnd::Stopped, state);
                SetState(stReset);
            }
            break;
        }
        case stSameVersion:
            SetState(stSwitchToLoader);
            break;
        case stWrongDevice:
            DataMod->Comm.Close();
            LogRunSummary(TRunEnd::Stopped, state);
            SetState(stReset);
            // The worker resets the window while the message is open.
            platform::ShowMessage(WrongDeviceMessage(DeviceVersion));
            break;
        case stSwitchToLoader:
            ButDalej->setEnabled(false);
            break;
        case stFailed:
            if (ActivePanel != nullptr)
                ActivePanel->SetColor(clRed);
            LogRunSummary(TRunEnd::Failed, static_cast<TState>(FailedFrom.load()));
            platform::ShowMessage(ErrorText);
            SetState(stHalted);
            break;
        default:
            break;
        }
    } catch (...) {
        // A failing step of one tick must not stop the timer; the next tick tries again.
    }
    Timer1->start();
}

void TForm1::CheckVersion(const uint8_t *Reply, int32_t Count) {
    // A reply too short to hold the version bytes is ignored rather than read beyond.
    const std::optional<TDeviceVersion> device = ReadVersionReply(Reply, Count);
    if (!device)
        return;
    DeviceVersion = device->Number;
    DeviceVersionText = device->Text;
    // Only from identification: the worker may have failed it in the meantime.
    MoveState(stIdentify, StateAfterVersion(DeviceVersion, ImageVersionNumber(ImageInfo.Version)));
}

void TForm1::LoaderAnswered(const uint8_t *, int32_t) {
    // Only from the states that await the handshake: a failure that the worker set
    // meanwhile stands.
    if (!MoveState(stIdentify, *StateAfterLoaderReply(stIdentify)))
        MoveState(stSwitchToLoader, *StateAfterLoaderReply(stSwitchToLoader));
}
