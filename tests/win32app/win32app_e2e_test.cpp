// tav100.exe under Wine, driven from outside as an operator would: buttons pressed with
// BM_CLICK, the port chosen with CB_SETCURSEL and CBN_SELCHANGE, message boxes found by
// their caption and answered with their own buttons. The ports are the ones
// scripts/test-windows.sh maps: the device emulator (TAV_WIN_EMU_PORT, its memory dumped
// to TAV_WIN_EMU_DUMP after the final command) and a line where nothing answers
// (TAV_WIN_PORT_DEAD). With TAV_WIN_SCREENSHOTS set, the windows and a question are saved
// there as PNG files. The tests run in order on one program, started with R= (its report
// file): each begins and ends at the DIP switches, and the last reads the report. Another
// start of the program is on a damaged image file.
// The image's helpers first: windows.h's LoadImage macro would rename TFirmWare's.
#include "emulated_device.h"

#include "controls.h"
#include "dialogs.h"
#include "driver.h"
#include "screenshot.h"
#include "texts.h"
#include "wide.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr auto ProgrammingLimit = 300s;

// The running tav100.exe, shared by the tests in their order.
class Tav100 : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Port = EnvOr("TAV_WIN_EMU_PORT");
        DeadPort = EnvOr("TAV_WIN_PORT_DEAD");
        Dump = EnvOr("TAV_WIN_EMU_DUMP");
        Shots = EnvOr("TAV_WIN_SCREENSHOTS");
        if (Port.empty() || DeadPort.empty() || Dump.empty())
            return;
        wchar_t folder[MAX_PATH];
        ASSERT_GT(GetTempPathW(MAX_PATH, folder), 0u);
        ReportFile = std::wstring(folder) + L"tav100 runs.jsonl";
        DeleteFileW(ReportFile.c_str());
        std::wstring command =
            L"\"" + Wide(WindowsPath(TAV_WIN32APP_PATH)) + L"\" \"R=" + ReportFile + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                   nullptr, &startup, &Program))
            << "error " << GetLastError();
        ASSERT_TRUE(WaitFor([] {
            Main = FindWindowOf(Program.dwProcessId, MainWindowClass);
            return Main != nullptr;
        })) << "no main window";
    }
    static void TearDownTestSuite() {
        if (Program.hProcess == nullptr)
            return;
        if (WaitForSingleObject(Program.hProcess, 0) == WAIT_TIMEOUT)
            TerminateProcess(Program.hProcess, 99);
        CloseHandle(Program.hThread);
        CloseHandle(Program.hProcess);
        Program = {};
    }
    void SetUp() override {
        if (Port.empty() || DeadPort.empty() || Dump.empty())
            GTEST_SKIP() << "no emulator mapped (TAV_WIN_EMU_PORT, TAV_WIN_PORT_DEAD, "
                            "TAV_WIN_EMU_DUMP): run scripts/test-windows.sh";
        ASSERT_NE(Main, nullptr);
        ASSERT_TRUE(WaitFor([] { return Colour(idPanelDipSwitch) == clLime; }))
            << "the run is not at the DIP switches";
    }

    static HWND Control(TControlId Id) { return FindControl(Main, Id); }
    static TColor Colour(TControlId Panel) {
        DWORD_PTR colour = clBtnFace;
        SendMessageTimeoutW(Control(Panel), PanelGetColour, 0, 0, SMTO_ABORTIFHUNG, 5000, &colour);
        return static_cast<TColor>(colour);
    }
    // What the screen shows of a panel at its left end, away from its centred caption and
    // inside its bevel: the colour it paints, under the visual styles too.
    static COLORREF Painted(TControlId Panel) {
        RECT r;
        GetClientRect(Control(Panel), &r);
        return ScreenColour(Control(Panel), {4, r.bottom / 2});
    }
    static bool PaintedAs(TControlId Panel, COLORREF Colour) {
        return WaitFor([Panel, Colour] { return Painted(Panel) == Colour; });
    }
    // Posted: a press that opens a message box returns only once it is answered.
    static void Click(TControlId Button) { PostMessageW(Control(Button), BM_CLICK, 0, 0); }
    static void ChoosePort(const std::string &Name) {
        HWND box = Control(idComboBox1);
        const std::wstring name = Wide(Name);
        const LRESULT index = SendMessageW(box, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                           reinterpret_cast<LPARAM>(name.c_str()));
        ASSERT_NE(index, CB_ERR) << Name << " is not in the chooser";
        SendMessageW(box, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
        SendMessageW(GetParent(box), WM_COMMAND, MAKEWPARAM(idComboBox1, CBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(box));
        EXPECT_EQ(TextOf(box), Name);
    }
    // The message box with Caption, once it is shown.
    static HWND WaitForBox(const std::string &Caption) {
        HWND box = nullptr;
        WaitFor([&] {
            box = FindWindowOf(Program.dwProcessId, L"#32770", Wide(Caption));
            return box != nullptr;
        });
        return box;
    }
    static std::string BoxText(HWND Box) { return TextOf(GetDlgItem(Box, 0xFFFF)); }
    // A button's caption without its access key's mark.
    static std::string ButtonText(HWND Box, int Id) {
        std::string text = TextOf(GetDlgItem(Box, Id));
        std::erase(text, '&');
        return text;
    }
    static void Answer(HWND Box, int Id) {
        PostMessageW(GetDlgItem(Box, Id), BM_CLICK, 0, 0);
        EXPECT_TRUE(WaitFor([Box] { return !IsWindow(Box); })) << "the box stays open";
    }
    static void Shoot(HWND Window, const char *Name) {
        if (Shots.empty())
            return;
        // Drawn now; the answer to a message sent after it means the program has drawn
        // and gone back to its loop, which hands the drawing to the display.
        RedrawWindow(Window, nullptr, nullptr,
                     RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
        SendMessageTimeoutW(Window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, nullptr);
        const std::string file = WindowsPath(Shots + "/" + Name + ".png");
        const std::string why = SaveWindowPng(Window, Wide(file));
        EXPECT_EQ(why, "") << file;
    }

    // The report file's lines, each one JSON object.
    static std::vector<nlohmann::json> ReportLines() {
        std::vector<nlohmann::json> lines;
        FILE *file = _wfopen(ReportFile.c_str(), L"rb");
        if (file == nullptr)
            return lines;
        std::string text;
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
            text.append(buffer, n);
        std::fclose(file);
        for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
            lines.push_back(nlohmann::json::parse(text.substr(at, end - at), nullptr, false));
        return lines;
    }
    static std::string Title() { return TextOf(Main); }

    static inline PROCESS_INFORMATION Program{};
    static inline HWND Main = nullptr;
    static inline std::string Port, DeadPort, Dump, Shots;
    static inline std::wstring ReportFile;
};

TEST_F(Tav100, StartsAtTheDipSwitchesWithItsWindows) {
    EXPECT_EQ(TextOf(Main), "Program urządzenia TAV-100  2.15 PL");
    EXPECT_EQ(TextOf(Control(idPanelDipSwitch)), texts::StepDipSwitch);
    EXPECT_TRUE(PaintedAs(idPanelDipSwitch, RGB(0, 255, 0)))
        << std::hex << Painted(idPanelDipSwitch);
    EXPECT_TRUE(PaintedAs(idPanelRS232, GetSysColor(COLOR_BTNFACE)))
        << std::hex << Painted(idPanelRS232);
    Shoot(Main, "win32-main");

    Click(idButInfo);
    HWND about = nullptr;
    ASSERT_TRUE(WaitFor(
        [&about] { return (about = FindWindowOf(Program.dwProcessId, AboutWindowClass)); }));
    // Let it paint before the picture is taken: its list has its lines.
    HWND list = GetDlgItem(about, idListBox1);
    EXPECT_TRUE(WaitFor([list] { return SendMessageW(list, LB_GETCOUNT, 0, 0) == 2; }));
    Shoot(about, "win32-about");
    PostMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 10));
    EXPECT_TRUE(WaitFor([about] { return !IsWindow(about); })) << "a click closes it";
}

TEST_F(Tav100, SilentDeviceTurnsTheIdentificationRed) {
    Click(idButDalej);
    ASSERT_TRUE(WaitFor([] { return Colour(idPanelRS232) == clLime; }));
    ChoosePort(DeadPort);
    Click(idButDalej);
    ASSERT_TRUE(WaitFor([] { return Colour(idPanelFndTAV) != clBtnFace; }));
    HWND notice = WaitForBox(ApplicationName);
    ASSERT_NE(notice, nullptr) << "no failure notice";
    EXPECT_EQ(BoxText(notice), texts::NoDevice);
    EXPECT_EQ(Colour(idPanelFndTAV), clRed);
    Answer(notice, IDOK);
    EXPECT_TRUE(PaintedAs(idPanelFndTAV, RGB(255, 0, 0))) << std::hex << Painted(idPanelFndTAV);
    // The failed run waits for Stop, which asks nothing once it has failed.
    Click(idButStop);
    EXPECT_TRUE(WaitFor([] { return Colour(idPanelDipSwitch) == clLime; }));
    EXPECT_EQ(Colour(idPanelFndTAV), clBtnFace);
    EXPECT_EQ(Title(), "Program urządzenia TAV-100  2.15 PL (zaprogramowane: 0, nieudane: 1)");
}

TEST_F(Tav100, ProgramsTheEmulatorAfterTheVersionQuestion) {
    const TDeviceMemory expected = ExpectedMemory();
    std::remove(WindowsPath(Dump).c_str());
    // The log window, shown, takes the run's traffic.
    Click(idButton1);
    HWND log = nullptr;
    ASSERT_TRUE(
        WaitFor([&log] { return (log = FindWindowOf(Program.dwProcessId, LogWindowClass)); }));
    EXPECT_EQ(TextOf(log), "Form2");
    Click(idButDalej);
    ASSERT_TRUE(WaitFor([] { return Colour(idPanelRS232) == clLime; }));
    ChoosePort(Port);
    Click(idButDalej);
    // The emulator's version 2.10 is older than the image's 2.15.
    HWND question = WaitForBox(platform::QuestionCaption);
    ASSERT_NE(question, nullptr) << "no version question";
    EXPECT_EQ(BoxText(question), "Ładowana wersja programu (2.15 PL) jest nowszą wersją programu "
                                 "dla tego urządzenia !\rCzy przeprowadzić programowanie ?");
    EXPECT_EQ(ButtonText(question, IDYES), "Tak");
    EXPECT_EQ(ButtonText(question, IDNO), "Nie");
    EXPECT_EQ(GetWindowLongPtrW(GetDlgItem(question, IDNO), GWL_STYLE) & BS_DEFPUSHBUTTON,
              BS_DEFPUSHBUTTON)
        << "No is the default";
    Shoot(question, "win32-question");
    Answer(question, IDYES);

    ASSERT_TRUE(WaitFor([] { return Colour(idPanelProg) == clLime; }));
    EXPECT_TRUE(WaitFor([] { return IsWindowVisible(Control(idBar)); })) << "no progress bar";
    ASSERT_TRUE(WaitFor([] { return Colour(idPanelKoniecProg) == clLime; }, ProgrammingLimit));
    EXPECT_EQ(TextOf(Control(idPanelKoniecProg)), texts::Programmed);
    const std::string traffic = TextOf(GetDlgItem(log, idMemo1));
    EXPECT_EQ(traffic.rfind("TX:", 0), 0u) << traffic.substr(0, 200);
    EXPECT_NE(traffic.find("\r\nRX:"), std::string::npos);
    Click(idButton1); // the shown log window comes forward
    EXPECT_TRUE(WaitFor([log] { return GetForegroundWindow() == log; }));
    Shoot(log, "win32-log");
    PostMessageW(log, WM_CLOSE, 0, 0);
    EXPECT_TRUE(WaitFor([log] { return !IsWindowVisible(log); }));
    std::optional<TDeviceMemory> memory;
    EXPECT_TRUE(WaitFor([&] {
        memory = ReadDump(WindowsPath(Dump));
        return memory && FirstDifference(*memory, expected) == -1;
    })) << "the emulator's memory differs from the image";
    EXPECT_EQ(Title(), "Program urządzenia TAV-100  2.15 PL (zaprogramowane: 1, nieudane: 1)");
    Click(idButDalej); // a new run
}

TEST_F(Tav100, StopAsksBeforeItEndsARun) {
    Click(idButDalej);
    ASSERT_TRUE(WaitFor([] { return Colour(idPanelRS232) == clLime; }));
    ChoosePort(Port);
    Click(idButDalej);
    // Programmed once already: the same question again.
    HWND question = WaitForBox(platform::QuestionCaption);
    ASSERT_NE(question, nullptr);
    Answer(question, IDYES);
    ASSERT_TRUE(WaitFor([] { return Colour(idPanelProg) == clLime; }));

    Click(idButStop);
    HWND stop = WaitForBox(platform::QuestionCaption);
    ASSERT_NE(stop, nullptr) << "Stop asks first";
    EXPECT_EQ(BoxText(stop), texts::StopQuestion);
    Answer(stop, IDNO);
    EXPECT_EQ(Colour(idPanelProg), clLime) << "No goes on with the run";
    Click(idButStop);
    stop = WaitForBox(platform::QuestionCaption);
    ASSERT_NE(stop, nullptr);
    Answer(stop, IDYES);
    EXPECT_TRUE(WaitFor([] { return Colour(idPanelDipSwitch) == clLime; }));
    EXPECT_EQ(Colour(idPanelProg), clBtnFace);
}

// R=: one line per run as tav100-cli's --report writes them, the counts in the title.
TEST_F(Tav100, ReportsEveryRunOnceWithItsCountsInTheTitle) {
    const std::vector<nlohmann::json> lines = ReportLines();
    ASSERT_EQ(lines.size(), 3u) << "the silent device, the programmed one and the stopped one";
    const struct {
        const char *Result;
        nlohmann::json Step;
    } expected[] = {{"failed", "identify"}, {"programmed", nullptr}, {"stopped", "program"}};
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(lines[i].is_object());
        EXPECT_EQ(lines[i].at("unit"), i + 1);
        EXPECT_EQ(lines[i].at("result"), expected[i].Result);
        EXPECT_EQ(lines[i].at("step"), expected[i].Step);
        EXPECT_TRUE(lines[i].at("image").at("path").is_null()) << "the built-in image";
    }
    EXPECT_EQ(lines[0].at("port"), DeadPort);
    EXPECT_TRUE(lines[0].at("device_version").is_null());
    EXPECT_EQ(lines[1].at("port"), Port);
    EXPECT_EQ(lines[1].at("device_version"), "2.10");
    EXPECT_EQ(lines[1].at("final_confirmed"), true);
    EXPECT_EQ(Title(), "Program urządzenia TAV-100  2.15 PL (zaprogramowane: 1, nieudane: 2)");
}

TEST_F(Tav100, ClosingTheMainWindowEndsTheProgram) {
    PostMessageW(Main, WM_CLOSE, 0, 0);
    ASSERT_EQ(WaitForSingleObject(Program.hProcess, 60'000), WAIT_OBJECT_0);
    DWORD code = 99;
    GetExitCodeProcess(Program.hProcess, &code);
    EXPECT_EQ(code, 0u);
}

// A damaged image file: its notice, then the program ends without showing its window.
TEST(Tav100Start, RefusesADamagedImageFile) {
    wchar_t folder[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, folder), 0u);
    const std::wstring image = std::wstring(folder) + L"uszkodzony obraz.bin";
    FILE *file = _wfopen(image.c_str(), L"wb");
    ASSERT_NE(file, nullptr);
    std::fputs("no image at all", file);
    std::fclose(file);

    std::wstring command =
        L"\"" + Wide(WindowsPath(TAV_WIN32APP_PATH)) + L"\" \"P=" + image + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION program{};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &program))
        << "error " << GetLastError();
    HWND notice = nullptr;
    EXPECT_TRUE(WaitFor([&] {
        notice = FindWindowOf(program.dwProcessId, L"#32770", Wide(ApplicationName));
        return notice != nullptr;
    })) << "no notice";
    if (notice != nullptr) {
        EXPECT_EQ(TextOf(GetDlgItem(notice, 0xFFFF)), InvalidImageText);
        EXPECT_EQ(FindWindowOf(program.dwProcessId, MainWindowClass), nullptr);
        PostMessageW(GetDlgItem(notice, IDOK), BM_CLICK, 0, 0);
    }
    const DWORD waited = WaitForSingleObject(program.hProcess, 60'000);
    if (waited != WAIT_OBJECT_0)
        TerminateProcess(program.hProcess, 99);
    DWORD code = 99;
    GetExitCodeProcess(program.hProcess, &code);
    CloseHandle(program.hThread);
    CloseHandle(program.hProcess);
    DeleteFileW(image.c_str());
    ASSERT_EQ(waited, WAIT_OBJECT_0) << "the program does not end";
    EXPECT_EQ(code, 0u);
}

} // namespace
