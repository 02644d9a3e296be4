// The main window of the Win32 windows: the programmer's view with its step panels,
// port chooser, progress bar and message boxes, and the operator's buttons and 300 ms
// timer, which it forwards to the programmer (src/engine); each run's outcome goes to the
// R= report and the title. Its controls are the table in layout.cpp.
#pragma once

#include "controls.h"
#include "mainview.h"
#include "port_list.h"
#include "port_watch.h"
#include "portchooser.h"
#include "progress.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <windows.h>

class TProgrammer;

class TMainWindow : public TMainView {
public:
    // Creates the window and its controls and starts up on the command line Args (Args[0]
    // the program's own name): accepts the image, sets the title, makes the programmer
    // and fills the port chooser. The window is not shown yet.
    explicit TMainWindow(const std::vector<std::string> &Args);
    // Ends as Close does.
    ~TMainWindow() override;
    TMainWindow(const TMainWindow &) = delete;
    TMainWindow &operator=(const TMainWindow &) = delete;

    HWND Handle() const { return Window; }
    HWND Control(TControlId Id) const;
    // Start-up refused the image: the program ends without its message loop.
    bool EndRequested() const { return StartRefused; }

    // Stops the timer and the programmer (the worker's last steps are served), then
    // destroys the window.
    void Close();

    // The operator's controls.
    void ButDalejClick();
    void ButStopClick();
    void Button1Click();
    void ButInfoClick();
    void ComboBox1Change(); // a port picked from the list
    void ComboBox1Exit();   // the edit left (focus out, Enter)
    void Timer1Timer();
    // The progress bar from the programmer's RecordIndex: hidden while no record is sent.
    void UpdateBar();

    // The port chosen, the log window's lines and whether it is shown; user-interface
    // thread but Log (the log window hands a line over).
    std::string ChosenPort() override;
    void Log(const std::string &Line) override;
    bool LogShown() override;

    TControlId ActivePanel = idNone; // the step panel that Next lit last, or none

    // Posted to the window: the watch saw ports come or go; an item picked from the list
    // put its whole line into the edit, which then gets the port's name alone.
    static constexpr UINT PortsChangedMessage = WM_APP + 10;
    static constexpr UINT ShowNameMessage = TPortChooser::ShowNameMessage;

protected:
    // The look of the run's step, the chooser reloaded at the port step, the title.
    void DrawLook(const TMainWindowLook &Look) override;
    bool LoadPortChoice() override;
    void ShowTitle(const std::string &Title) override;
    void FillChooser(const std::vector<platform::PortEntry> &Ports) override;
    void SetChooserText(const std::string &Name) override;

private:
    static LRESULT CALLBACK WindowProc(HWND Window, UINT Message, WPARAM W, LPARAM L);
    LRESULT OnMessage(UINT Message, WPARAM W, LPARAM L);
    void CreateControls();
    void StartTimer();
    void FormCreate(const std::vector<std::string> &Args);
    void SetTexts();
    void SetCaption(TControlId Id, const char *Utf8);
    // Every control's font at the window's DPI.
    void SetFonts();
    // WM_DPICHANGED: fonts and controls at the new DPI, the window at the suggested place.
    void DpiChanged(UINT NewDpi, const RECT &Suggested);
    // Ports that come and go are posted to this window (PortsChangedMessage).
    void StartPortWatch();

    HWND Window = nullptr;
    UINT Dpi = 96; // the window's DPI: the designed sizes times Dpi / 96
    bool StartRefused = false;
    TPortChooser Chooser;
    std::unique_ptr<platform::PortWatch> Watch;
};
