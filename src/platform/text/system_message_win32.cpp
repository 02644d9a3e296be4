// Windows backend of the system's error texts (system_message.h): FormatMessage's text of
// a GetLastError value, in UTF-8 as every text of the program, used by the serial port,
// the files and the code page conversion.
#include "system_message.h"

#include "codepage.h"
#include "codepage_win32_p.h"

#include <windows.h>

namespace platform {

std::string SystemMessage(int Code) {
    const DWORD code = static_cast<DWORD>(Code);
    const std::string none = "system error " + std::to_string(code);
    wchar_t *text = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::wstring wide = n > 0 && text != nullptr ? std::wstring(text, n) : std::wstring();
    ::LocalFree(text);
    // The system's texts end in a line break (and some in a blank before it).
    while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L' '))
        wide.pop_back();
    if (wide.empty())
        return none;
    try {
        return Utf16ToUtf8(wide);
    } catch (const CodePageUnavailable &) {
        return none;
    }
}

} // namespace platform
