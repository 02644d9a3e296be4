// The Windows port list's descriptions from SetupAPI's answers: instance IDs read for their
// USB ids and serial number, the walk up to the USB device, the merge with the registry's
// names. Plain code, built on every system so that its tests run everywhere.
#include "port_devices.h"

#include "ascii.h"
#include "text.h"

#include <algorithm>

namespace platform {

namespace {

bool SameNoCase(std::string_view A, std::string_view B) {
    return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char a, char b) {
               return UpperAscii(a) == UpperAscii(b);
           });
}

bool StartsNoCase(std::string_view Text, std::string_view Prefix) {
    return Text.size() >= Prefix.size() && SameNoCase(Text.substr(0, Prefix.size()), Prefix);
}

bool IsHex(char C) {
    return (C >= '0' && C <= '9') || (UpperAscii(C) >= 'A' && UpperAscii(C) <= 'F');
}

std::string LowerHex(std::string_view Digits) {
    std::string lower(Digits);
    for (char &c : lower)
        if (c >= 'A' && c <= 'F')
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// The four hex digits after Key ("VID_") in Part, or none.
std::optional<std::string> IdAfter(std::string_view Part, std::string_view Key) {
    for (size_t at = 0; at + Key.size() + 4 <= Part.size(); ++at) {
        if (!SameNoCase(Part.substr(at, Key.size()), Key))
            continue;
        const std::string_view digits = Part.substr(at + Key.size(), 4);
        if (!std::all_of(digits.begin(), digits.end(), IsHex))
            return std::nullopt;
        // Exactly four: a fifth hex digit would make it another number.
        const size_t after = at + Key.size() + 4;
        if (after < Part.size() && IsHex(Part[after]))
            return std::nullopt;
        return LowerHex(digits);
    }
    return std::nullopt;
}

// How deep the walk from a port to its USB device goes at most: a port sits one or two
// levels below it, and the tree has no more than a few hubs above that.
constexpr int MaxWalk = 16;

// "USB Serial Port (COM3)" without " (COM3)": the name stands beside it already.
std::string WithoutPortName(const std::string &FriendlyName, const std::string &Name) {
    const std::string suffix = " (" + Name + ")";
    if (FriendlyName.size() > suffix.size() &&
        SameNoCase(std::string_view(FriendlyName).substr(FriendlyName.size() - suffix.size()),
                   suffix))
        return FriendlyName.substr(0, FriendlyName.size() - suffix.size());
    return FriendlyName;
}

// The USB device behind the port Device, walking up from its own node; none when there is
// no whole USB device on the way to the root.
std::optional<UsbPortInfo> UsbDeviceOf(const PortsClassDevice &Device, DeviceTree &Tree,
                                       const std::string &Name) {
    std::optional<DeviceNode> node = Device.Node;
    for (int depth = 0; node && depth < MaxWalk; ++depth) {
        const std::optional<UsbInstanceId> id = ParseUsbInstanceId(node->InstanceId);
        if (id && !id->Interface) {
            UsbPortInfo info;
            info.Manufacturer = PlainText(Device.Manufacturer);
            // The product string as the device reported it, else the port's own (a
            // vendor's bus driver may report it there), else the system's name.
            std::string product = node->BusReportedDescription;
            if (product.empty())
                product = Device.Node.BusReportedDescription;
            if (product.empty())
                product = WithoutPortName(Device.FriendlyName, Name);
            info.Product = PlainText(product);
            info.Serial = PlainText(id->Serial);
            info.VendorId = id->VendorId;
            info.ProductId = id->ProductId;
            return info;
        }
        node = Tree.Parent(node->InstanceId);
    }
    return std::nullopt;
}

} // namespace

std::optional<UsbInstanceId> ParseUsbInstanceId(std::string_view InstanceId) {
    // Enumerator, device ids, instance: "USB", "VID_0403&PID_6001", "A12345".
    if (!StartsNoCase(InstanceId, "USB\\"))
        return std::nullopt;
    const std::string_view rest = InstanceId.substr(4);
    const size_t slash = rest.find('\\');
    const std::string_view ids = rest.substr(0, slash);
    const std::optional<std::string> vendor = IdAfter(ids, "VID_");
    const std::optional<std::string> product = IdAfter(ids, "PID_");
    if (!vendor || !product)
        return std::nullopt;
    UsbInstanceId id;
    id.VendorId = *vendor;
    id.ProductId = *product;
    for (size_t at = 0; (at = ids.find('&', at)) != std::string_view::npos; ++at)
        if (StartsNoCase(ids.substr(at + 1), "MI_"))
            id.Interface = true;
    if (slash != std::string_view::npos) {
        const std::string_view instance = rest.substr(slash + 1);
        // The system makes up an instance with '&' in it for a device without a serial
        // number; a serial number never holds one.
        if (!id.Interface && instance.find('&') == std::string_view::npos)
            id.Serial = std::string(instance);
    }
    return id;
}

std::vector<PortEntry> DescribePorts(const std::vector<std::string> &Names, DeviceTree &Tree) {
    const std::vector<PortsClassDevice> devices = Tree.PortsClassDevices();
    std::vector<PortEntry> entries;
    for (const std::string &name : Names) {
        PortEntry entry;
        entry.Name = name;
        const auto device =
            std::find_if(devices.begin(), devices.end(), [&](const PortsClassDevice &D) {
                return SameNoCase(PlainText(D.PortName), name);
            });
        if (device != devices.end()) {
            entry.Usb = UsbDeviceOf(*device, Tree, name);
            entry.Location = PlainText(device->LocationPath);
            entry.FriendlyName = PlainText(device->FriendlyName);
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

} // namespace platform
