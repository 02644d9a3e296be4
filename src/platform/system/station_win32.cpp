// The computer's name and the broken-down times on Windows.
#include "station.h"

#include "codepage.h"
#include "codepage_win32_p.h"

#include <windows.h>

namespace platform {

std::string StationName() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
    if (!::GetComputerNameW(name, &length))
        return {};
    try {
        return Utf16ToUtf8(std::wstring_view(name, length));
    } catch (const CodePageUnavailable &) {
        return {}; // the report names no station rather than a garbled one
    }
}

bool BreakDownTime(std::time_t When, std::tm &Local, std::tm &Utc) {
    return localtime_s(&Local, &When) == 0 && gmtime_s(&Utc, &When) == 0;
}

} // namespace platform
