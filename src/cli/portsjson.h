// The serial ports as tav100-cli ports --json writes them: one object per port, the USB
// adapter's descriptors as fields of their own; the same keys on every system.
#pragma once

#include "port_list.h"

#include <nlohmann/json.hpp>

#include <vector>

namespace cli {

// {"port": "/dev/ttyUSB0", "location": "/dev/serial/by-path/..." or null, "description":
// the line the list shows or null, "usb": {"manufacturer", "product", "serial",
// "vendor_id", "product_id", "by_id", "description"} or null for a port without a USB
// device behind it}.
nlohmann::json PortJson(const platform::PortEntry &Port);
std::vector<nlohmann::json> PortsJson(const std::vector<platform::PortEntry> &Ports);

} // namespace cli
