// What the POSIX file backend decides on plain values, for its tests: the kernel's
// pseudo-file systems by their statfs type.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

// The name of the pseudo-file system whose statfs f_type is Type (proc, sysfs, debugfs,
// tracefs, securityfs, cgroup, cgroup2, configfs, efivarfs); none for any other.
std::optional<std::string_view> PseudoFileSystemName(uint64_t Type);

} // namespace platform
