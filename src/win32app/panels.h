// The two window classes that the common controls lack: a panel with a centred caption,
// a colour and a raised bevel (PanelClass), and a picture that scales itself into its
// area keeping its proportions (PictureClass). A panel hands its controls'
// notifications on to its parent, so the main window gets them all.
#pragma once

#include "controls.h"
#include "jpeg.h"

#include <windows.h>

// Registers both classes for this program (once).
void RegisterPanelClasses();

// The value of a step colour on this system.
COLORREF ColourValue(TColor Colour);

// Whether Panel draws its raised bevel (the default) or none.
void SetPanelBevel(HWND Panel, bool Raised);
TColor PanelColour(HWND Panel);

// The picture that Picture shows (a copy).
void SetPicture(HWND Picture, const platform::TPixels &Pixels);

// The windows' font: "MS Sans Serif", 8 points (11 pixels high at 96 DPI), plain or bold,
// at Dpi. Made once for each DPI, kept until the program ends; user-interface thread.
HFONT FormFont(bool Bold, UINT Dpi);
