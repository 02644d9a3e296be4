// The windows' DPI: the sizes of the windows are designed at 96 DPI and scaled to the DPI
// of the monitor each window is on (the program is per-monitor DPI aware by its manifest,
// so the system does not stretch its windows).
#pragma once

#include <windows.h>

inline constexpr UINT DesignedDpi = 96;

// Window's DPI: GetDpiForWindow where the system has it (Windows 10 1607 on), the
// screen's otherwise.
UINT WindowDpi(HWND Window);

// A size designed at 96 DPI, at Dpi (rounded to the nearest pixel).
inline int Scaled(int Designed, UINT Dpi) {
    return MulDiv(Designed, static_cast<int>(Dpi), static_cast<int>(DesignedDpi));
}

// The outer size of a window whose client area is Width x Height at Dpi: its frame and
// caption as the system draws them at that DPI.
SIZE OuterSize(int Width, int Height, DWORD Style, DWORD ExStyle, UINT Dpi);

// Resizes Window (its top-left corner stays) so that its client area is the designed
// Width x Height scaled to its DPI.
void FitClientToDpi(HWND Window, int Width, int Height);
