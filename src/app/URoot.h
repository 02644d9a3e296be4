// The main window Form1: the engine's view with panels and message boxes, and the
// operator's buttons and timer that drive the engine. The window's layout is URoot.ui;
// the buttons and the timer are URootSteps.cpp; the run itself is the engine's
// (src/engine), the program's start and end are program.cpp. Which call runs on which
// thread: docs/THREADS.md.
#pragma once

#include "UDataMod.h"
#include "colours.h"
#include "engine.h"
#include "firmware.h"
#include "runstate.h"
#include "runview.h"
#include "states.h"
#include "texts.h"
#include "worker.h"

#include <QStringList>
#include <QWidget>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class QComboBox;
class QProgressBar;
class QPushButton;
class QTimer;
class TImage;
class TPanel;
namespace Ui {
class TForm1;
}

// ---- Main window -----------------------------------------------------------------------

class TForm1 : public QWidget, public TRunView {
    Q_OBJECT
public:
    explicit TForm1(QWidget *Parent = nullptr);
    ~TForm1() override;

    // Controls, from URoot.ui.
    TImage *Image1 = nullptr;
    TPanel *Panel1 = nullptr;
    TPanel *PanelDolny = nullptr;
    TPanel *PanelDipSwitch = nullptr;
    TPanel *PanelRS232 = nullptr;
    TPanel *PanelClrMemory = nullptr;
    TPanel *PanelFndTAV = nullptr;
    TPanel *PanelKoniecProg = nullptr;
    TPanel *PanelProg = nullptr;
    QPushButton *ButDalej = nullptr;
    QPushButton *ButInfo = nullptr;
    QTimer *Timer1 = nullptr;
    QComboBox *ComboBox1 = nullptr;
    QProgressBar *Bar = nullptr;
    QPushButton *Button1 = nullptr;
    QPushButton *ButStop = nullptr;

    // Event handlers.
    void ButInfoClick(); // URootSteps.cpp
    void FormCreate();
    void ButDalejClick(); // URootSteps.cpp
    void Timer1Timer();   // URootSteps.cpp
    void ComboBox1Change();
    void Button1Click();
    void ButStopClick(); // URootSteps.cpp
    void AppIdle();

    void SetTexts();
    // Reloads the port chooser. A failing port list is shown as a notice, the chooser
    // keeps its items, and the result is false: the caller's step stops there.
    bool RefreshPorts();

    // The run's steps as the window shows them, its questions and notices as message
    // boxes, its log in the log window; user-interface thread (the worker hands them over).
    void ResetView() override;
    void ShowErasing() override;
    void ShowProgramming() override;
    void ShowSuccess() override;
    void ShowFailure(const std::string &Text) override;
    void ShowDeclined() override;
    bool Ask(const std::string &Question) override;
    void Notify(const std::string &Text) override;
    void Log(const std::string &Line) override;

    // The engine: the run's state, the data module and the worker, and the steps the
    // buttons and the timer trigger. The names below are its fields, as the window's.
    TEngine Engine{*this};
    TRunState &RunState = Engine.RunState;
    // The programming state; every change goes through SetState, or MoveState (which
    // sets To only while the state is still From, so that an answer or the operator's
    // decision is not overwritten by a step of the worker's pass).
    TState GetState();
    void SetState(TState Value);
    bool MoveState(TState From, TState To);
    // Counts one send of the current state's command; fails the run once more than
    // Limit were counted (the second form only while the state is still Counted).
    void CountAttempt(int32_t Limit);
    void CountAttempt(int32_t Limit, TState Counted);
    // Writes the run's summary line to the log (TEngine::LogRunSummary).
    void LogRunSummary(TRunEnd End, TState At);
    // The failure message after a failure in the state From.
    static const char *FailureText(uint8_t From);
    // The receive path's entry points for the identification replies.
    void CheckVersion(const uint8_t *Reply, int32_t Count);
    void LoaderAnswered(const uint8_t *Reply, int32_t Count);

    std::atomic<uint8_t> &State = RunState.State;
    std::atomic<int32_t> &Attempts = RunState.Attempts;
    std::atomic<int32_t> &RecordIndex = RunState.RecordIndex;
    std::atomic<uint8_t> &FailedFrom = RunState.FailedFrom; // the state the last failure left
    std::string &ErrorText = RunState.ErrorText;
    std::string PortName;
    std::string FileParam;
    TPanel *ActivePanel = nullptr; // the step panel that Next lit last, or none
    FirmwareInfo ImageInfo;        // the image's texts as stored (code page 1250)
    // As the title and the questions show them (UTF-8).
    std::string &FirmwareVersionText = Engine.FirmwareVersionText;
    std::string &DeviceVersionText = Engine.DeviceVersionText;

    // Where RefreshPorts gets the port names; GetSerialPorts unless a test replaces it.
    static std::function<void(std::vector<std::string> &)> PortNamesSource;
    // The tooltip of a listed port: what the system knows of the USB adapter behind it
    // (PortDescription), empty for none; a test replaces it.
    static std::function<std::string(const std::string &Name)> PortDescriptionSource;

protected:
    void closeEvent(QCloseEvent *Event) override;

private:
    std::unique_ptr<Ui::TForm1> Ui;
};

// The progress bar's scale for a run of Records records: the number of records, but at
// least 1, since a bar whose maximum is 0 shows a busy animation instead of its fill.
int ProgressMaximum(size_t Records);
// The bar's position while the worker is at RecordIndex (0 or more) of Records records:
// the records already sent. With no records, nothing is left to send once programming
// has begun, so the bar is full (1 on the scale of 1).
int ProgressPosition(int32_t RecordIndex, size_t Records);

extern TForm1 *Form1;
