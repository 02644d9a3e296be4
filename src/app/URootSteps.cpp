// The operator's steps: Next, Stop and the 300 ms timer; the engine does the run's part
// of each (opening the port, the Stop question, the version questions and messages).
#include "URoot.h"

#include "UAbout.h"
#include "ULog.h"
#include "controls.h"
#include "dialogs.h"
#include "texts.h"
#include "trace.h"

#include <QComboBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <exception>

namespace {

constexpr const char *NoPortText = texts::NoPort;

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
    case stSelectPort:
        if (Engine.OpenPort(ComboBox1->currentText().toStdString())) {
            ComboBox1->setEnabled(false);
            PanelRS232->SetColor(clBtnFace);
            PanelFndTAV->SetColor(clLime);
            ActivePanel = PanelFndTAV;
        } else {
            // The operator is told to choose a port; the log keeps why this one failed.
            platform::ShowMessage(NoPortText);
        }
        break;
    case stDone:
        SetState(stReset);
        break;
    default:
        break; // only the attempts start again
    }
}

void TForm1::ButInfoClick() {
    if (FAbout != nullptr)
        return; // the open window is not even brought forward
    FAbout = new TFAbout();
    FAbout->ShowCentred();
}

void TForm1::ButStopClick() {
    Engine.Stop(true);
}

void TForm1::Timer1Timer() {
    Timer1->stop(); // a message box shown here holds further ticks until it is closed
    try {
        switch (GetState()) {
        case stDipSwitch:
            PanelDipSwitch->SetColor(clLime);
            break;
        case stSwitchToLoader:
            ButDalej->setEnabled(false);
            break;
        default:
            break;
        }
        // The questions, a wrong device and a failure: the engine's part of the tick.
        Engine.Tick();
    } catch (...) {
        // A failing step of one tick must not stop the timer; the next tick tries again.
        platform::Trace("timer", platform::CurrentExceptionText());
    }
    Timer1->start();
}
