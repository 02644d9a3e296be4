// The main window: start-up, captions, port chooser, progress bar and the run's steps as
// its panels show them.
// The engine first: windows.h's EV_* macros would rename the serial port's own constants.
#include "programmer.h"

#include "mainwindow.h"

#include "aboutwindow.h"
#include "dialogs_win32.h"
#include "dpi.h"
#include "layout.h"
#include "logwindow.h"
#include "panels.h"
#include "resources.h"
#include "texts.h"
#include "trace.h"
#include "wide.h"

#include <commctrl.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace {

constexpr UINT_PTR Timer1 = 1;
constexpr UINT TimerInterval = 300; // ms
constexpr const char *BuiltInImageResource = "RC_DANE";
constexpr const char *PictureResource = "DEVICE_JPG";
constexpr DWORD FormStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;

void RegisterMainClass(WNDPROC Proc) {
    static const bool registered = [Proc] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = Proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.hIcon = LoadIconW(wc.hInstance, MAKEINTRESOURCEW(ProgramIcon));
        if (wc.hIcon == nullptr) // a build without the program's resources (a test's)
            wc.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
        wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
        wc.lpszClassName = MainWindowClass;
        return RegisterClassW(&wc) != 0;
    }();
    (void)registered;
}

// The device picture from the resources; none, with a trace, when it cannot be read.
std::optional<platform::TPixels> DevicePicture() {
    const auto data = platform::ReadResource(PictureResource);
    if (!data) {
        platform::Trace("picture", "the device picture is missing from the resources");
        return std::nullopt;
    }
    std::string why;
    auto pixels = platform::DecodeJpeg(*data, &why);
    if (!pixels)
        platform::Trace("picture", "the device picture cannot be decoded: " + why);
    return pixels;
}

} // namespace

TMainWindow::TMainWindow(const std::vector<std::string> &Args) {
    RegisterPanelClasses();
    RegisterMainClass(WindowProc);
    Window = CreateWindowExW(0, MainWindowClass, L"", FormStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                             DesignedClientWidth, DesignedClientHeight, nullptr, nullptr,
                             GetModuleHandleW(nullptr), this);
    if (Window == nullptr)
        throw std::runtime_error("the main window cannot be created");
    // The designed client area, 426 x 457 at 96 DPI, scaled to the DPI of the monitor the
    // system put the window on, in an outer frame of the system's size there.
    Dpi = WindowDpi(Window);
    FitClientToDpi(Window, DesignedClientWidth, DesignedClientHeight);
    platform::SetDialogOwner(Window, ApplicationName);
    CreateControls();
    Chooser.Attach(Control(idComboBox1), Window);
    StartTimer();
    FormCreate(Args);
}

TMainWindow::~TMainWindow() {
    Close();
}

void TMainWindow::CreateControls() {
    for (const TControlPlace &place : MainWindowControls()) {
        HWND parent = place.Parent == idNone ? Window : Control(place.Parent);
        // Tab moves on into a panel's controls.
        const DWORD exStyle =
            std::wstring_view(place.Class) == PanelClass ? WS_EX_CONTROLPARENT : 0;
        HWND control =
            CreateWindowExW(exStyle, place.Class, L"", WS_CHILD | WS_VISIBLE | place.Style,
                            place.Left, place.Top, place.Width, place.Height, parent,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(place.Id)),
                            GetModuleHandleW(nullptr), nullptr);
        if (control == nullptr)
            throw std::runtime_error("a control of the main window cannot be created");
    }
    SetFonts();
    SetPanelBevel(Control(idPanel1), false);
    ShowWindow(Control(idBar), SW_HIDE);
    if (const auto picture = DevicePicture())
        SetPicture(Control(idImage1), *picture);
    LayOut(Window, Dpi);
}

void TMainWindow::SetFonts() {
    for (const TControlPlace &place : MainWindowControls())
        SendMessageW(Control(place.Id), WM_SETFONT,
                     reinterpret_cast<WPARAM>(FormFont(place.Bold, Dpi)), TRUE);
}

void TMainWindow::DpiChanged(UINT NewDpi, const RECT &Suggested) {
    Dpi = NewDpi;
    SetFonts();
    // The system's suggestion keeps the window's place on the new monitor; the controls
    // follow its size, and are laid out again when the size stays.
    SetWindowPos(Window, nullptr, Suggested.left, Suggested.top, Suggested.right - Suggested.left,
                 Suggested.bottom - Suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
    LayOut(Window, Dpi);
    InvalidateRect(Window, nullptr, TRUE);
}

HWND TMainWindow::Control(TControlId Id) const {
    return FindControl(Window, Id);
}

void TMainWindow::FormCreate(const std::vector<std::string> &Args) {
    SetTexts();
    PortName.clear();
    SetWindowTextW(Control(idComboBox1), L"---");
    ActivePanel = idNone;
    if (!StartFromCommandLine(Args, [] { return platform::ReadResource(BuiltInImageResource); })) {
        StartRefused = true; // the program ends without its message loop
        return;
    }
    RefreshPorts();
    StartPortWatch();
}

void TMainWindow::SetCaption(TControlId Id, const char *Utf8) {
    SetWindowTextW(Control(Id), Wide(Utf8).c_str());
}

void TMainWindow::SetTexts() {
    SetCaption(idPanelDipSwitch, texts::StepDipSwitch);
    SetCaption(idPanelRS232, texts::StepPort);
    SetCaption(idPanelFndTAV, texts::StepIdentify);
    SetCaption(idPanelClrMemory, texts::StepErase);
    SetCaption(idPanelProg, texts::StepProgram);
    SetCaption(idPanelKoniecProg, texts::StepFinish);
    SetCaption(idButDalej, "Dalej");
    SetCaption(idButInfo, "Info");
    SetCaption(idButton1, "Log");
    SetCaption(idButStop, "Przerwij");
}

void TMainWindow::Close() {
    if (Window == nullptr)
        return;
    KillTimer(Window, Timer1);
    Watch.reset();
    // The worker's last steps are served while it is waited for: the controls still exist.
    Programmer.reset();
    if (AboutWindow() != nullptr)
        DestroyWindow(AboutWindow());
    platform::SetDialogOwner(nullptr, ApplicationName);
    HWND window = Window;
    Window = nullptr;
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    DestroyWindow(window);
}

void TMainWindow::ButDalejClick() {
    if (Programmer)
        Programmer->Next();
}

void TMainWindow::ButStopClick() {
    if (Programmer)
        Programmer->Stop(true);
}

void TMainWindow::Button1Click() {
    if (LogWindow != nullptr)
        LogWindow->Show();
}

void TMainWindow::ButInfoClick() {
    if (Programmer)
        OpenAbout(Programmer->ImageInfo);
}

void TMainWindow::Timer1Timer() {
    KillTimer(Window, Timer1); // a message box shown here holds further ticks until closed
    try {
        if (Programmer)
            Programmer->Tick();
        UpdateBar();
    } catch (...) {
        // A failing step of one tick must not stop the timer; the next tick tries again.
        platform::Trace("timer", platform::CurrentExceptionText());
    }
    if (Window != nullptr && Programmer)
        StartTimer();
}

void TMainWindow::StartTimer() {
    if (SetTimer(Window, Timer1, TimerInterval, nullptr) == 0)
        platform::Trace("timer", "SetTimer failed: the run's questions and failures wait");
}

void TMainWindow::UpdateBar() {
    if (!Programmer)
        return;
    HWND bar = Control(idBar);
    const int32_t index = Programmer->RecordIndex();
    if (index < 0) {
        ShowWindow(bar, SW_HIDE);
        return;
    }
    const int maximum = static_cast<int>(SendMessageW(bar, PBM_GETRANGE, FALSE, 0));
    const int position =
        std::clamp(ProgressPosition(index, Programmer->RecordList.size()), 0, maximum);
    SendMessageW(bar, PBM_SETPOS, position, 0);
    ShowWindow(bar, SW_SHOWNA);
}

LRESULT CALLBACK TMainWindow::WindowProc(HWND Window, UINT Message, WPARAM W, LPARAM L) {
    if (Message == WM_NCCREATE) {
        auto *create = reinterpret_cast<CREATESTRUCTW *>(L);
        SetWindowLongPtrW(Window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto *self = reinterpret_cast<TMainWindow *>(GetWindowLongPtrW(Window, GWLP_USERDATA));
    if (self == nullptr || self->Window == nullptr)
        return Message == WM_DESTROY ? (PostQuitMessage(0), 0)
                                     : DefWindowProcW(Window, Message, W, L);
    return self->OnMessage(Message, W, L);
}

LRESULT TMainWindow::OnMessage(UINT Message, WPARAM W, LPARAM L) {
    switch (Message) {
    case WM_COMMAND: {
        const int id = LOWORD(W);
        const int code = HIWORD(W);
        if (code == BN_CLICKED) {
            switch (id) {
            case idButDalej:
                ButDalejClick();
                return 0;
            case idButStop:
                ButStopClick();
                return 0;
            case idButton1:
                Button1Click();
                return 0;
            case idButInfo:
                ButInfoClick();
                return 0;
            }
        }
        if (id == idComboBox1) {
            const TPortChooser::TEvent event = Chooser.Command(code);
            if (event == TPortChooser::TEvent::Picked)
                ComboBox1Change();
            else if (event == TPortChooser::TEvent::Left)
                ComboBox1Exit();
            return 0;
        }
        // Enter in the chooser's edit: the dialog manager's default command.
        if (id == IDOK) {
            ComboBox1Exit();
            return 0;
        }
        break;
    }
    case PortsChangedMessage:
        PortsChanged();
        return 0;
    case ShowNameMessage:
        Chooser.ShowName();
        return 0;
    case WM_TIMER:
        if (W == Timer1)
            Timer1Timer();
        return 0;
    case WM_SIZE:
        LayOut(Window, Dpi);
        return 0;
    case WM_DPICHANGED: // moved to a monitor of another DPI, or its scale changed
        DpiChanged(LOWORD(W), *reinterpret_cast<const RECT *>(L));
        return 0;
    case WM_CLOSE:
        Close(); // the main window: closing it ends the program
        return 0;
    }
    return DefWindowProcW(Window, Message, W, L);
}

// ---- The run's steps as the window draws them -------------------------------------------

void TMainWindow::DrawLook(const TMainWindowLook &Look) {
    constexpr TControlId panels[StepPanelCount] = {idPanelDipSwitch, idPanelRS232,
                                                   idPanelFndTAV,    idPanelClrMemory,
                                                   idPanelProg,      idPanelKoniecProg};
    for (size_t i = 0; i < StepPanelCount; ++i)
        SendMessageW(Control(panels[i]), PanelSetColour, Look.Colours[i], 0);
    SetCaption(idPanelKoniecProg, Look.FinishCaption);
    EnableWindow(Control(idButDalej), Look.NextEnabled);
    EnableWindow(Control(idButStop), Look.StopEnabled);
    EnableWindow(Control(idComboBox1), Look.ChooserEnabled);
    ActivePanel = Look.ActivePanel ? panels[static_cast<size_t>(*Look.ActivePanel)] : idNone;
}

bool TMainWindow::LoadPortChoice() {
    if (!RefreshPorts())
        return false;
    HWND bar = Control(idBar);
    SendMessageW(bar, PBM_SETRANGE32, 0, ProgressMaximum(Programmer->RecordList.size()));
    SendMessageW(bar, PBM_SETPOS, 0, 0);
    return true;
}

void TMainWindow::ShowTitle(const std::string &Title) {
    SetWindowTextW(Window, Wide(Title).c_str());
}

std::string TMainWindow::ChosenPort() {
    return Chooser.Name();
}

void TMainWindow::FillChooser(const std::vector<platform::PortEntry> &Ports) {
    Chooser.Fill(Ports);
}

void TMainWindow::SetChooserText(const std::string &Name) {
    Chooser.SetText(Name);
}

void TMainWindow::ComboBox1Change() {
    if (const std::optional<std::string> name = Chooser.Picked())
        PortChosen(*name);
}

void TMainWindow::ComboBox1Exit() {
    // Text typed by hand counts as it stands, once the edit is left.
    if (const std::optional<std::string> name = Chooser.Typed(PortName))
        PortChosen(*name);
}

void TMainWindow::StartPortWatch() {
    // The watch's thread posts the change to this window's thread; a message posted as the
    // window goes finds no window and is dropped.
    HWND window = Window;
    Watch = std::make_unique<platform::PortWatch>(
        [window] { PostMessageW(window, PortsChangedMessage, 0, 0); });
    if (!Watch->Watching())
        platform::Trace("port chooser",
                        "ports that come and go are not followed: " + Watch->Error());
}

void TMainWindow::Log(const std::string &Line) {
    if (TLogWindow *log = LogWindow)
        log->AddLine(Line);
}

bool TMainWindow::LogShown() {
    const TLogWindow *log = LogWindow;
    return log != nullptr && log->IsShowing();
}
