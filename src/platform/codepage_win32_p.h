// Private to the Windows backends (the *_win32.cpp files): UTF-8 paths and texts turned
// into UTF-16 at the system's calls, and the system's message for an error code.
// Defined in codepage_win32.cpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <windows.h>

namespace platform {

// The UTF-16 form of a UTF-8 text; none when Utf8 is not valid UTF-8.
std::optional<std::wstring> Utf8ToUtf16(std::string_view Utf8);
// The system's message for Code, as UTF-8 ("error N" when the system has none).
std::string SystemMessage(DWORD Code);

} // namespace platform
