// The serial ports the system offers, as device paths that the serial port opens.
// Used by GetSerialPorts (src/serial/ports.cpp); one backend file per system.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace platform {

// What a look at the port itself says about a port that may be only a placeholder.
enum class PortProbe {
    Present,     // hardware answers behind it
    Placeholder, // a driver slot with no hardware (legacy 8250 type "unknown")
    Unknown,     // could not look (no permission, busy): kept, so the operator sees it
};

// TIOCGSERIAL on the device: whether a UART of a known type sits behind it.
PortProbe ProbeSerialType(const std::string& DevicePath);

// Where the list comes from; tests point it at a fake tree.
struct PortListSource {
    std::string SysfsRoot = "/sys";
    std::string DevDir = "/dev";
    std::function<PortProbe(const std::string& DevicePath)> Probe = ProbeSerialType;
};

// One path per terminal with a device behind it, in the order the system lists them;
// legacy 8250 placeholders are left out. Empty when there is no such terminal.
std::vector<std::string> ListSerialPorts(const PortListSource& Source = {});

} // namespace platform
