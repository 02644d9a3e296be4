// The main window of the Win32 windows: the programmer's view with its step panels,
// port chooser, progress bar and message boxes, and the operator's buttons and 300 ms
// timer, which it forwards to the programmer (src/engine); each run's outcome goes to the
// R= report and the title. Its controls are the table in layout.cpp.
#pragma once

#include "controls.h"
#include "mainview.h"
#include "port_list.h"
#include "port_watch.h"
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
    void ComboBox1Change(); // portchooser.cpp: a port picked from the list
    void ComboBox1Exit();   // portchooser.cpp: the edit left (focus out, Enter)
    void Timer1Timer();
    // The progress bar from the programmer's RecordIndex: hidden while no record is sent.
    void UpdateBar();
    // Reloads the port chooser (portchooser.cpp). A failing port list is shown as a
    // notice, the chooser keeps its items, and the result is false.
    bool RefreshPorts();
    // A port came or went: while the port step is shown the chooser is reloaded, keeping
    // what the operator has typed or chosen.
    void PortsChanged();

    // The port chosen, the log window's lines and whether it is shown; user-interface
    // thread but Log (the log window hands a line over).
    std::string ChosenPort() override;
    void Log(const std::string &Line) override;
    bool LogShown() override;

    std::unique_ptr<TProgrammer> Programmer;
    std::string PortName;
    TControlId ActivePanel = idNone; // the step panel that Next lit last, or none

    // Where the chooser gets the ports with their descriptions; GetSerialPorts unless a
    // test replaces it.
    static std::function<void(std::vector<platform::PortEntry> &)> PortsSource;

    // Posted to the window: the watch saw ports come or go; an item picked from the list
    // put its whole line into the edit, which then gets the port's name alone.
    static constexpr UINT PortsChangedMessage = WM_APP + 10;
    static constexpr UINT ShowNameMessage = WM_APP + 11;

protected:
    // The look of the run's step, the chooser reloaded at the port step, the title.
    void DrawLook(const TMainWindowLook &Look) override;
    bool LoadPortChoice() override;
    void ShowTitle(const std::string &Title) override;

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
    // The chooser (portchooser.cpp): the ports in its order, false with Why when the list
    // cannot be read; its items replaced, keeping the edit's text and selection; the
    // chooser's command notifications; the watch started.
    bool ReadPorts(std::vector<platform::PortEntry> &Ports, std::string &Why);
    void FillChooser(const std::vector<platform::PortEntry> &Ports);
    void ChooserCommand(int Code);
    void StartPortWatch();
    // The chooser's edit field; its text, or the name of the item whose whole line it holds.
    HWND ChooserEdit() const;
    std::string NameInEdit() const;
    void ShowName();

    HWND Window = nullptr;
    UINT Dpi = 96; // the window's DPI: the designed sizes times Dpi / 96
    bool StartRefused = false;
    // The chooser's items: the name that opens each and the line the list shows for it.
    std::vector<std::string> ItemNames, ItemLines;
    std::unique_ptr<platform::PortWatch> Watch;
};
