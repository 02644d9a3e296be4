// The program's own raw data resources (the built-in image RC_DANE, the device picture),
// read whole by name. Backends: resources_qt.cpp (Qt resources, root prefix),
// resources_win32.cpp (RCDATA).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The bytes of the resource Name, or nothing when the program has no such resource.
std::optional<std::vector<uint8_t>> ReadResource(const std::string &Name);

} // namespace platform
