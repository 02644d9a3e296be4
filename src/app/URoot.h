// The main window Form1: the programmer's view with panels and message boxes (its steps
// and start-up shared with the Win32 windows in src/mainwindow), and the operator's
// buttons and timer, which it forwards to the programmer (src/engine). The window's layout
// is URoot.ui; the buttons and the timer are URootSteps.cpp; the
// program's start and end are program.cpp. Which call runs on which thread:
// docs/THREADS.md.
#pragma once

#include "colours.h"
#include "mainview.h"
#include "port_list.h"
#include "port_watch.h"
#include "programmer.h"
#include "progress.h"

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

class TForm1 : public QWidget, public TMainView {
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
    void ButDalejClick();   // URootSteps.cpp
    void Timer1Timer();     // URootSteps.cpp
    void ComboBox1Change(); // URootPorts.cpp: a port picked from the list
    void ComboBox1Exit();   // URootPorts.cpp: the edit left (focus out, Enter)
    void Button1Click();
    void ButStopClick(); // URootSteps.cpp
    void AppIdle();

    void SetTexts();

    // The port chosen, the log window's lines and whether it is shown; user-interface
    // thread but Log (the log window hands a line over).
    std::string ChosenPort() override;
    void Log(const std::string &Line) override;
    bool LogShown() override;

    TPanel *ActivePanel = nullptr; // the step panel that Next lit last, or none
    // The chooser is first filled once the window is up (the operator opens it only at
    // the port step, which fills it again): listing the ports does not delay the window.
    bool PortsDue = false;
    // Tells PortsChanged, on this thread, when ports come or go; made by FormCreate.
    std::unique_ptr<platform::PortWatch> Watch;

    // What the watch looks at; the system's folders unless a test gives its own.
    static platform::PortListSource PortWatchSource;

protected:
    void closeEvent(QCloseEvent *Event) override;
    // The look of the run's step, the chooser reloaded at the port step, the title.
    void DrawLook(const TMainWindowLook &Look) override;
    bool LoadPortChoice() override;
    void ShowTitle(const std::string &Title) override;
    // The chooser's items and its edit (URootPorts.cpp).
    void FillChooser(const std::vector<platform::PortEntry> &Ports) override;
    void SetChooserText(const std::string &Name) override;

private:
    void StartPortWatch();

    std::unique_ptr<Ui::TForm1> Ui;
};

extern TForm1 *Form1;
