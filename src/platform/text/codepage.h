// Conversion between the firmware image's texts, stored in Windows code page 1250
// (Central European: Polish letters above 7F), and UTF-8, the program's own text.
// Backend: codepage_posix.cpp (iconv).
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

// The system offers no converter for code page 1250.
class CodePageUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The UTF-8 form of code page 1250 bytes. A byte that the code page leaves undefined
// (81, 83, 88, 90, 98) comes out as U+FFFD, so a damaged text shows as damaged. Throws
// CodePageUnavailable.
std::string Cp1250ToUtf8(std::string_view Cp1250);

// The code page 1250 bytes of a UTF-8 text, one byte per character; none when the text
// holds a character the code page cannot hold, or is not valid UTF-8. Refused then gets
// that character, or the single byte above 7F that begins no UTF-8 character. Throws
// CodePageUnavailable.
std::optional<std::string> Utf8ToCp1250(std::string_view Utf8, std::string *Refused = nullptr);

} // namespace platform
