// The operator's steps: Next, Stop, the 300 ms timer with its questions and messages,
// and the receive path's entry points for the identification replies (the version
// check and the loader's handshake answer).
#include "URoot.h"

#include "ULog.h"
#include "controls.h"
#include "dialogs.h"
#include "port_hint.h"
#include "protocol.h"

#include <QComboBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <exception>

namespace {

constexpr const char *NoPortText = "Wybierz numer portu COM";
constexpr const char *StopQuestion =
    "Czy napewno przerwać proces programowania ?\r"
    "Przerwanie programowania spowoduje, że urządzenie nie będzie działać !";
constexpr const char *OlderQuestion =
    "Ładowana wersja programu (%s) nie jest nowszą wersją programu dla tego urządzenia "
    "(%s)!\rCzy przeprowadzić programowanie ?";
constexpr const char *NewerQuestion =
    "Ładowana wersja programu (%s) jest nowszą wersją programu dla tego urządzenia !\r"
    "Czy przeprowadzić programowanie ?";
// The remainder in at least two digits: v1.99, v0.05, v2.100.
constexpr const char *WrongDeviceText = "Połączono z urządzeniem TAV-100 v%d.%.2d.\r"
                                        "Ten program nie jest przeznaczony do tego urządzenia!";

// The version reply's layout (wire::version_reply): byte 5 must be 0; the three bytes
// from offset 6 are the hundreds, tens and units of the version number, and devices
// below FirstServed are not served by this program.
constexpr int32_t VersionStatusAt = wire::version_reply::StatusAt;
constexpr int32_t VersionBytesAt = wire::version_reply::VersionAt;
constexpr int32_t VersionReplyMinBytes = wire::version_reply::MinBytes;
constexpr int32_t FirstServedVersion = wire::version_reply::FirstServed;

template <typename... Args> std::string Format(const char *Pattern, Args... Values) {
    const int n = std::snprintf(nullptr, 0, Pattern, Values...);
    if (n <= 0)
        return std::string();
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(text.data(), text.size(), Pattern, Values...);
    text.resize(static_cast<size_t>(n));
    return text;
}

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
                state == stAskOlder
                    ? Format(OlderQuestion, FirmwareVersionText.c_str(), DeviceVersionText.c_str())
                    : Format(NewerQuestion, FirmwareVersionText.c_str());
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
            platform::ShowMessage(
                Format(WrongDeviceText, DeviceVersion / 100, DeviceVersion % 100));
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
    if (Reply == nullptr || Count < VersionReplyMinBytes || Reply[VersionStatusAt] != 0)
        return;
    const uint8_t *v = Reply + VersionBytesAt;
    DeviceVersion = v[0] * 100 + v[1] * 10 + v[2];
    int32_t image = 0;
    for (size_t i = 0; i < 3; ++i) {
        const char c = i < ImageInfo.Version.size() ? ImageInfo.Version[i] : '\0';
        image = image * 10 + ((c >= '0' && c <= '9') ? c - '0' : 0);
    }
    DeviceVersionText = Format("%d.%d%d", v[0], v[1], v[2]);
    TState next = stSameVersion;
    if (DeviceVersion < FirstServedVersion)
        next = stWrongDevice;
    else if (DeviceVersion > image)
        next = stAskOlder;
    else if (DeviceVersion < image)
        next = stAskNewer;
    // Only from identification: the worker may have failed it in the meantime.
    MoveState(stIdentify, next);
}

void TForm1::LoaderAnswered(const uint8_t *, int32_t) {
    // Only from the states that await the handshake: a failure that the worker set
    // meanwhile stands.
    if (!MoveState(stIdentify, stLoaderFound))
        MoveState(stSwitchToLoader, stLoaderFound);
}
