// The step panels' colours as Qt colours. Backend: colours_qt.cpp.
#pragma once

#include "colour_names.h"

#include <QColor>

namespace platform {

QColor ColorValue(TColor Color);

} // namespace platform
