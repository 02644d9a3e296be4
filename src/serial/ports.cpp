// The serial port list, from the platform's enumeration (sysfs on Linux), and the one-line
// description of a USB adapter that the port chooser and the command line show.
#include "ports.h"

void GetSerialPorts(std::vector<std::string> &List) {
    GetSerialPorts(List, platform::PortListSource{});
}

void GetSerialPorts(std::vector<std::string> &List, const platform::PortListSource &Source) {
    List = platform::ListSerialPorts(Source);
}

void GetSerialPorts(std::vector<platform::PortEntry> &List) {
    GetSerialPorts(List, platform::PortListSource{});
}

void GetSerialPorts(std::vector<platform::PortEntry> &List,
                    const platform::PortListSource &Source) {
    List = platform::ListSerialPortEntries(Source);
}

std::string PortDescription(const platform::UsbPortInfo &Usb) {
    // What the device calls itself first; the ids always, as they identify the chip
    // even when the device reports no names.
    std::string text = Usb.Manufacturer;
    if (!Usb.Product.empty())
        text += (text.empty() ? "" : " ") + Usb.Product;
    if (text.empty())
        text = "USB";
    text += " (" + Usb.VendorId + ":" + Usb.ProductId;
    if (!Usb.Serial.empty())
        text += ", serial " + Usb.Serial;
    if (!Usb.ById.empty())
        text += ", " + Usb.ById;
    return text + ")";
}

std::string PortDescription(const platform::PortEntry &Entry) {
    return Entry.Usb ? PortDescription(*Entry.Usb) : std::string();
}

std::string PortDescription(const std::string &Name) {
    return PortDescription(Name, platform::PortListSource{});
}

std::string PortDescription(const std::string &Name, const platform::PortListSource &Source) {
    const std::optional<platform::UsbPortInfo> usb = platform::DescribeUsbPort(Name, Source);
    return usb ? PortDescription(*usb) : std::string();
}
