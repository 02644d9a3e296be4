// Windows backend of the code page conversion: MultiByteToWideChar and
// WideCharToMultiByte with code page 1250 on one side and UTF-8 on the other, through
// UTF-16. Undefined bytes and characters the code page lacks are found by the system's
// strict flags, so the results match the iconv backend's. Also the UTF-8 and UTF-16
// conversions of the other Windows backends (codepage_win32_p.h).
#include "codepage.h"
#include "codepage_win32_p.h"
#include "text.h"

#include <string>

#include <windows.h>

namespace platform {

namespace {

constexpr UINT CodePage = 1250;
constexpr const char *Replacement = "\xEF\xBF\xBD"; // U+FFFD

void RequireCodePage() {
    if (!::IsValidCodePage(CodePage))
        throw CodePageUnavailable("the system has no code page 1250");
}

// The UTF-16 form of Bytes in code page From; empty when Flags refuse a byte or a
// character (or Bytes is empty).
std::wstring ToWide(UINT From, DWORD Flags, std::string_view Bytes, bool &Ok) {
    Ok = true;
    if (Bytes.empty())
        return std::wstring();
    const int length = ::MultiByteToWideChar(From, Flags, Bytes.data(),
                                             static_cast<int>(Bytes.size()), nullptr, 0);
    if (length <= 0) {
        Ok = false;
        return std::wstring();
    }
    std::wstring wide(static_cast<size_t>(length), L'\0');
    ::MultiByteToWideChar(From, Flags, Bytes.data(), static_cast<int>(Bytes.size()), wide.data(),
                          length);
    return wide;
}

// The system's table gives each byte that code page 1250 leaves undefined the C1 control
// of the same number; the code page itself defines no C1 control.
bool IsC1Control(wchar_t C) {
    return C >= 0x80 && C <= 0x9F;
}

// The code page 1250 byte of one character (1 or 2 UTF-16 units); none when the code
// page has no byte for it.
std::optional<char> ToCp1250(std::wstring_view Character) {
    if (Character.size() == 1 && IsC1Control(Character[0]))
        return std::nullopt;
    char byte = 0;
    BOOL lossy = FALSE;
    const int n =
        ::WideCharToMultiByte(CodePage, WC_NO_BEST_FIT_CHARS, Character.data(),
                              static_cast<int>(Character.size()), &byte, 1, nullptr, &lossy);
    if (n != 1 || lossy)
        return std::nullopt;
    return byte;
}

} // namespace

std::string Cp1250ToUtf8(std::string_view Cp1250) {
    RequireCodePage();
    std::string out;
    out.reserve(Cp1250.size());
    // Byte by byte, so that a byte the code page leaves undefined becomes U+FFFD alone
    // (the system would map it to a private or control character otherwise).
    for (const char c : Cp1250) {
        bool ok = false;
        const std::wstring wide =
            ToWide(CodePage, MB_ERR_INVALID_CHARS, std::string_view(&c, 1), ok);
        const bool undefined = !ok || wide.size() != 1 || IsC1Control(wide[0]) ||
                               (wide[0] >= 0xE000 && wide[0] <= 0xF8FF);
        out += undefined ? std::string(Replacement) : Utf16ToUtf8(wide);
    }
    return out;
}

std::optional<std::string> Utf8ToCp1250(std::string_view Utf8, std::string *Refused) {
    RequireCodePage();
    std::string out;
    out.reserve(Utf8.size());
    while (!Utf8.empty()) {
        const size_t length = Utf8CharacterLength(Utf8);
        const std::string_view character = Utf8.substr(0, length);
        bool ok = false;
        const std::wstring wide = length == 1 && static_cast<unsigned char>(Utf8[0]) >= 0x80
                                      ? std::wstring()
                                      : ToWide(CP_UTF8, MB_ERR_INVALID_CHARS, character, ok);
        const std::optional<char> byte = ok && !wide.empty() ? ToCp1250(wide) : std::nullopt;
        if (!byte) {
            if (Refused != nullptr)
                *Refused = std::string(character);
            return std::nullopt;
        }
        out += *byte;
        Utf8.remove_prefix(length);
    }
    return out;
}

std::string Utf16ToUtf8(std::wstring_view Wide) {
    if (Wide.empty())
        return std::string();
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, Wide.data(), static_cast<int>(Wide.size()),
                                             nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        // The code alone: the system's message would need this very conversion.
        throw CodePageUnavailable("UTF-16 to UTF-8 failed: error " +
                                  std::to_string(::GetLastError()));
    std::string out(static_cast<size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, Wide.data(), static_cast<int>(Wide.size()), out.data(),
                          length, nullptr, nullptr);
    return out;
}

std::optional<std::wstring> Utf8ToUtf16(std::string_view Utf8) {
    bool ok = false;
    std::wstring wide = ToWide(CP_UTF8, MB_ERR_INVALID_CHARS, Utf8, ok);
    if (!ok)
        return std::nullopt;
    return wide;
}

} // namespace platform
