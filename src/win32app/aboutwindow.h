// The about window: the image's version, build date and source, its file, and the
// loader's version line. At most one exists; the main window's Info button opens it, and
// a press of any mouse button on its list closes it.
#pragma once

#include "firmware.h"

#include <string>
#include <vector>

#include <windows.h>

// The list's lines for the image Image (UTF-8).
std::vector<std::string> AboutLines(const FirmwareInfo &Image);

// Opens the about window for Image, centred on the screen, unless one is open (which is
// then not even brought forward).
void OpenAbout(const FirmwareInfo &Image);
// The open about window, or none.
HWND AboutWindow();
