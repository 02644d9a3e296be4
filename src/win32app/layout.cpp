// The main window's creation table and the aligning of its controls.
#include "layout.h"

#include "dpi.h"

#include <commctrl.h>

#include <cmath>

namespace {

constexpr DWORD Panel = 0;
constexpr DWORD Button = BS_PUSHBUTTON | WS_TABSTOP;
// An edit field with a list; no CBS_SORT: the list comes sorted by the port names' own
// order (COM10 after COM2, as the list of ports shows them elsewhere).
constexpr DWORD Chooser = CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL | WS_TABSTOP | WS_DISABLED;

// Creation order is tab order: Next, Info, Log, Stop.
const TControlPlace Controls[] = {
    // Id, parent, class, style, align, left, top, width, height, anchored right, bold, inset
    {idPanel1, idNone, PanelClass, Panel, TAlign::Top, 0, 0, 0, 209},
    {idPanelDolny, idNone, PanelClass, Panel, TAlign::Bottom, 0, 0, 0, 32},
    {idImage1, idNone, PictureClass, 0, TAlign::Client, 0, 0, 0, 0},
    {idPanelDipSwitch, idPanel1, PanelClass, Panel, TAlign::Top, 0, 0, 0, 33, false, true},
    {idPanelRS232, idPanel1, PanelClass, Panel, TAlign::Top, 0, 0, 0, 33, false, true},
    {idPanelFndTAV, idPanel1, PanelClass, Panel, TAlign::Top, 0, 0, 0, 33, false, true},
    {idPanelClrMemory, idPanel1, PanelClass, Panel, TAlign::Top, 0, 0, 0, 33, false, true},
    {idPanelProg, idPanel1, PanelClass, Panel, TAlign::Top, 0, 0, 0, 33, false, true, 1},
    {idPanelKoniecProg, idPanel1, PanelClass, Panel, TAlign::Top, 0, 0, 0, 33, false, true},
    // The combo box's height includes its drop-down list.
    {idComboBox1, idPanelRS232, WC_COMBOBOXW, Chooser, TAlign::None, 354, 6, 70, 160, true},
    {idBar, idPanelProg, PROGRESS_CLASSW, 0, TAlign::Bottom, 0, 0, 0, 8},
    {idButDalej, idPanelDolny, WC_BUTTONW, Button, TAlign::None, 2, 4, 75, 25},
    {idButInfo, idPanelDolny, WC_BUTTONW, Button, TAlign::None, 349, 4, 75, 25, true},
    {idButton1, idPanelDolny, WC_BUTTONW, Button, TAlign::None, 210, 4, 75, 25, true},
    {idButStop, idPanelDolny, WC_BUTTONW, Button, TAlign::None, 82, 4, 75, 25},
};

} // namespace

std::span<const TControlPlace> MainWindowControls() {
    return Controls;
}

void LayOut(HWND Window, UINT Dpi) {
    // Places in designed pixels, relative to the main window's client area: the window's
    // own size is turned into designed pixels first, and every edge is scaled at the end.
    struct TArea {
        double Left, Top, Right, Bottom;
    };
    struct TPlaced {
        TControlId Id;
        TArea Whole; // the control's client area
        TArea Free;  // what its aligned children have left of it
    };
    const double scale = static_cast<double>(Dpi) / DesignedDpi;
    const auto pixel = [scale](double Designed) {
        return static_cast<int>(std::lround(Designed * scale));
    };
    TPlaced placed[std::size(Controls) + 1];
    size_t count = 0;
    auto placedOf = [&](TControlId Id) -> TPlaced * {
        for (size_t i = 0; i < count; ++i)
            if (placed[i].Id == Id)
                return &placed[i];
        return nullptr;
    };
    RECT client;
    GetClientRect(Window, &client);
    const TArea window{0, 0, client.right / scale, client.bottom / scale};
    placed[count++] = {idNone, window, window};

    for (const TControlPlace &entry : Controls) {
        TPlaced *parent = placedOf(entry.Parent);
        HWND control = FindControl(Window, entry.Id);
        if (parent == nullptr || control == nullptr)
            continue;
        TArea &free = parent->Free;
        const TArea &whole = parent->Whole;
        TArea r{};
        switch (entry.Align) {
        case TAlign::Top:
            r = {free.Left, free.Top, free.Right, free.Top + entry.Height};
            free.Top = r.Bottom;
            break;
        case TAlign::Bottom:
            r = {free.Left, free.Bottom - entry.Height, free.Right, free.Bottom};
            free.Bottom = r.Top;
            break;
        case TAlign::Client:
            r = free;
            break;
        case TAlign::None: {
            const double shift =
                entry.AnchorRight ? (whole.Right - whole.Left) - DesignedClientWidth : 0;
            r = {whole.Left + entry.Left + shift, whole.Top + entry.Top,
                 whole.Left + entry.Left + shift + entry.Width,
                 whole.Top + entry.Top + entry.Height};
            break;
        }
        }
        // The system places a child relative to its parent's client area.
        const int left = pixel(r.Left) - pixel(whole.Left);
        const int top = pixel(r.Top) - pixel(whole.Top);
        MoveWindow(control, left, top, pixel(r.Right) - pixel(r.Left),
                   pixel(r.Bottom) - pixel(r.Top), TRUE);
        const TArea inner{r.Left + entry.Inset, r.Top + entry.Inset, r.Right - entry.Inset,
                          r.Bottom - entry.Inset};
        placed[count++] = {entry.Id, r, inner};
    }
}
