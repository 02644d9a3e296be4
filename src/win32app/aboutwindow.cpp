// The about window: a tool window that stays on top, its list on a silver background in
// the bold form font.
#include "aboutwindow.h"

#include "controls.h"
#include "dpi.h"
#include "panels.h"
#include "stamp.h"
#include "versioncheck.h"
#include "wide.h"

#include <oleauto.h>

namespace {

// Shows a few lines about the firmware image in a list that fills a small topmost window.
// OpenAbout creates the window hidden, sizes it for its monitor, then adds, subclasses and fills
// the list before showing it. FAbout ties the parts together: OpenAbout sets it, ListProc destroys
// the window through it, and AboutProc clears it on WM_DESTROY, which lets the next OpenAbout
// build a new window.
constexpr int ClientWidth = 563, ClientHeight = 186;
constexpr int ItemHeight = 13;
constexpr COLORREF Silver = RGB(0xC0, 0xC0, 0xC0);
constexpr const char *LoaderLine = "Loader   v.1.0d PL";

HWND FAbout = nullptr;

// The day of Stamp in the operator's short date format.
std::string StampDateText(const std::string &Stamp) {
    SYSTEMTIME day{};
    wchar_t text[80];
    // The || skips the formatting when the conversion has failed and day holds nothing usable.
    // GetDateFormatW takes the buffer's size in characters, hence std::size and not sizeof.
    if (!VariantTimeToSystemTime(StampDay(Stamp), &day) ||
        GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &day, nullptr, text,
                       static_cast<int>(std::size(text))) == 0)
        return "(" + Stamp + ")"; // a day the system cannot write: the stamp as it stands
    return platform::Utf16ToUtf8(text);
}

// The list's font and line height at Dpi.
void SetListDpi(HWND List, UINT Dpi) {
    SendMessageW(List, WM_SETFONT, reinterpret_cast<WPARAM>(FormFont(true, Dpi)), FALSE);
    // The row height does not follow the font by itself. At 144 DPI the 13 designed pixels become
    // 19.5, which Scaled rounds to 20.
    SendMessageW(List, LB_SETITEMHEIGHT, 0, Scaled(ItemHeight, Dpi));
    InvalidateRect(List, nullptr, TRUE);
}

// Any mouse button on the list closes the window.
LRESULT CALLBACK ListProc(HWND List, UINT Message, WPARAM W, LPARAM L) {
    const auto base = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(List, GWLP_USERDATA));
    switch (Message) {
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_XBUTTONDOWN:
        // Destroying the parent destroys this list too, so the press is not passed on to base
        // afterwards.
        if (FAbout != nullptr)
            DestroyWindow(FAbout);
        return 0;
    }
    return CallWindowProcW(base, List, Message, W, L);
}

LRESULT CALLBACK AboutProc(HWND Window, UINT Message, WPARAM W, LPARAM L) {
    // Made once and kept for later windows; the system does not delete a brush returned from
    // WM_CTLCOLORLISTBOX.
    static HBRUSH silver = CreateSolidBrush(Silver);
    switch (Message) {
    case WM_CTLCOLORLISTBOX:
        // The brush fills the list's empty area, while this colour goes behind the text; without
        // it the lines would stand on boxes of another colour.
        SetBkColor(reinterpret_cast<HDC>(W), Silver);
        return reinterpret_cast<LRESULT>(silver);
    case WM_SIZE:
        // The resize in OpenAbout comes before the list exists; GetDlgItem then gives null and
        // MoveWindow changes nothing.
        MoveWindow(GetDlgItem(Window, idListBox1), 0, 0, LOWORD(L), HIWORD(L), TRUE);
        return 0;
    case WM_DPICHANGED: {
        SetListDpi(GetDlgItem(Window, idListBox1), LOWORD(W));
        const auto *r = reinterpret_cast<const RECT *>(L);
        // L carries the rectangle the system suggests for the new DPI. Taking it sends WM_SIZE,
        // which fits the list to the new client area.
        SetWindowPos(Window, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_DESTROY:
        if (FAbout == Window)
            FAbout = nullptr;
        break;
    }
    return DefWindowProcW(Window, Message, W, L);
}

} // namespace

// Gives two lines, or three for an image from a file, whose path goes between the version and the
// loader line. A source other than the two tested adds no suffix.
std::vector<std::string> AboutLines(const FirmwareInfo &Image) {
    std::string source;
    if (Image.Source == SourceFile)
        source = " (File)";
    else if (Image.Source == SourceBuiltIn)
        source = " (Memory)";
    // The version is the image's text in its code page; the path is the command line's.
    std::vector<std::string> lines{"Firmware v." + ImageTextShown(Image.Version) + "  " +
                                   StampDateText(Image.Stamp) + source};
    if (Image.Source == SourceFile)
        lines.push_back(Image.FileName);
    lines.push_back(LoaderLine);
    return lines;
}

HWND AboutWindow() {
    return FAbout;
}

void OpenAbout(const FirmwareInfo &Image) {
    if (FAbout != nullptr)
        return;
    // The static initialiser registers the class on the first call only, since a second
    // registration of the same name would fail.
    static const bool registered = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = AboutProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
        wc.lpszClassName = AboutWindowClass;
        return RegisterClassW(&wc) != 0;
    }();
    (void)registered;
    constexpr DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    constexpr DWORD exStyle = WS_EX_TOOLWINDOW | WS_EX_TOPMOST;
    // Created unscaled and without WS_VISIBLE, because the DPI can be asked only once the window
    // exists.
    FAbout = CreateWindowExW(exStyle, AboutWindowClass, L"", style, 0, 0, ClientWidth, ClientHeight,
                             nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (FAbout == nullptr)
        return;
    // The designed client area at the DPI of its monitor, centred in the work area.
    const UINT dpi = WindowDpi(FAbout);
    const SIZE outer =
        OuterSize(Scaled(ClientWidth, dpi), Scaled(ClientHeight, dpi), style, exStyle, dpi);
    RECT work;
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    // Half of the spare room goes on each side: with a work area 1920 wide from 0 and an outer
    // width of 600, the left edge is at 660.
    SetWindowPos(FAbout, nullptr, work.left + (work.right - work.left - outer.cx) / 2,
                 work.top + (work.bottom - work.top - outer.cy) / 2, outer.cx, outer.cy,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    RECT client;
    GetClientRect(FAbout, &client);
    // LBS_NOINTEGRALHEIGHT keeps the list as high as the client area. Otherwise it would shrink to
    // whole rows, 14 of 13 pixels or 182 of the 186, and leave a strip of the window uncovered.
    HWND list = CreateWindowExW(
        0, L"LISTBOX", L"", WS_CHILD | WS_VISIBLE | LBS_NOSEL | LBS_NOINTEGRALHEIGHT, 0, 0,
        client.right, client.bottom, FAbout, reinterpret_cast<HMENU>(idListBox1),
        GetModuleHandleW(nullptr), nullptr);
    SetListDpi(list, dpi);
    // The old procedure must be stored before ListProc is installed, as ListProc reads it for each
    // message it passes on.
    SetWindowLongPtrW(list, GWLP_USERDATA, GetWindowLongPtrW(list, GWLP_WNDPROC));
    SetWindowLongPtrW(list, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ListProc));
    for (const std::string &line : AboutLines(Image))
        SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(line).c_str()));
    // Shown without taking the activation, so the keyboard stays with the window in use.
    ShowWindow(FAbout, SW_SHOWNOACTIVATE);
}
