// The main window's controls in one table: what each is, where it sits at the designed
// size (client area 426 x 457, "MS Sans Serif" 8 pt, at 96 DPI) and how it follows a
// resize and the window's DPI.
#pragma once

#include "controls.h"

#include <span>

#include <windows.h>

enum class TAlign {
    None,   // at Left, Top; with AnchorRight it keeps its distance to the parent's right
    Top,    // below the earlier top-aligned siblings, full width, Height high
    Bottom, // above the earlier bottom-aligned siblings, full width, Height high
    Client, // the space the aligned siblings leave
};

struct TControlPlace {
    TControlId Id;
    TControlId Parent; // idNone: the main window
    const wchar_t *Class;
    DWORD Style; // besides WS_CHILD | WS_VISIBLE
    TAlign Align;
    int Left, Top, Width, Height;
    bool AnchorRight = false;
    bool Bold = false;
    int Inset = 0; // the border inside which its own aligned children stay
};

inline constexpr int DesignedClientWidth = 426;
inline constexpr int DesignedClientHeight = 457;

// The table, parents before their children, siblings in their order of alignment.
std::span<const TControlPlace> MainWindowControls();

// Places every control of the table under Window for its present client size at Dpi:
// the table's pixels are 96-DPI pixels, scaled by Dpi / 96. Each edge is scaled once from
// its designed place, so it lies within half a pixel of the designed place times the
// scale, however deep the control sits.
void LayOut(HWND Window, UINT Dpi);
