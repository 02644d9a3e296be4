// The serial ports as tav100-cli ports --json writes them: one object per port, the USB
// adapter's descriptors as fields of their own.
#pragma once

#include "port_list.h"

#include <nlohmann/json.hpp>

#include <vector>

namespace cli {

// {"port": "/dev/ttyUSB0", "usb": {"manufacturer", "product", "serial", "vendor_id",
// "product_id", "by_id", "description"}} per port; "usb" is null for a port without a
// USB device behind it.
std::vector<nlohmann::json> PortsJson(const std::vector<platform::PortEntry> &Ports);

} // namespace cli
