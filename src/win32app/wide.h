// The seam between the program's UTF-8 texts and the UTF-16 of the Win32 calls: every
// text crosses it here, once.
#pragma once

#include "codepage_win32_p.h"

#include <string>
#include <string_view>

#include <windows.h>

// The UTF-16 form of a UTF-8 text; a text that is not valid UTF-8 shows as U+FFFD.
inline std::wstring Wide(std::string_view Utf8) {
    return platform::Utf8ToUtf16(Utf8).value_or(std::wstring(1, L'\uFFFD'));
}

// A window's text in UTF-8.
inline std::string WindowTextUtf8(HWND Window) {
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(Window)) + 1, L'\0');
    text.resize(
        static_cast<size_t>(GetWindowTextW(Window, text.data(), static_cast<int>(text.size()))));
    return platform::Utf16ToUtf8(text);
}
