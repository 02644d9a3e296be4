// The Windows port list's descriptions: what SetupAPI and the configuration manager answer
// for the Ports class, turned into the list's entries. Plain code behind a small interface,
// so that the tests answer from a table (Wine has no Ports-class devices for its COM ports).
#pragma once

#include "port_list.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// One node of the system's device tree.
struct DeviceNode {
    std::string InstanceId; // "USB\VID_0403&PID_6001\A12345"
    // The product string the bus reported for the device ("FT232R USB UART"); empty when
    // the system keeps none.
    std::string BusReportedDescription;
};

// A present device of the Ports class as SetupAPI describes it, in UTF-8 as the system
// gives it (not yet plain text).
struct PortsClassDevice {
    std::string PortName;     // "PortName" of the device's registry key: "COM3"
    std::string FriendlyName; // SPDRP_FRIENDLYNAME: "USB Serial Port (COM3)"
    std::string Manufacturer; // SPDRP_MFG: the driver's maker, "FTDI"
    std::string LocationPath; // the first of SPDRP_LOCATION_PATHS
    DeviceNode Node;          // the device itself
};

// The system's answers. The Windows backend asks SetupAPI and cfgmgr32; tests a table.
class DeviceTree {
public:
    virtual ~DeviceTree() = default;
    // The present devices of the Ports class.
    virtual std::vector<PortsClassDevice> PortsClassDevices() = 0;
    // The parent of the node InstanceId; none at the tree's root or for a node the system
    // does not know.
    virtual std::optional<DeviceNode> Parent(const std::string &InstanceId) = 0;
};

// What a USB instance ID says: "USB\VID_0403&PID_6001\A12345" (a device with its serial
// number), "USB\VID_2341&PID_0043&MI_00\6&3A1F&0&0000" (an interface of a composite device:
// the serial is the parent's), "USB\VID_1A86&PID_7523\5&2A3E&0&2" (no serial number: the
// system made the last part up, and it holds '&'). Ids are lower-case hex, as Linux shows
// them.
struct UsbInstanceId {
    std::string VendorId;  // "0403"
    std::string ProductId; // "6001"
    std::string Serial;    // empty when the device reports none
    bool Interface = false;
};
// None for an instance ID of another bus, or one without both ids.
std::optional<UsbInstanceId> ParseUsbInstanceId(std::string_view InstanceId);

// The list's entries for the registry's names (in their order): each described by the
// Ports-class device whose PortName it is (compared without case), found through Tree.
// The USB device is the port's own node or the nearest ancestor that is a whole USB
// device (no interface); a name SetupAPI does not know is listed without a description,
// and a device the registry does not list is left out. Texts become plain text.
std::vector<PortEntry> DescribePorts(const std::vector<std::string> &Names, DeviceTree &Tree);

} // namespace platform
