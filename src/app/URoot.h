// The program start, the main window Form1 with the programming state, and the worker
// thread MyThr that drives a run. The window's layout is URoot.ui; the worker's loop is
// URootWorker.cpp; the operator's buttons, the timer and the version check are
// URootSteps.cpp.
#pragma once

#include "UDataMod.h"
#include "colours.h"
#include "firmware.h"
#include "runstate.h"
#include "states.h"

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

// ---- Program start -------------------------------------------------------------------

// Does what the program does before its message loop: installs the toolkit's Polish
// texts, creates Form1 (which runs FormCreate on the command line Args, Args[0] being
// the program's own name), DataMod and Form2, and shows Form1 unless start-up asked the
// application to end. Args are the raw bytes main() received: a path need not be valid
// text in any encoding. Returns false when the program is to end without running its
// message loop. Needs a QApplication.
bool ProgramStart(const std::vector<std::string> &Args);
// Does what the program does after its message loop: stops the worker, closes the port
// (which ends a write in progress) and waits for the worker while serving hand-overs,
// then destroys the about window, Form2, DataMod, Form1 and FirmWare, and empties
// RecordList. Safe to call after a refused start.
void ProgramEnd();

// The application's title, the caption of notices.
inline constexpr const char *ApplicationName = "tav100";

// ---- Main window -----------------------------------------------------------------------

class TForm1 : public QWidget, public TRunControl {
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
    void ButInfoClick(); // UAbout.cpp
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

    // The worker's window steps; user-interface thread only (the worker hands them over).
    void ResetView();
    void ShowErasing();
    void ShowProgramming();
    void ShowSuccess();

    // The programming state, kept in RunState; these forward to it. Every change goes
    // through SetState, or MoveState.
    TState GetState() override;
    void SetState(TState Value) override;
    // SetState(To) only while the state is still From; false when another thread moved
    // it on first. The worker moves the state this way, so that an answer or the
    // operator's decision taken during its pass is not overwritten by the pass's step.
    bool MoveState(TState From, TState To) override;
    // Counts one send of the current state's command; fails the run once more than
    // Limit were counted. The second form fails only the state Counted, the one whose
    // command was sent (the worker's pass): if an answer moved the state on meanwhile,
    // the run goes on.
    void CountAttempt(int32_t Limit);
    void CountAttempt(int32_t Limit, TState Counted);
    // Writes the run's summary line to the log: how it ended, and the step it was in
    // (At: the state left for stFailed, or the state it was stopped in). Any thread.
    void LogRunSummary(TRunEnd End, TState At);
    // The failure message after a failure in the state From.
    static const char *FailureText(uint8_t From);
    // The receive path's entry points for the identification replies (URootSteps.cpp).
    void CheckVersion(const uint8_t *Reply, int32_t Count) override;
    void LoaderAnswered(const uint8_t *Reply, int32_t Count) override;

    // The run's state; a failure closes DataMod's port and every change wakes the
    // worker, through its callbacks. The names below are its fields, as the window's.
    TRunState RunState;
    std::atomic<uint8_t> &State = RunState.State;
    std::atomic<int32_t> &Attempts = RunState.Attempts;
    std::atomic<int32_t> &RecordIndex = RunState.RecordIndex;
    std::atomic<uint8_t> &FailedFrom = RunState.FailedFrom; // the state the last failure left
    std::string &ErrorText = RunState.ErrorText;
    std::string PortName;
    std::string FileParam;
    TPanel *ActivePanel = nullptr; // the step panel that Next lit last, or none
    FirmwareInfo ImageInfo;          // the image's texts as stored (code page 1250)
    std::string FirmwareVersionText; // as the title and the questions show it (UTF-8)
    std::string DeviceVersionText;

    // Where RefreshPorts gets the port names; GetSerialPorts unless a test replaces it.
    static std::function<void(std::vector<std::string> &)> PortNamesSource;
    // The tooltip of a listed port: what the system knows of the USB adapter behind it
    // (PortDescription), empty for none; a test replaces it.
    static std::function<std::string(const std::string &Name)> PortDescriptionSource;

protected:
    void closeEvent(QCloseEvent *Event) override;

private:
    void WakeWorker();
    std::unique_ptr<Ui::TForm1> Ui;
};

// The device's version number from the last accepted version reply (b6 * 100 + b7 * 10
// + b8); kept from one run to the next. User-interface thread only.
extern int32_t DeviceVersion;

// The version as the title and the operator's questions show it: the characters at
// positions 1, 2, 3, 5 and 6 of Version as "%s.%s%s %s%s" (positions past the end of a
// shorter Version are left out).
std::string MakeFirmwareVersionText(const std::string &Version);

// A text of the image (its version, in code page 1250 like every text of the image) as
// the operator sees it, in UTF-8. Should the system lack the converter, the bytes above
// 7F show as U+FFFD and the reason goes to stderr, once.
std::string ImageTextShown(const std::string &Cp1250);

// The progress bar's scale for a run of Records records: the number of records, but at
// least 1, since a bar whose maximum is 0 shows a busy animation instead of its fill.
int ProgressMaximum(size_t Records);
// The bar's position while the worker is at RecordIndex (0 or more) of Records records:
// the records already sent. With no records, nothing is left to send once programming
// has begun, so the bar is full (1 on the scale of 1).
int ProgressPosition(int32_t RecordIndex, size_t Records);

// Orders port names as the chooser lists them: character by character, letters
// compared without case, so COM10 comes before COM2.
bool PortNameLess(const std::string &A, const std::string &B);

// ---- Worker thread ---------------------------------------------------------------------

class TMyThr {
public:
    // Starts the thread at once.
    TMyThr();
    // Waits until the loop has ended (serving hand-overs on the user-interface thread,
    // so that a pass blocked in one can finish); set StopFlag first.
    ~TMyThr();
    TMyThr(const TMyThr &) = delete;
    TMyThr &operator=(const TMyThr &) = delete;

    std::atomic<bool> StopFlag{false};
    bool Finished() const { return Ended; }
    // Ends the current pause between passes at once (any thread). Pacing by the tick
    // count is unaffected: an early pass sends a paced repeat no sooner.
    void Wake();

private:
    void Execute();
    void Pass(TState State);
    // Moves the run from From to a step whose command is not yet sent.
    void Advance(TState From, TState To);
    // Pacing of the current paced state: due when nothing was sent yet, or Spacing
    // milliseconds of the tick count have passed since the last send.
    bool SendDue(uint32_t Spacing) const;
    void NoteSend();
    void ForgetSend();

    // Waits up to PassDelay milliseconds, less when woken or stopped.
    void PauseBetweenPasses();

    uint32_t PassDelay = 20; // longest pause at the top of each pass, milliseconds
    bool NextPassAtOnce = false; // the next pass runs without pausing first
    std::mutex WakeLock;
    std::condition_variable WakeSignal;
    bool WakeRequested = false; // guarded by WakeLock
    uint32_t LastSend = 0;   // tick count of the current state's last paced send
    bool SentYet = false;    // whether LastSend holds a send of the current state
    std::atomic<bool> Ended{false};
    std::thread Thread; // last: started once the fields above exist
};

extern TForm1 *Form1;
extern TFirmWare *FirmWare;
extern TMyThr *MyThr;
