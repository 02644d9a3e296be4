// Why a serial port does not open, told so that the operator can act on it: one Polish
// line built from the errno of the failed open and what the system says about the
// device's group, the user's groups, programs that take ports and the ports that exist.
// Used by the main window's log line; free of Qt so that a command line can print it too.
#pragma once

#include "port_list.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// A group as the group database lists it.
struct GroupRecord {
    std::string Name;
    std::vector<std::string> Members; // users listed as supplementary members
};

// The user the process runs as, from the user database.
struct UserRecord {
    std::string Name;
    uint32_t PrimaryGroup = 0;
};

// The group id that owns a device node (stat); none when it cannot be read.
std::optional<uint32_t> DeviceGroupOf(const std::string &Path);
// The group ids the process holds: its effective group and its supplementary groups.
std::vector<uint32_t> ProcessGroupIds();
// The group database's record of a group id; none when it has no record.
std::optional<GroupRecord> LookUpGroup(uint32_t Gid);
// The user database's record of the process's effective user; none when it has none.
std::optional<UserRecord> CurrentUser();

// Where the hint's facts come from; tests replace each with a fake.
struct PortHintSource {
    std::function<std::optional<uint32_t>(const std::string &Path)> DeviceGroup = DeviceGroupOf;
    std::function<std::vector<uint32_t>()> ProcessGroups = ProcessGroupIds;
    std::function<std::optional<GroupRecord>(uint32_t Gid)> Group = LookUpGroup;
    std::function<std::optional<UserRecord>()> User = CurrentUser;
    // Running processes as /proc/<pid>/comm lists them.
    std::string ProcRoot = "/proc";
    // The serial ports that exist.
    std::function<std::vector<std::string>()> Ports = [] { return ListSerialPorts(); };
};

// The programs known to open serial ports on their own (ModemManager probes every new
// port for a modem, brltty claims USB serial adapters for braille displays) or to hold
// them for a terminal session, that run now: each name once, in a fixed order.
std::vector<std::string> RunningPortGrabbers(const std::string &ProcRoot);

// What the operator can do about a port Path that failed to open with Errno:
// - EACCES, EPERM: the device's group, whether the user is in it (listed in the group
//   database but not held by this process means the session predates the membership),
//   and what to do;
// - EBUSY: the port is held by another program; the known port grabbers that run;
// - ENOENT, ENODEV, ENXIO, ENOTDIR: no such port; the serial ports that exist;
// - ENOTTY: not a serial port; the serial ports that exist.
// Empty for any other errno. A relative Path that names nothing is looked up under /dev,
// as the serial port does when it opens one.
std::string OpenFailureHint(const std::string &Path, int Errno, const PortHintSource &Source = {});

} // namespace platform
