// Qt backend of the panel colours: the button face comes from the application's palette.
#include "colours.h"

#include <QGuiApplication>
#include <QPalette>

namespace platform {

QColor ColorValue(TColor Color) {
    switch (Color) {
    case clLime:
        return QColor(0, 255, 0);
    case clRed:
        return QColor(255, 0, 0);
    case clBtnFace:
        break;
    }
    return QGuiApplication::palette().color(QPalette::Button);
}

} // namespace platform
