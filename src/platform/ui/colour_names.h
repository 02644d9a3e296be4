// The colours of the step panels by name, for every front end: lime for the step under
// way, the button face for the others, red for the step that failed. Each front end's
// backend gives their values (colours_qt.cpp, the Win32 windows' panels).
#pragma once

#include <cstdint>

enum TColor : uint8_t {
    clBtnFace, // the system's button face
    clLime,    // pure green
    clRed,     // pure red
};
