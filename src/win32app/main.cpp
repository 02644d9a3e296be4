// tav100.exe: the programmer's Win32 windows. Creates the main window (which makes the
// programmer) and the log window, runs the message loop, and ends in the reverse order.
#include "codepage_win32_p.h"
#include "dialogs_win32.h"
#include "handover.h"
#include "logwindow.h"
#include "mainwindow.h"

#include <commctrl.h>
#include <objbase.h>

#include <exception>
#include <memory>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int Show) {
    // The worker's steps and the port's events are served by this thread's messages.
    platform::BecomeUiThread();
    // The picture's decoder is a COM object of this thread.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);

    std::unique_ptr<TMainWindow> form1;
    try {
        form1 = std::make_unique<TMainWindow>(platform::SplitCommandLine(GetCommandLineW()));
        LogWindow = new TLogWindow();
    } catch (const std::exception &e) {
        platform::ShowMessage(e.what());
        return 1;
    }
    if (!form1->EndRequested()) {
        ShowWindow(form1->Handle(), Show);
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            // Tab moves between the main window's controls, as in a dialog.
            if (GetAncestor(msg.hwnd, GA_ROOT) == form1->Handle() &&
                IsDialogMessageW(form1->Handle(), &msg))
                continue;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    form1->Close();
    TLogWindow *log = LogWindow;
    LogWindow = nullptr;
    delete log;
    form1.reset();
    CoUninitialize();
    return 0;
}
