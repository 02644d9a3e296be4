// Private to the Windows backend of the port list: the registry's names described by what
// SetupAPI and cfgmgr32 tell of them (port_devices_win32.cpp).
#pragma once

#include "port_devices.h"

#include <string>
#include <vector>

namespace platform {

// DescribePorts over the system's own device tree. A failing system call costs the
// description of a port (said on TAV_TRACE), never its name.
std::vector<PortEntry> DescribeSystemPorts(const std::vector<std::string> &Names);

} // namespace platform
