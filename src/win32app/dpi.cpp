// The DPI calls that came with Windows 10 1607 are looked up at run time, so that the
// program still starts on the older systems its manifest names (with the screen's DPI).
#include "dpi.h"

namespace {

template <class F> F User32Function(const char *Name) {
    static HMODULE user32 = GetModuleHandleW(L"user32.dll");
    if (user32 == nullptr)
        return nullptr;
    // Through the plain function type, which every function type may be cast to and from.
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(user32, Name)));
}

UINT ScreenDpi() {
    HDC screen = GetDC(nullptr);
    const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
    if (screen != nullptr)
        ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : DesignedDpi;
}

} // namespace

UINT WindowDpi(HWND Window) {
    using TGetDpiForWindow = UINT(WINAPI *)(HWND);
    static const auto getDpiForWindow = User32Function<TGetDpiForWindow>("GetDpiForWindow");
    if (getDpiForWindow != nullptr && Window != nullptr) {
        const UINT dpi = getDpiForWindow(Window);
        if (dpi > 0)
            return dpi;
    }
    return ScreenDpi();
}

SIZE OuterSize(int Width, int Height, DWORD Style, DWORD ExStyle, UINT Dpi) {
    using TAdjustForDpi = BOOL(WINAPI *)(RECT *, DWORD, BOOL, DWORD, UINT);
    static const auto adjustForDpi = User32Function<TAdjustForDpi>("AdjustWindowRectExForDpi");
    RECT outer{0, 0, Width, Height};
    if (adjustForDpi == nullptr || !adjustForDpi(&outer, Style, FALSE, ExStyle, Dpi))
        AdjustWindowRectEx(&outer, Style, FALSE, ExStyle);
    return {outer.right - outer.left, outer.bottom - outer.top};
}

void FitClientToDpi(HWND Window, int Width, int Height) {
    const UINT dpi = WindowDpi(Window);
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(Window, GWL_STYLE));
    const auto exStyle = static_cast<DWORD>(GetWindowLongPtrW(Window, GWL_EXSTYLE));
    const SIZE outer = OuterSize(Scaled(Width, dpi), Scaled(Height, dpi), style, exStyle, dpi);
    SetWindowPos(Window, nullptr, 0, 0, outer.cx, outer.cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}
