// Private to the Windows backends (the *_win32.cpp files): UTF-8 paths and texts turned
// into UTF-16 at the system's calls, and the system's UTF-16 texts back into UTF-8.
// Defined in codepage_win32.cpp unless said otherwise.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <windows.h>

namespace platform {

// The UTF-16 form of a UTF-8 text; none when Utf8 is not valid UTF-8.
std::optional<std::wstring> Utf8ToUtf16(std::string_view Utf8);
// The UTF-8 form of a UTF-16 text (throws CodePageUnavailable when the system cannot
// convert it).
std::string Utf16ToUtf8(std::wstring_view Wide);

// The arguments of CommandLine (GetCommandLineW's text), the program's own name first,
// split as CommandLineToArgvW splits them. An argument that is no valid UTF-16 (so no
// path either) is left out, with a trace. Defined in commandline_win32.cpp.
std::vector<std::string> SplitCommandLine(const wchar_t *CommandLine);

} // namespace platform
