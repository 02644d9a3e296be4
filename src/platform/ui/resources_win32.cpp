// The program's raw data resources (RCDATA, compiled into the program by windres).
#include "resources.h"

#include "codepage_win32_p.h"

#include <windows.h>

namespace platform {

// Looks the name up among the running program's own raw data resources and copies the bytes out; a
// name that does not convert, an absent resource and a failed load all give nothing.
std::optional<std::vector<uint8_t>> ReadResource(const std::string &Name) {
    const std::optional<std::wstring> name = Utf8ToUtf16(Name);
    if (!name)
        return std::nullopt;
    HMODULE module = GetModuleHandleW(nullptr);
    HRSRC found = FindResourceW(module, name->c_str(), MAKEINTRESOURCEW(10)); // RT_RCDATA
    if (found == nullptr)
        return std::nullopt;
    HGLOBAL loaded = LoadResource(module, found);
    const auto *bytes = static_cast<const uint8_t *>(loaded ? LockResource(loaded) : nullptr);
    if (bytes == nullptr)
        return std::nullopt;
    // Copied, because the bytes stay the module's own.
    return std::vector<uint8_t>(bytes, bytes + SizeofResource(module, found));
}

} // namespace platform
