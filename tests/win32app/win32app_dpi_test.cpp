// tav100.exe's main window at the display's DPI, seen from outside as the operator sees it:
// its controls sit at their designed places (pixels at 96 DPI) times DPI / 96 within a pixel,
// and its step panels paint their colours under the visual styles. (A change of DPI comes as a
// message with a pointer that no other process can pass: win32app_test sends it in the program's
// own process.) The program is TAV_WIN_PROGRAM when set (scripts/test-windows.sh names the
// installed one, in a Wine prefix of 144 DPI, with TAV_WIN_EXPECT_DPI), the build's otherwise. With
// TAV_WIN_SCREENSHOTS set, the window is saved as win32-main-<DPI>dpi.png.
#include "controls.h"
#include "designed_layout.h"
#include "driver.h"
#include "emulated_device.h"
#include "screenshot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

int ScaledBy(int Designed, UINT Dpi) {
    return MulDiv(Designed, static_cast<int>(Dpi), 96);
}

class MainWindowDpi : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string program = EnvOr("TAV_WIN_PROGRAM");
        if (program.empty())
            program = WindowsPath(TAV_WIN32APP_PATH);
        std::wstring command = L"\"" + Wide(program) + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                   nullptr, &startup, &Program))
            << program << ": error " << GetLastError();
        ASSERT_TRUE(WaitFor([] {
            Main = FindWindowOf(Program.dwProcessId, MainWindowClass);
            return Main != nullptr;
        })) << "no main window";
        // The worker's first pass has reset the window: the first step is lit.
        ASSERT_TRUE(WaitFor([] { return Colour(idPanelDipSwitch) == clLime; }));
        // Wholly on the screen, for its pixels.
        SetWindowPos(Main, HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE);
    }
    static void TearDownTestSuite() {
        if (Program.hProcess == nullptr)
            return;
        if (Main != nullptr)
            PostMessageW(Main, WM_CLOSE, 0, 0);
        const DWORD waited = WaitForSingleObject(Program.hProcess, 60'000);
        if (waited != WAIT_OBJECT_0)
            TerminateProcess(Program.hProcess, 99);
        DWORD code = 99;
        GetExitCodeProcess(Program.hProcess, &code);
        EXPECT_EQ(waited, WAIT_OBJECT_0) << "closing the main window ends the program";
        EXPECT_EQ(code, 0u);
        CloseHandle(Program.hThread);
        CloseHandle(Program.hProcess);
        Program = {};
        Main = nullptr;
    }
    void SetUp() override { ASSERT_NE(Main, nullptr); }

    static HWND Control(TControlId Id) { return FindControl(Main, Id); }
    static TColor Colour(TControlId Panel) {
        DWORD_PTR colour = clBtnFace;
        SendMessageTimeoutW(Control(Panel), PanelGetColour, 0, 0, SMTO_ABORTIFHUNG, 5000, &colour);
        return static_cast<TColor>(colour);
    }
    static inline PROCESS_INFORMATION Program{};
    static inline HWND Main = nullptr;
};

TEST_F(MainWindowDpi, ControlsSitAtTheDesignedPlacesScaledToTheDisplay) {
    const UINT dpi = GetDpiForWindow(Main);
    HDC screen = GetDC(nullptr);
    EXPECT_EQ(dpi, static_cast<UINT>(GetDeviceCaps(screen, LOGPIXELSY)))
        << "a per-monitor aware window has its monitor's DPI, not 96";
    ReleaseDC(nullptr, screen);
    if (const std::string expected = EnvOr("TAV_WIN_EXPECT_DPI"); !expected.empty()) {
        EXPECT_EQ(dpi, static_cast<UINT>(std::stoul(expected))) << "the prefix's LogPixels";
    }
    ExpectLaidOutAt(Main, dpi);

    // The panels paint their own colours: lime for the step under way, the button face for
    // the others, whatever the visual styles do to the common controls.
    RECT panel;
    GetClientRect(Control(idPanelDipSwitch), &panel);
    const POINT left{ScaledBy(4, dpi), panel.bottom / 2};
    EXPECT_TRUE(WaitFor([&] {
        return ScreenColour(Control(idPanelDipSwitch), left) == RGB(0, 255, 0);
    })) << std::hex
        << ScreenColour(Control(idPanelDipSwitch), left);
    EXPECT_TRUE(WaitFor([&] {
        return ScreenColour(Control(idPanelRS232), left) == GetSysColor(COLOR_BTNFACE);
    })) << std::hex
        << ScreenColour(Control(idPanelRS232), left);

    // The device picture is drawn between them (its middle is the board, not the face).
    HWND picture = Control(idImage1);
    RECT area;
    GetClientRect(picture, &area);
    const POINT middle{area.right / 2, area.bottom / 2};
    EXPECT_TRUE(WaitFor([&] {
        const COLORREF shown = ScreenColour(picture, middle);
        return shown != CLR_INVALID && shown != GetSysColor(COLOR_BTNFACE);
    })) << "no picture: "
        << std::hex << ScreenColour(picture, middle);

    if (const std::string shots = EnvOr("TAV_WIN_SCREENSHOTS"); !shots.empty()) {
        RedrawWindow(Main, nullptr, nullptr,
                     RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
        SendMessageTimeoutW(Main, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, nullptr);
        const std::string file =
            WindowsPath(shots + "/win32-main-" + std::to_string(dpi) + "dpi.png");
        EXPECT_EQ(SaveWindowPng(Main, Wide(file)), "") << file;
    }
}

} // namespace
