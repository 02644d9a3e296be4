// Windows backend of the open-failure hint: one Polish line from the Win32 error of the
// failed CreateFile (carried as the open's error code). Windows keeps no device groups:
// a refused port is one that another program holds, a missing one is answered with the
// COM ports that the registry lists.
#include "port_hint.h"

#include <windows.h>

namespace platform {

// Groups and users do not decide who may open a COM port on Windows.
std::optional<uint32_t> DeviceGroupOf(const std::string &) {
    return std::nullopt;
}
std::vector<uint32_t> ProcessGroupIds() {
    return {};
}
std::optional<GroupRecord> LookUpGroup(uint32_t) {
    return std::nullopt;
}
std::optional<UserRecord> CurrentUser() {
    return std::nullopt;
}
// A process list would name the holder only by guesswork; the hint says what to close.
std::vector<std::string> RunningPortGrabbers(const std::string &) {
    return {};
}

namespace {

std::string PortsText(const PortHintSource &Source) {
    const std::vector<std::string> ports =
        Source.Ports ? Source.Ports() : std::vector<std::string>{};
    if (ports.empty())
        return "brak portów szeregowych";
    std::string text;
    for (const std::string &port : ports)
        text += (text.empty() ? "" : ", ") + port;
    return "dostępne porty: " + text;
}

} // namespace

std::string OpenFailureHint(const std::string &, int Errno, const PortHintSource &Source) {
    switch (static_cast<DWORD>(Errno)) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
        // A COM port is opened without sharing: the one program that holds it shuts
        // everyone else out, whatever the user's rights.
        return "port jest zajęty przez inny program; zamknij program, który go używa";
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_NAME:
    case ERROR_DEV_NOT_EXIST:
        return "nie ma takiego portu; " + PortsText(Source);
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
    case ERROR_BAD_DEVICE: // a name the serial port refuses before it opens anything
        return "to nie jest port szeregowy; " + PortsText(Source);
    default:
        return std::string();
    }
}

} // namespace platform
