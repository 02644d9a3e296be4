// The log window: closing it hides it; its text stays until the program ends.
#include "logwindow.h"

#include "controls.h"
#include "dpi.h"
#include "handover.h"
#include "panels.h"
#include "wide.h"

#include <stdexcept>

// Runs a top-level window whose text box fills its client area and appends lines of text to it.
// The constructor passes the object's address to WindowProc, which keeps it in the window's user
// data and so reaches Memo1 and Showing. WM_SHOWWINDOW copies the window's visibility into the
// atomic Showing; AddLine tests that on the caller's thread before it hands the append to the
// user-interface thread.
TLogWindow *LogWindow = nullptr;

namespace {
constexpr int FormLeft = 123, FormTop = 167, FormWidth = 672, FormHeight = 447;
} // namespace

TLogWindow::TLogWindow() {
    static const bool registered = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = WindowProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
        wc.lpszClassName = LogWindowClass;
        return RegisterClassW(&wc) != 0;
    }();
    (void)registered;
    // WindowProc already runs inside this call, while Memo1 is still null, so its handlers test
    // Memo1 before using it. Without WS_VISIBLE the window starts hidden.
    Window =
        CreateWindowExW(0, LogWindowClass, L"Form2", WS_OVERLAPPEDWINDOW, FormLeft, FormTop,
                        FormWidth, FormHeight, nullptr, nullptr, GetModuleHandleW(nullptr), this);
    if (Window == nullptr)
        throw std::runtime_error("the log window cannot be created");
    // Its designed place and size, at 96 DPI, scaled to the DPI of its monitor.
    const UINT dpi = WindowDpi(Window);
    SetWindowPos(Window, nullptr, Scaled(FormLeft, dpi), Scaled(FormTop, dpi),
                 Scaled(FormWidth, dpi), Scaled(FormHeight, dpi), SWP_NOZORDER | SWP_NOACTIVATE);
    // Editable, wrapping its lines, without scroll bars.
    Memo1 = CreateWindowExW(
        WS_EX_CLIENTEDGE, L"EDIT", L"",
        WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN, 0, 0, 0,
        0, Window, reinterpret_cast<HMENU>(idMemo1), GetModuleHandleW(nullptr), nullptr);
    if (Memo1 == nullptr)
        throw std::runtime_error("the log window's text box cannot be created");
    SendMessageW(Memo1, WM_SETFONT, reinterpret_cast<WPARAM>(FormFont(false, dpi)), FALSE);
    SendMessageW(Memo1, EM_SETLIMITTEXT, 0, 0); // no limit but memory's
    RECT client;
    GetClientRect(Window, &client);
    // The WM_SIZE messages so far came before Memo1 existed, so the text box gets its first size
    // here.
    MoveWindow(Memo1, 0, 0, client.right, client.bottom, FALSE);
}

// Must run on the thread that created the window, as DestroyWindow requires; the text box goes
// with its parent.
TLogWindow::~TLogWindow() {
    Showing = false;
    if (Window != nullptr)
        DestroyWindow(Window);
}

void TLogWindow::Show() {
    ShowWindow(Window, SW_SHOW);
    SetForegroundWindow(Window);
}

// The lambda holds Line by reference, so the hand-over must not return before the lambda has run.
void TLogWindow::AddLine(const std::string &Line) {
    if (!Showing)
        return;
    // The window may be hidden before the line arrives: the user-interface thread asks
    // again, and only it touches the text box.
    platform::RunOnUiThread([this, &Line] {
        if (!IsWindowVisible(Window))
            return;
        const int end = GetWindowTextLengthW(Memo1);
        // The line break goes before the new line, not after it: "A" then "B" gives "A\r\nB", with
        // no empty line at the end.
        const std::wstring text = (end > 0 ? L"\r\n" : L"") + Wide(Line);
        // An empty selection at the end makes EM_REPLACESEL insert there; otherwise it would
        // overwrite whatever the user has selected.
        SendMessageW(Memo1, EM_SETSEL, end, end);
        SendMessageW(Memo1, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
    });
}

LRESULT CALLBACK TLogWindow::WindowProc(HWND Window, UINT Message, WPARAM W, LPARAM L) {
    if (Message == WM_NCCREATE) {
        auto *create = reinterpret_cast<CREATESTRUCTW *>(L);
        SetWindowLongPtrW(Window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto *self = reinterpret_cast<TLogWindow *>(GetWindowLongPtrW(Window, GWLP_USERDATA));
    switch (Message) {
    // Sent for Show as well as for the hiding in WM_CLOSE, so neither has to set Showing itself.
    case WM_SHOWWINDOW:
        if (self != nullptr)
            self->Showing = W != FALSE;
        break;
    case WM_SIZE:
        if (self != nullptr && self->Memo1 != nullptr)
            MoveWindow(self->Memo1, 0, 0, LOWORD(L), HIWORD(L), TRUE);
        return 0;
    case WM_CLOSE:
        ShowWindow(Window, SW_HIDE); // closing hides it; it can be shown again
        // Returning without DefWindowProcW matters: its default for WM_CLOSE destroys the window.
        return 0;
    case WM_DPICHANGED: {
        if (self != nullptr && self->Memo1 != nullptr)
            SendMessageW(self->Memo1, WM_SETFONT,
                         reinterpret_cast<WPARAM>(FormFont(false, LOWORD(W))), TRUE);
        const auto *r = reinterpret_cast<const RECT *>(L);
        // A changed size brings WM_SIZE, which fits the text box to the new client area.
        SetWindowPos(Window, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    }
    return DefWindowProcW(Window, Message, W, L);
}
