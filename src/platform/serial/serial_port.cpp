// What every backend of the serial port seam (serial_port.h) shares: the names of the
// kinds of failure, for the traces and logs of the serial link and its users.
#include "serial_port.h"

namespace platform {

const char *PortErrorKindName(PortErrorKind Kind) {
    switch (Kind) {
    case PortErrorKind::None:
        return "no error";
    case PortErrorKind::NotFound:
        return "not found";
    case PortErrorKind::Permission:
        return "permission denied";
    case PortErrorKind::Busy:
        return "busy";
    case PortErrorKind::NotSerialPort:
        return "not a serial port";
    case PortErrorKind::Write:
        return "write error";
    case PortErrorKind::Read:
        return "read error";
    case PortErrorKind::Timeout:
        return "timeout";
    case PortErrorKind::Resource:
        return "resource error";
    case PortErrorKind::Unsupported:
        return "unsupported";
    case PortErrorKind::NotOpen:
        return "not open";
    case PortErrorKind::Unknown:
        break;
    }
    return "unknown error";
}

} // namespace platform
