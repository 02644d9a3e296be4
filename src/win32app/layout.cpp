// The main window's creation table and the aligning of its controls.
#include "layout.h"

#include <commctrl.h>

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

void LayOut(HWND Window) {
    // The space left in each parent as its aligned children take theirs in table order.
    struct TRest {
        TControlId Id;
        RECT Free;
        int Width; // the parent's whole client width
    };
    TRest rests[std::size(Controls) + 1];
    size_t count = 0;
    auto restOf = [&](TControlId Id) -> TRest * {
        for (size_t i = 0; i < count; ++i)
            if (rests[i].Id == Id)
                return &rests[i];
        return nullptr;
    };
    RECT client;
    GetClientRect(Window, &client);
    rests[count++] = {idNone, client, client.right};

    for (const TControlPlace &entry : Controls) {
        TRest *parent = restOf(entry.Parent);
        HWND control = FindControl(Window, entry.Id);
        if (parent == nullptr || control == nullptr)
            continue;
        RECT &free = parent->Free;
        RECT r{};
        switch (entry.Align) {
        case TAlign::Top:
            r = {free.left, free.top, free.right, free.top + entry.Height};
            free.top = r.bottom;
            break;
        case TAlign::Bottom:
            r = {free.left, free.bottom - entry.Height, free.right, free.bottom};
            free.bottom = r.top;
            break;
        case TAlign::Client:
            r = free;
            break;
        case TAlign::None: {
            const int shift = entry.AnchorRight ? parent->Width - DesignedClientWidth : 0;
            r = {entry.Left + shift, entry.Top, entry.Left + shift + entry.Width,
                 entry.Top + entry.Height};
            break;
        }
        }
        MoveWindow(control, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
        RECT inner;
        GetClientRect(control, &inner);
        const int width = inner.right;
        InflateRect(&inner, -entry.Inset, -entry.Inset);
        rests[count++] = {entry.Id, inner, width};
    }
}
