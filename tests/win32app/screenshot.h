// A window as the screen shows it, saved as a PNG file with the Windows Imaging
// Component's encoder (for the screenshots of the Win32 windows under Wine on Xvfb).
#pragma once

#include <string>

#include <windows.h>

// Saves the screen's pixels under Window's rectangle to File; the reason when it fails,
// empty on success.
std::string SaveWindowPng(HWND Window, const std::wstring &File);

// The colour the screen shows at Point of Window's client area (as RGB()), or CLR_INVALID.
COLORREF ScreenColour(HWND Window, POINT Point);
