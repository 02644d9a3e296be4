// The panel and picture classes, drawn with GDI.
#include "panels.h"

#include <algorithm>
#include <vector>

namespace {

// Implements two window classes, a coloured panel with a centred caption and a picture scaled to
// fit, and supplies the fonts for the forms. Each window owns a heap structure, made in
// WM_NCCREATE, kept in its user data and deleted in WM_NCDESTROY. Messages and setters change that
// structure and invalidate the window; the next WM_PAINT draws from it. RegisterPanelClasses has
// to run before a window of either class is created.
struct TPanelData {
    TColor Colour = clBtnFace;
    bool Raised = true;
    HFONT Font = nullptr;
};

struct TPictureData {
    platform::TPixels Pixels;
};

// The cast is unchecked: T must be the structure of the window's own class. The result is null
// before WM_NCCREATE and after WM_NCDESTROY.
template <class T> T *DataOf(HWND Window) {
    return reinterpret_cast<T *>(GetWindowLongPtrW(Window, GWLP_USERDATA));
}

void PaintPanel(HWND Window) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(Window, &paint);
    const TPanelData *data = DataOf<TPanelData>(Window);
    RECT r;
    GetClientRect(Window, &r);
    HBRUSH brush = CreateSolidBrush(ColourValue(data->Colour));
    FillRect(dc, &r, brush);
    DeleteObject(brush);
    if (data->Raised)
        DrawEdge(dc, &r, BDR_RAISEDINNER, BF_RECT);
    // Holds 255 characters and the terminator; a longer caption is drawn cut off.
    wchar_t caption[256];
    const int length = GetWindowTextW(Window, caption, static_cast<int>(std::size(caption)));
    if (length > 0) {
        HGDIOBJ old =
            SelectObject(dc, data->Font != nullptr ? data->Font : GetStockObject(DEFAULT_GUI_FONT));
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
        // DT_VCENTER works only together with DT_SINGLELINE; DT_NOPREFIX draws an ampersand as
        // itself instead of underlining the next letter.
        DrawTextW(dc, caption, length, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        // The panel's font must not stay selected when the device context is given back.
        SelectObject(dc, old);
    }
    EndPaint(Window, &paint);
}

LRESULT CALLBACK PanelProc(HWND Window, UINT Message, WPARAM W, LPARAM L) {
    switch (Message) {
    case WM_NCCREATE:
        SetWindowLongPtrW(Window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new TPanelData));
        // DefWindowProcW must still see this message: it stores the caption and returns the TRUE
        // without which creation fails.
        break;
    case WM_NCDESTROY:
        delete DataOf<TPanelData>(Window);
        SetWindowLongPtrW(Window, GWLP_USERDATA, 0);
        break;
    case WM_SETFONT:
        DataOf<TPanelData>(Window)->Font = reinterpret_cast<HFONT>(W);
        if (LOWORD(L))
            InvalidateRect(Window, nullptr, TRUE);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(DataOf<TPanelData>(Window)->Font);
    case WM_SETTEXT: {
        // The default procedure stores the new text first, so that the repaint reads it back with
        // GetWindowTextW.
        const LRESULT done = DefWindowProcW(Window, Message, W, L);
        InvalidateRect(Window, nullptr, TRUE);
        return done;
    }
    case PanelSetColour:
        // An unchanged colour causes no repaint, so a caller may send the colours of all its
        // panels at every step without flicker.
        if (DataOf<TPanelData>(Window)->Colour != static_cast<TColor>(W)) {
            DataOf<TPanelData>(Window)->Colour = static_cast<TColor>(W);
            InvalidateRect(Window, nullptr, TRUE);
        }
        return 0;
    case PanelGetColour:
        return DataOf<TPanelData>(Window)->Colour;
    case WM_ERASEBKGND:
        return 1; // WM_PAINT fills it all
    case WM_PAINT:
        PaintPanel(Window);
        return 0;
    // Controls notify their direct parent. Passing these on lets a button or combo box inside a
    // panel reach the main window, through several nested panels if need be, and the answer, such
    // as a WM_CTLCOLOREDIT brush, travels back the same way.
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
        return SendMessageW(GetParent(Window), Message, W, L);
    }
    return DefWindowProcW(Window, Message, W, L);
}

void PaintPicture(HWND Window) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(Window, &paint);
    RECT r;
    GetClientRect(Window, &r);
    FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
    const TPictureData *data = DataOf<TPictureData>(Window);
    const platform::TPixels &p = data->Pixels;
    // Keeps the divisions below from a zero width or height; in that case only the background is
    // drawn.
    if (p.Width > 0 && p.Height > 0 && r.right > 0 && r.bottom > 0) {
        // The largest size of the picture's proportions that fits, centred.
        const double scale = std::min(static_cast<double>(r.right) / p.Width,
                                      static_cast<double>(r.bottom) / p.Height);
        // A 400 x 300 picture in a 200 x 200 window has the scale min(0.5, 0.67) = 0.5, so it is
        // drawn 200 x 150 at (0, 25). The lower limit of 1 keeps a very flat or narrow picture
        // from vanishing.
        const int w = std::max(1, static_cast<int>(p.Width * scale));
        const int h = std::max(1, static_cast<int>(p.Height * scale));
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = p.Width;
        info.bmiHeader.biHeight = -p.Height; // rows from the top
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        SetStretchBltMode(dc, HALFTONE);
        // Windows asks for the brush origin to be set again after HALFTONE is chosen, or the brush
        // may be misaligned.
        SetBrushOrgEx(dc, 0, 0, nullptr);
        StretchDIBits(dc, (r.right - w) / 2, (r.bottom - h) / 2, w, h, 0, 0, p.Width, p.Height,
                      p.Bgrx.data(), &info, DIB_RGB_COLORS, SRCCOPY);
    }
    EndPaint(Window, &paint);
}

LRESULT CALLBACK PictureProc(HWND Window, UINT Message, WPARAM W, LPARAM L) {
    switch (Message) {
    case WM_NCCREATE:
        SetWindowLongPtrW(Window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new TPictureData));
        break;
    case WM_NCDESTROY:
        delete DataOf<TPictureData>(Window);
        SetWindowLongPtrW(Window, GWLP_USERDATA, 0);
        break;
    case WM_SIZE:
        // Scale and position depend on the whole client area, so a resize has to redraw all of it,
        // not just the newly uncovered strip.
        InvalidateRect(Window, nullptr, FALSE);
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT:
        PaintPicture(Window);
        return 0;
    }
    return DefWindowProcW(Window, Message, W, L);
}

} // namespace

void RegisterPanelClasses() {
    // The static's initialiser runs at the first call only; later calls register nothing.
    static const bool registered = [] {
        WNDCLASSW wc{};
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.lpfnWndProc = PanelProc;
        wc.lpszClassName = PanelClass;
        RegisterClassW(&wc);
        // The same structure serves for both classes, which differ only in procedure and name;
        // neither has a background brush, since both paint their whole client area.
        wc.lpfnWndProc = PictureProc;
        wc.lpszClassName = PictureClass;
        RegisterClassW(&wc);
        return true;
    }();
    (void)registered;
}

COLORREF ColourValue(TColor Colour) {
    switch (Colour) {
    case clLime:
        return RGB(0, 255, 0);
    case clRed:
        return RGB(255, 0, 0);
    case clBtnFace:
        break;
    }
    // Also reached by a value outside the enumeration. The system colour is asked for at each
    // call, so a repaint follows a changed colour scheme.
    return GetSysColor(COLOR_BTNFACE);
}

// Panel must be a live window of PanelClass, because its data is used without a test.
void SetPanelBevel(HWND Panel, bool Raised) {
    DataOf<TPanelData>(Panel)->Raised = Raised;
    InvalidateRect(Panel, nullptr, TRUE);
}

TColor PanelColour(HWND Panel) {
    return static_cast<TColor>(SendMessageW(Panel, PanelGetColour, 0, 0));
}

// Picture must be a live window of PictureClass. No erasing is asked for, as painting fills the
// background itself.
void SetPicture(HWND Picture, const platform::TPixels &Pixels) {
    DataOf<TPictureData>(Picture)->Pixels = Pixels;
    InvalidateRect(Picture, nullptr, FALSE);
}

// Returns a shared font, made once for each pair of DPI and weight and kept afterwards, so callers
// must not delete it. The height is 8 * Dpi / 72 rounded, 10.67 to 11 at 96 DPI; the minus sign
// makes it the character height rather than the cell height.
HFONT FormFont(bool Bold, UINT Dpi) {
    struct TMade {
        UINT Dpi;
        bool Bold;
        HFONT Font;
    };
    // A few DPIs at most: the monitors the windows have been on.
    static std::vector<TMade> made;
    for (const TMade &font : made)
        if (font.Dpi == Dpi && font.Bold == Bold)
            return font.Font;
    // 8 points: a character height of 11 pixels at 96 DPI, 16 at 144.
    HFONT font =
        CreateFontW(-MulDiv(8, static_cast<int>(Dpi), 72), 0, 0, 0, Bold ? FW_BOLD : FW_NORMAL,
                    FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                    DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, L"MS Sans Serif");
    made.push_back({Dpi, Bold, font});
    return font;
}
