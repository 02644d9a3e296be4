// The main window Form1: the programmer's view with panels and message boxes, and the
// operator's buttons and timer, which it forwards to the programmer (src/engine). The
// window's layout is URoot.ui; the buttons and the timer are URootSteps.cpp; the
// program's start and end are program.cpp. Which call runs on which thread:
// docs/THREADS.md.
#pragma once

#include "colours.h"
#include "programmer.h"
#include "progress.h"
#include "runview.h"
#include "windowreport.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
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
    void ShowDipSwitch() override;
    void ShowResetting() override;
    bool ShowPortChoice() override;
    std::string ChosenPort() override;
    void ShowIdentifying() override;
    void ShowNoPort(const std::string &Why) override;
    void ShowSwitchingToLoader() override;
    void ShowErasing() override;
    void ShowProgramming() override;
    void ShowSuccess() override;
    void ShowFailure(const std::string &Text) override;
    void ShowDeclined() override;
    bool Ask(const std::string &Question) override;
    void Notify(const std::string &Text) override;
    void Log(const std::string &Line) override;
    bool LogShown() override;
    // The run's line in the R= report and the counts in the title (URootReport.cpp); after
    // a success whose final command went unanswered, the notice that tells the operator
    // to power the device off and on.
    void RunEnded(const TRunOutcome &Outcome) override;

    // The programmer, made in FormCreate from the accepted image; none when the image was
    // refused (the program then ends before the operator can do anything).
    std::unique_ptr<TProgrammer> Programmer;

    std::string PortName;
    std::string FileParam;
    // R=<file>: each run's report line goes to the file (URootReport.cpp), and the title
    // counts the runs since the start.
    TWindowReport Report;
    QString TitleBase;
    // Opens the R= file; false when it was refused (the operator was told).
    bool OpenReport();
    TPanel *ActivePanel = nullptr; // the step panel that Next lit last, or none
    // The chooser is first filled once the window is up (the operator opens it only at
    // the port step, which fills it again): listing the ports does not delay the window.
    bool PortsDue = false;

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

extern TForm1 *Form1;
