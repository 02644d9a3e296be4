// The Win32 windows in the test's own process, on the built-in image and the real engine:
// the step panels' captions and colours, the port chooser filled from the registry's list
// in the chooser's order, the progress bar's range and position, the log window that
// takes lines only while shown, the about window's lines and its single instance, and the
// command line turned into UTF-8. Buttons are pressed with BM_CLICK, as an operator would.
// The engine first: windows.h's EV_* macros would rename the serial port's own constants.
#include "programmer.h"

#include "aboutwindow.h"
#include "commandline.h"
#include "handover.h"
#include "logwindow.h"
#include "mainwindow.h"
#include "panels.h"
#include "port_list.h"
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
#include <objbase.h>

namespace {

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

    std::vector<std::string> expected = platform::ListSerialPorts();
    std::stable_sort(expected.begin(), expected.end(), platform::PortNameLess);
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

TEST_F(MainWindow, ChooserKeepsThePortChosenWhenTheListChanges) {
    const auto saved = TMainWindow::PortNamesSource;
    std::vector<std::string> ports{"COM3", "COM1", "COM10"};
    TMainWindow::PortNamesSource = [&ports](std::vector<std::string> &List) { List = ports; };
    Click(idButDalej);
    EXPECT_EQ(ChooserItems(), (std::vector<std::string>{"COM1", "COM10", "COM3"}));
    // The operator picks COM10: it stays the box's text when a refresh no longer lists it.
    HWND box = Control(idComboBox1);
    SendMessageW(box, CB_SETCURSEL, 1, 0);
    SendMessageW(GetParent(box), WM_COMMAND, MAKEWPARAM(idComboBox1, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(box));
    EXPECT_EQ(Form->PortName, "COM10");
    ports = {"COM4"};
    EXPECT_TRUE(Form->RefreshPorts());
    EXPECT_EQ(ChooserItems(), std::vector<std::string>{"COM4"});
    EXPECT_EQ(Form->ChosenPort(), "COM10");
    TMainWindow::PortNamesSource = saved;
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
        Form->Programmer->RunState.RecordIndex = index;
        Form->Timer1Timer();
        EXPECT_TRUE(Shown(idBar)) << index;
        EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), index);
    }
    Form->Programmer->RunState.RecordIndex = -1;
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
    RECT client;
    GetClientRect(about, &client);
    EXPECT_EQ(client.right, 563);
    EXPECT_EQ(client.bottom, 186);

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

    TMainWindow form(SplitCommandLine((L"tav100.exe \"P=" + path + L"\"").c_str()));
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
        SplitCommandLine(L"tav100.exe \"P=C:\\obrazy\\zażółć gęślą.bin\" c=1");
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
