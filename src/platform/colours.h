// The colours of the step panels: lime for the step under way, the button face for the
// others, red for the step that failed. Backend: colours_qt.cpp.
#pragma once

#include <QColor>

#include <cstdint>

enum TColor : uint8_t {
    clBtnFace, // the system's button face
    clLime,    // pure green
    clRed,     // pure red
};

namespace platform {

QColor ColorValue(TColor Color);

} // namespace platform
