// The Win32 windows in the test's own process, on the built-in image and the real engine:
// the step panels' captions and colours, the port chooser filled from the registry's list
// in the chooser's order (each port's line with its description, the name alone in the
// edit, a port tried only once the edit is left, the list reloaded by WM_DEVICECHANGE at
// the port step), the progress bar's range and position, the log window that
// takes lines only while shown, the about window's lines and its single instance, and the
// command line turned into UTF-8. Buttons are pressed with BM_CLICK, as an operator would.
// The engine first: windows.h's EV_* macros would rename the serial port's own constants.
#include "programmer.h"
#include "programmer_probe.h"

#include "aboutwindow.h"
#include "designed_layout.h"
#include "handover.h"
#include "logwindow.h"
#include "mainwindow.h"
#include "panels.h"
#include "port_list.h"
#include "port_watch.h"
#include "ports.h"
#include "pump.h"
#include "resources.h"
#include "texts.h"
#include "wide.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <commctrl.h>
#include <dbt.h>
#include <objbase.h>

namespace {

// GUID_DEVINTERFACE_COMPORT: the interface class of COM ports.
constexpr GUID ComPortInterface = {
    0x86e0d1e0, 0x8089, 0x11d0, {0x9c, 0xe4, 0x08, 0x00, 0x3e, 0x30, 0x1f, 0x73}};

constexpr TControlId StepPanels[] = {idPanelDipSwitch, idPanelRS232, idPanelFndTAV,
                                     idPanelClrMemory, idPanelProg,  idPanelKoniecProg};

class MainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        LogWindow = new TLogWindow();
        Form = std::make_unique<TMainWindow>(std::vector<std::string>{"tav100.exe"});
        ASSERT_FALSE(Form->EndRequested());
        // The window stays hidden (without a window manager Wine waits for every shown
        // window to be withdrawn when it goes). The worker's first pass resets it: the
        // first step lights up.
        ASSERT_TRUE(PumpUntil([this] { return Colour(idPanelDipSwitch) == clLime; }));
    }
    void TearDown() override {
        Form->Close();
        Form.reset();
        delete LogWindow;
        LogWindow = nullptr;
        if (AboutWindow() != nullptr)
            DestroyWindow(AboutWindow());
    }
    HWND Control(TControlId Id) const { return Form->Control(Id); }
    TColor Colour(TControlId Panel) const { return PanelColour(Control(Panel)); }
    std::vector<TColor> Colours() const {
        std::vector<TColor> colours;
        for (TControlId panel : StepPanels)
            colours.push_back(Colour(panel));
        return colours;
    }
    // The control's own visibility, its hidden window aside.
    bool Shown(TControlId Id) const {
        return (GetWindowLongPtrW(Control(Id), GWL_STYLE) & WS_VISIBLE) != 0;
    }
    void Click(TControlId Button) { SendMessageW(Control(Button), BM_CLICK, 0, 0); }
    std::vector<std::string> ChooserItems() const {
        HWND box = Control(idComboBox1);
        std::vector<std::string> items;
        const LRESULT count = SendMessageW(box, CB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < count; ++i) {
            std::wstring item(static_cast<size_t>(SendMessageW(box, CB_GETLBTEXTLEN, i, 0)) + 1,
                              L'\0');
            item.resize(static_cast<size_t>(
                SendMessageW(box, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item.data()))));
            items.push_back(platform::Utf16ToUtf8(item));
        }
        return items;
    }

    std::unique_ptr<TMainWindow> Form;
};

TEST_F(MainWindow, CaptionsAreTheStepsInPolish) {
    const std::pair<TControlId, const char *> captions[] = {
        {idPanelDipSwitch, "Ustaw wszystki przełaczniki w pozycję OFF"},
        {idPanelRS232, "Podłącz przewód RS 232 i wybierz port"},
        {idPanelFndTAV, "Identyfikacja urządzenia"},
        {idPanelClrMemory, "Czyszczenie pamięci"},
        {idPanelProg, "Programowanie"},
        {idPanelKoniecProg, "Zakończnie programowania"},
        {idButDalej, "Dalej"},
        {idButStop, "Przerwij"},
        {idButton1, "Log"},
        {idButInfo, "Info"},
    };
    for (const auto &[id, caption] : captions)
        EXPECT_EQ(WindowTextUtf8(Control(id)), caption) << id;
    // The built-in image's version "215 PL" as the title shows it.
    EXPECT_EQ(WindowTextUtf8(Form->Handle()), "Program urządzenia TAV-100  2.15 PL");
    EXPECT_EQ(WindowTextUtf8(Control(idComboBox1)), "---");
    EXPECT_FALSE(IsWindowEnabled(Control(idComboBox1)));
    EXPECT_TRUE(IsWindowEnabled(Control(idButDalej)));
    EXPECT_FALSE(IsWindowEnabled(Control(idButStop)));
}

TEST_F(MainWindow, EachStepLightsItsPanel) {
    constexpr TColor F = clBtnFace, L = clLime;
    struct Step {
        const char *Name;
        void (TMainWindow::*Show)();
        std::vector<TColor> Colours;
        const char *LastCaption;
    };
    const Step steps[] = {
        {"reset", &TMainWindow::ResetView, {L, F, F, F, F, F}, texts::StepFinish},
        {"identifying", &TMainWindow::ShowIdentifying, {L, F, L, F, F, F}, texts::StepFinish},
        {"erasing", &TMainWindow::ShowErasing, {L, F, F, L, F, F}, texts::StepFinish},
        {"programming", &TMainWindow::ShowProgramming, {L, F, F, F, L, F}, texts::StepFinish},
        {"success", &TMainWindow::ShowSuccess, {L, F, F, F, F, L}, texts::Programmed},
        {"declined", &TMainWindow::ShowDeclined, {L, F, F, F, F, L}, texts::Programmed},
        {"reset again", &TMainWindow::ResetView, {L, F, F, F, F, F}, texts::StepFinish},
    };
    // No messages are served between a step and its check: the timer cannot repaint.
    for (const Step &step : steps) {
        (Form.get()->*step.Show)();
        EXPECT_EQ(Colours(), step.Colours) << step.Name;
        EXPECT_EQ(WindowTextUtf8(Control(idPanelKoniecProg)), step.LastCaption) << step.Name;
    }
    Form->ShowSuccess();
    EXPECT_TRUE(IsWindowEnabled(Control(idButDalej)));
    EXPECT_FALSE(IsWindowEnabled(Control(idButStop)));
    Form->ShowSwitchingToLoader();
    EXPECT_FALSE(IsWindowEnabled(Control(idButDalej)));
}

TEST_F(MainWindow, ADpiChangeScalesTheControlsAndTheirFonts) {
    const UINT display = GetDpiForWindow(Form->Handle());
    ExpectLaidOutAt(Form->Handle(), display);
    const std::pair<TControlId, bool> texts[] = {
        {idPanelDipSwitch, true}, {idPanelRS232, true}, {idPanelFndTAV, true},
        {idPanelClrMemory, true}, {idPanelProg, true},  {idPanelKoniecProg, true},
        {idComboBox1, false},     {idButDalej, false},  {idButStop, false},
        {idButton1, false},       {idButInfo, false},
    };
    // To the other of 96 and 144 DPI (100 % and 150 %), and back.
    for (const UINT dpi : {display == 144 ? 96u : 144u, display}) {
        // WM_DPICHANGED as the system sends it when the window moves to a monitor of
        // another scale: the new DPI and the outer rectangle it suggests, the client area
        // scaled in the window's frame (which Wine draws at the display's DPI whatever the
        // message says).
        RECT place, client;
        GetWindowRect(Form->Handle(), &place);
        GetClientRect(Form->Handle(), &client);
        place.right += MulDiv(426, dpi, 96) - client.right;
        place.bottom += MulDiv(457, dpi, 96) - client.bottom;
        SendMessageW(Form->Handle(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                     reinterpret_cast<LPARAM>(&place));
        ExpectLaidOutAt(Form->Handle(), dpi);
        // 8 points: 11 pixels high at 96 DPI, 16 at 144; the steps' captions bold.
        const LONG height = dpi == 144 ? -16 : -11;
        for (const auto &[id, bold] : texts) {
            const auto font = reinterpret_cast<HFONT>(SendMessageW(Control(id), WM_GETFONT, 0, 0));
            LOGFONTW face{};
            ASSERT_GT(GetObjectW(font, sizeof face, &face), 0) << id << " at " << dpi;
            EXPECT_EQ(face.lfHeight, height) << id << " at " << dpi;
            EXPECT_EQ(face.lfWeight >= FW_BOLD, bold) << id << " at " << dpi;
        }
    }
}

// A value added to the registry's list of serial ports for one test, removed with it.
class AddedPort {
public:
    AddedPort(const wchar_t *Name, const wchar_t *Port) : Name(Name) {
        Ok = RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, nullptr,
                             REG_OPTION_VOLATILE, KEY_READ | KEY_WRITE, nullptr, &Key,
                             nullptr) == ERROR_SUCCESS &&
             RegSetValueExW(Key, Name, 0, REG_SZ, reinterpret_cast<const BYTE *>(Port),
                            static_cast<DWORD>((wcslen(Port) + 1) * sizeof(wchar_t))) ==
                 ERROR_SUCCESS;
    }
    ~AddedPort() {
        if (Key != nullptr) {
            RegDeleteValueW(Key, Name);
            RegCloseKey(Key);
        }
    }
    AddedPort(const AddedPort &) = delete;
    AddedPort &operator=(const AddedPort &) = delete;
    bool Added() const { return Ok; }

private:
    const wchar_t *Name;
    HKEY Key = nullptr;
    bool Ok = false;
};

TEST_F(MainWindow, NextListsTheRegistrysPortsInTheChoosersOrder) {
    const AddedPort com2(L"\\Device\\TavTestA", L"COM2");
    const AddedPort com10(L"\\Device\\TavTestB", L"COM10");
    ASSERT_TRUE(com2.Added() && com10.Added());
    Click(idButDalej);
    EXPECT_EQ(Colours(),
              (std::vector<TColor>{clBtnFace, clLime, clBtnFace, clBtnFace, clBtnFace, clBtnFace}));
    EXPECT_TRUE(IsWindowEnabled(Control(idComboBox1)));
    EXPECT_TRUE(IsWindowEnabled(Control(idButStop)));

    // Each line is the name, with what SetupAPI knows of the port beside it (Wine knows
    // nothing of its mapped ports: the names alone).
    std::vector<platform::PortEntry> entries = platform::ListSerialPortEntries();
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto &A, const auto &B) { return PortNameLess(A.Name, B.Name); });
    std::vector<std::string> expected;
    for (const platform::PortEntry &entry : entries)
        expected.push_back(PortItemText(entry));
    const std::vector<std::string> items = ChooserItems();
    EXPECT_EQ(items, expected);
    const auto at = [&items](const char *Name) {
        return std::find(items.begin(), items.end(), Name) - items.begin();
    };
    ASSERT_LT(at("COM2"), static_cast<ptrdiff_t>(items.size()));
    EXPECT_LT(at("COM10"), at("COM2")) << "COM10 comes before COM2, as the chooser sorts";
}

TEST_F(MainWindow, TabGoesNextInfoLogStopThenThePortChooser) {
    Click(idButDalej); // Stop and the chooser are enabled at the port step
    const TControlId order[] = {idButDalej, idButInfo,   idButton1,
                                idButStop,  idComboBox1, idButDalej};
    for (size_t i = 0; i + 1 < std::size(order); ++i) {
        HWND next = GetNextDlgTabItem(Form->Handle(), Control(order[i]), FALSE);
        EXPECT_EQ(GetDlgCtrlID(next), order[i + 1]) << "after " << order[i];
    }
}

// The chooser's ports, replaced for one test by a list of the test's own.
class TestPorts {
public:
    TestPorts() : Saved(TMainWindow::PortsSource) {
        TMainWindow::PortsSource = [this](std::vector<platform::PortEntry> &List) { List = Ports; };
    }
    ~TestPorts() { TMainWindow::PortsSource = Saved; }
    TestPorts(const TestPorts &) = delete;
    TestPorts &operator=(const TestPorts &) = delete;

    void Set(const std::vector<std::string> &Names) {
        Ports.clear();
        for (const std::string &name : Names)
            Ports.emplace_back().Name = name;
    }
    std::vector<platform::PortEntry> Ports;

private:
    std::function<void(std::vector<platform::PortEntry> &)> Saved;
};

platform::PortEntry UsbEntry(const std::string &Name, const std::string &Serial,
                             const std::string &Location) {
    platform::PortEntry entry;
    entry.Name = Name;
    entry.Usb = platform::UsbPortInfo{"FTDI", "FT232R USB UART", Serial, "0403", "6001", ""};
    entry.Location = Location;
    entry.FriendlyName = "USB Serial Port (" + Name + ")";
    return entry;
}

TEST_F(MainWindow, ChooserKeepsThePortChosenWhenTheListChanges) {
    TestPorts ports;
    ports.Set({"COM3", "COM1", "COM10"});
    Click(idButDalej);
    EXPECT_EQ(ChooserItems(), (std::vector<std::string>{"COM1", "COM10", "COM3"}));
    // The operator picks COM10: it stays the box's text when a refresh no longer lists it.
    HWND box = Control(idComboBox1);
    SendMessageW(box, CB_SETCURSEL, 1, 0);
    SendMessageW(GetParent(box), WM_COMMAND, MAKEWPARAM(idComboBox1, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(box));
    EXPECT_EQ(Form->PortName, "COM10");
    ports.Set({"COM4"});
    EXPECT_TRUE(Form->RefreshPorts());
    EXPECT_EQ(ChooserItems(), std::vector<std::string>{"COM4"});
    EXPECT_EQ(Form->ChosenPort(), "COM10");
}

// The list shows each port with its description, wide enough to read; a port picked puts
// its name alone into the edit, and that name is what is tried and opened.
TEST_F(MainWindow, ChooserListsDescriptionsAndTheEditHoldsTheName) {
    TestPorts ports;
    ports.Ports = {UsbEntry("COM4", "B777", "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)"),
                   UsbEntry("COM3", "A12345", "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)")};
    ports.Ports.emplace_back().Name = "COM1";
    Click(idButDalej);
    const std::string com3 = "COM3  FTDI FT232R USB UART (0403:6001, serial A12345, "
                             "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1))";
    const std::vector<std::string> lines = ChooserItems();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "COM1");
    EXPECT_EQ(lines[1], com3);
    EXPECT_EQ(lines[2].rfind("COM4  FTDI", 0), 0u) << lines[2];
    HWND box = Control(idComboBox1);
    EXPECT_GT(SendMessageW(box, CB_GETDROPPEDWIDTH, 0, 0), 200) << "the list fits its lines";

    // Picked with the arrow keys on the closed box (the box puts the whole line into the
    // edit, then the name replaces it).
    SendMessageW(box, CB_SETCURSEL, 1, 0);
    SetWindowTextW(box, Wide(com3).c_str());
    SendMessageW(GetParent(box), WM_COMMAND, MAKEWPARAM(idComboBox1, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(box));
    EXPECT_EQ(Form->PortName, "COM3");
    EXPECT_EQ(testsupport::Probe(*Form->Programmer).Comm().DeviceName(), "COM3") << "tried";
    EXPECT_EQ(Form->ChosenPort(), "COM3") << "Next opens the name";
    EXPECT_TRUE(PumpUntil([&] { return WindowTextUtf8(box) == "COM3"; }));
    // Leaving the edit now tries nothing more: the name is the one picked.
    SendMessageW(GetParent(box), WM_COMMAND, MAKEWPARAM(idComboBox1, CBN_KILLFOCUS),
                 reinterpret_cast<LPARAM>(box));
    EXPECT_EQ(Form->PortName, "COM3");
}

// Typing a name on the way to another (COM1 on the way to COM12) tries nothing: the port
// is tried once the edit is left, by focus moving on or by Enter.
TEST_F(MainWindow, TypingTriesNoPortBeforeTheEditIsLeft) {
    Click(idButDalej);
    HWND box = Control(idComboBox1);
    HWND edit = FindWindowExW(box, nullptr, L"Edit", nullptr);
    ASSERT_NE(edit, nullptr);
    // The text the program put there ("---") is no name the operator gave: leaving the
    // edit untouched tries nothing.
    const std::string untouched = testsupport::Probe(*Form->Programmer).Comm().DeviceName();
    SendMessageW(GetParent(box), WM_COMMAND, MAKEWPARAM(idComboBox1, CBN_KILLFOCUS),
                 reinterpret_cast<LPARAM>(box));
    SendMessageW(Form->Handle(), WM_COMMAND, IDOK, 0);
    EXPECT_EQ(Form->PortName, "");
    EXPECT_EQ(testsupport::Probe(*Form->Programmer).Comm().DeviceName(), untouched);
    const struct {
        const char *Name;
        const wchar_t *Typed;
        std::function<void()> Leave;
    } cases[] = {
        {"focus out", L"COM21",
         [&] {
             SendMessageW(GetParent(box), WM_COMMAND, MAKEWPARAM(idComboBox1, CBN_KILLFOCUS),
                          reinterpret_cast<LPARAM>(box));
         }},
        // The dialog manager turns Enter in the edit into the window's default command.
        {"Enter", L"COM22", [&] { SendMessageW(Form->Handle(), WM_COMMAND, IDOK, 0); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        SetWindowTextW(edit, L"");
        const std::string before = testsupport::Probe(*Form->Programmer).Comm().DeviceName();
        for (const wchar_t *key = c.Typed; *key != L'\0'; ++key)
            SendMessageW(edit, WM_CHAR, *key, 0);
        EXPECT_EQ(WindowTextUtf8(box), platform::Utf16ToUtf8(c.Typed));
        EXPECT_EQ(testsupport::Probe(*Form->Programmer).Comm().DeviceName(), before)
            << "tried while typing";
        c.Leave();
        EXPECT_EQ(Form->PortName, platform::Utf16ToUtf8(c.Typed));
        EXPECT_EQ(testsupport::Probe(*Form->Programmer).Comm().DeviceName(), Form->PortName);
        EXPECT_FALSE(testsupport::Probe(*Form->Programmer).Comm().Connected());
    }
}

// While the port step is shown, the system's WM_DEVICECHANGE for a COM port (sent here to
// the watch's window, as the system would) reloads the chooser; the choice stays.
TEST_F(MainWindow, DeviceChangeReloadsTheChooserAtThePortStep) {
    TestPorts ports;
    ports.Set({"COM1", "COM3"});
    Click(idButDalej);
    HWND box = Control(idComboBox1);
    SendMessageW(box, CB_SETCURSEL, 1, 0);
    SendMessageW(GetParent(box), WM_COMMAND, MAKEWPARAM(idComboBox1, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(box));
    ASSERT_TRUE(PumpUntil([&] { return WindowTextUtf8(box) == "COM3"; }));
    HWND watch = FindWindowExW(HWND_MESSAGE, nullptr, platform::PortWatchWindowClass, nullptr);
    ASSERT_NE(watch, nullptr) << "the window has a port watch";

    const auto tell = [watch](WPARAM Event) {
        DEV_BROADCAST_DEVICEINTERFACE_W face{};
        face.dbcc_size = sizeof face;
        face.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        face.dbcc_classguid = ComPortInterface;
        SendMessageW(watch, WM_DEVICECHANGE, Event, reinterpret_cast<LPARAM>(&face));
    };
    ports.Ports.push_back(UsbEntry("COM7", "A1", "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)"));
    tell(DBT_DEVICEARRIVAL);
    ASSERT_TRUE(PumpUntil([&] { return ChooserItems().size() == 3; }));
    EXPECT_EQ(ChooserItems()[2].rfind("COM7  FTDI", 0), 0u);
    EXPECT_EQ(WindowTextUtf8(box), "COM3");
    ports.Set({"COM3"});
    tell(DBT_DEVICEREMOVECOMPLETE);
    ASSERT_TRUE(PumpUntil([&] { return ChooserItems().size() == 1; }));
    EXPECT_EQ(ChooserItems(), std::vector<std::string>{"COM3"});
    EXPECT_EQ(WindowTextUtf8(box), "COM3");
    EXPECT_EQ(Form->PortName, "COM3");
}

TEST_F(MainWindow, BarFollowsTheRecordBeingSent) {
    HWND bar = Control(idBar);
    Click(idButDalej);
    const size_t records = Form->Programmer->RecordList.size();
    ASSERT_GT(records, 1u);
    EXPECT_EQ(SendMessageW(bar, PBM_GETRANGE, TRUE, 0), 0);
    EXPECT_EQ(SendMessageW(bar, PBM_GETRANGE, FALSE, 0), static_cast<LRESULT>(records));
    EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 0);
    Form->Timer1Timer();
    EXPECT_FALSE(Shown(idBar)) << "no record is being sent";

    const int32_t cases[] = {0, 1, static_cast<int32_t>(records) - 1};
    for (int32_t index : cases) {
        testsupport::Probe(*Form->Programmer).Run().RecordIndex = index;
        Form->Timer1Timer();
        EXPECT_TRUE(Shown(idBar)) << index;
        EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), index);
    }
    testsupport::Probe(*Form->Programmer).Run().RecordIndex = -1;
    Form->Timer1Timer();
    EXPECT_FALSE(Shown(idBar));
}

std::string MemoText() {
    return WindowTextUtf8(LogWindow->Memo());
}

// Logs Line from a thread of its own, as the worker does, serving the hand-over here.
void LogFromWorker(TMainWindow &Form, const std::string &Line) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        Form.Log(Line);
        done = true;
    });
    EXPECT_TRUE(PumpUntil([&done] { return done.load(); }));
    worker.join();
}

TEST_F(MainWindow, LogWindowTakesLinesOnlyWhileShown) {
    EXPECT_FALSE(Form->LogShown());
    LogFromWorker(*Form, "TX: lost");
    Form->Log("RX: lost");
    EXPECT_EQ(MemoText(), "");

    Click(idButton1);
    EXPECT_TRUE(IsWindowVisible(LogWindow->Handle()));
    EXPECT_TRUE(Form->LogShown());
    EXPECT_EQ(WindowTextUtf8(LogWindow->Handle()), "Form2");
    LogFromWorker(*Form, "TX: 01 02 ");
    Form->Log("RX: 03 ");
    EXPECT_EQ(MemoText(), "TX: 01 02 \r\nRX: 03 ");

    SendMessageW(LogWindow->Handle(), WM_CLOSE, 0, 0); // closing hides it
    EXPECT_FALSE(IsWindowVisible(LogWindow->Handle()));
    EXPECT_FALSE(Form->LogShown());
    LogFromWorker(*Form, "TX: lost");
    Click(idButton1);
    EXPECT_EQ(MemoText(), "TX: 01 02 \r\nRX: 03 ") << "the lines shown stay, none come back";
}

std::vector<std::string> ListLines(HWND About) {
    HWND list = GetDlgItem(About, idListBox1);
    std::vector<std::string> lines;
    const LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        std::wstring line(static_cast<size_t>(SendMessageW(list, LB_GETTEXTLEN, i, 0)) + 1, L'\0');
        line.resize(static_cast<size_t>(
            SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(line.data()))));
        lines.push_back(platform::Utf16ToUtf8(line));
    }
    return lines;
}

TEST_F(MainWindow, AboutWindowShowsTheImageOnceAndClosesOnAnyClick) {
    Click(idButInfo);
    HWND about = AboutWindow();
    ASSERT_NE(about, nullptr);
    const std::vector<std::string> lines = ListLines(about);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("Firmware v.215 PL  ", 0), 0u) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(" (Memory)")) << lines[0];
    EXPECT_EQ(lines[1], "Loader   v.1.0d PL");
    const LONG_PTR exStyle = GetWindowLongPtrW(about, GWL_EXSTYLE);
    EXPECT_TRUE(exStyle & WS_EX_TOOLWINDOW);
    EXPECT_TRUE(exStyle & WS_EX_TOPMOST);
    EXPECT_EQ(WindowTextUtf8(about), "");
    // 563 x 186 at 96 DPI, scaled to the window's.
    RECT client;
    GetClientRect(about, &client);
    const UINT dpi = GetDpiForWindow(about);
    EXPECT_EQ(client.right, MulDiv(563, dpi, 96)) << dpi;
    EXPECT_EQ(client.bottom, MulDiv(186, dpi, 96)) << dpi;

    Click(idButInfo);
    EXPECT_EQ(AboutWindow(), about) << "a second press opens no second window";

    const UINT presses[] = {WM_RBUTTONDOWN, WM_LBUTTONDOWN, WM_MBUTTONDOWN};
    for (UINT press : presses) {
        Click(idButInfo);
        about = AboutWindow();
        ASSERT_NE(about, nullptr) << press;
        SendMessageW(GetDlgItem(about, idListBox1), press, 0, MAKELPARAM(5, 5));
        EXPECT_FALSE(IsWindow(about)) << press;
        EXPECT_EQ(AboutWindow(), nullptr) << press;
    }
}

TEST(AboutLines, AnImageFromAFileNamesItsPath) {
    FirmwareInfo image;
    image.Version = "215 PL";
    image.Stamp = "0";
    image.Source = SourceFile;
    image.FileName = "C:\\obrazy\\źródło.bin";
    const std::vector<std::string> lines = AboutLines(image);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].ends_with(" (File)")) << lines[0];
    EXPECT_EQ(lines[1], image.FileName);
    EXPECT_EQ(lines[2], "Loader   v.1.0d PL");
}

// A path of 300 characters with Polish letters: the about window shows its first 255
// characters, whole (a letter cut in two would make the whole line unreadable).
TEST(AboutLines, ALongPolishPathShowsItsFirst255Characters) {
    const auto image = platform::ReadResource("RC_DANE");
    ASSERT_TRUE(image);
    std::string path = "C:";
    while (platform::Utf8ToUtf16(path)->size() < 300 - 10)
        path += "\\źdźbło żółte";
    path += ".bin";
    const std::wstring wide = *platform::Utf8ToUtf16(path);
    TFirmWare firmware(ImageHooks{});
    ASSERT_TRUE(firmware.LoadBytes(*image, SourceFile, path));
    OpenAbout(firmware.GetInfo());
    HWND about = AboutWindow();
    ASSERT_NE(about, nullptr);
    const std::vector<std::string> lines = ListLines(about);
    DestroyWindow(about);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(*platform::Utf8ToUtf16(lines[1]), wide.substr(0, 255));
    EXPECT_EQ(lines[1].find("\xEF\xBF\xBD"), std::string::npos) << "U+FFFD shown";
}

TEST(StartUp, TheImageFileNamedOnTheCommandLineIsWritten) {
    const auto image = platform::ReadResource("RC_DANE");
    ASSERT_TRUE(image);
    wchar_t folder[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, folder), 0u);
    const std::wstring path = std::wstring(folder) + L"obraz źdźbło.bin";
    FILE *file = _wfopen(path.c_str(), L"wb");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::fwrite(image->data(), 1, image->size(), file), image->size());
    std::fclose(file);

    TMainWindow form(platform::SplitCommandLine((L"tav100.exe \"P=" + path + L"\"").c_str()));
    EXPECT_FALSE(form.EndRequested());
    const std::string utf8 = platform::Utf16ToUtf8(path);
    EXPECT_EQ(form.FileParam, utf8);
    ASSERT_TRUE(form.Programmer);
    const std::vector<std::string> lines = AboutLines(form.Programmer->ImageInfo);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].ends_with(" (File)")) << lines[0];
    EXPECT_EQ(lines[1], utf8);
    form.Close();
    DeleteFileW(path.c_str());
}

TEST(CommandLine, ArgumentsBecomeUtf8Once) {
    const std::vector<std::string> args =
        platform::SplitCommandLine(L"tav100.exe \"P=C:\\obrazy\\zażółć gęślą.bin\" c=1");
    EXPECT_EQ(args,
              (std::vector<std::string>{"tav100.exe", "P=C:\\obrazy\\zażółć gęślą.bin", "c=1"}));
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    platform::BecomeUiThread();
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    const int result = RUN_ALL_TESTS();
    CoUninitialize();
    return result;
}
