// Windows backend of the system's error texts (system_message.h): FormatMessage's text of
// a GetLastError value, used by the serial port and the code page conversion.
#include "system_message.h"

#include <windows.h>

namespace platform {

std::string SystemMessage(int Code) {
    const DWORD code = static_cast<DWORD>(Code);
    char *text = nullptr;
    const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                         FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, code, 0, reinterpret_cast<char *>(&text), 0, nullptr);
    std::string message = n > 0 && text != nullptr ? std::string(text, n) : std::string();
    ::LocalFree(text);
    // The system's texts end in a line break (and some in a blank before it).
    while (!message.empty() &&
           (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    return message.empty() ? "system error " + std::to_string(code) : message;
}

} // namespace platform
