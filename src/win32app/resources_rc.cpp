// The program's raw data resources (RCDATA, compiled in by windres from tav100.rc).
#include "resources.h"

#include "wide.h"

namespace platform {

std::optional<std::vector<uint8_t>> ReadResource(const std::string &Name) {
    HMODULE module = GetModuleHandleW(nullptr);
    HRSRC found = FindResourceW(module, Wide(Name).c_str(), MAKEINTRESOURCEW(10)); // RT_RCDATA
    if (found == nullptr)
        return std::nullopt;
    HGLOBAL loaded = LoadResource(module, found);
    const auto *bytes = static_cast<const uint8_t *>(loaded ? LockResource(loaded) : nullptr);
    if (bytes == nullptr)
        return std::nullopt;
    return std::vector<uint8_t>(bytes, bytes + SizeofResource(module, found));
}

} // namespace platform
