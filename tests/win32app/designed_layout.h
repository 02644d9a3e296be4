// The main window's controls where the design puts them (pixels at 96 DPI), checked
// against a window at any DPI: in win32app_test (in the program's own process) and in
// win32app_dpi_test (tav100.exe seen from outside).
#pragma once

#include "controls.h"

#include <gtest/gtest.h>

#include <windows.h>

struct TDesigned {
    TControlId Id;
    RECT Place;         // in the main window's client area, at 96 DPI
    bool Height = true; // a combo box's height is its font's, not the table's
};

// The main window as designed: client area 426 x 457, the six step panels of 33 pixels
// in a column of 209, the picture between them and the row of buttons (32 high).
inline constexpr TDesigned Designed[] = {
    {idPanel1, {0, 0, 426, 209}},
    {idPanelDipSwitch, {0, 0, 426, 33}},
    {idPanelRS232, {0, 33, 426, 66}},
    {idComboBox1, {354, 39, 424, 60}, false},
    {idPanelFndTAV, {0, 66, 426, 99}},
    {idPanelClrMemory, {0, 99, 426, 132}},
    {idPanelProg, {0, 132, 426, 165}},
    {idBar, {1, 156, 425, 164}}, // at the bottom, inside the panel's bevel
    {idPanelKoniecProg, {0, 165, 426, 198}},
    {idImage1, {0, 209, 426, 425}},
    {idPanelDolny, {0, 425, 426, 457}},
    {idButDalej, {2, 429, 77, 454}},
    {idButStop, {82, 429, 157, 454}},
    {idButton1, {210, 429, 285, 454}},
    {idButInfo, {349, 429, 424, 454}},
};

// The control's rectangle in Main's client area.
inline RECT PlaceIn(HWND Main, TControlId Id) {
    RECT r{};
    GetWindowRect(FindControl(Main, Id), &r);
    MapWindowPoints(nullptr, Main, reinterpret_cast<POINT *>(&r), 2);
    return r;
}

// Every control of Main at its designed place times Dpi / 96, within a pixel, in a client
// area of the designed size times Dpi / 96.
inline void ExpectLaidOutAt(HWND Main, UINT Dpi) {
    const double scale = Dpi / 96.0;
    RECT client;
    GetClientRect(Main, &client);
    EXPECT_NEAR(client.right, 426 * scale, 1) << Dpi;
    EXPECT_NEAR(client.bottom, 457 * scale, 1) << Dpi;
    for (const TDesigned &control : Designed) {
        const RECT r = PlaceIn(Main, control.Id);
        const RECT &d = control.Place;
        EXPECT_NEAR(r.left, d.left * scale, 1) << control.Id << " at " << Dpi;
        EXPECT_NEAR(r.top, d.top * scale, 1) << control.Id << " at " << Dpi;
        EXPECT_NEAR(r.right, d.right * scale, 1) << control.Id << " at " << Dpi;
        if (control.Height) {
            EXPECT_NEAR(r.bottom, d.bottom * scale, 1) << control.Id << " at " << Dpi;
        }
    }
}
