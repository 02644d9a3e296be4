// The serial port list, from the platform's enumeration (sysfs on Linux), and the one-line
// description of a USB adapter that the port chooser and the command line show.
#include "ports.h"

#include "text.h"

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
    // Every field is made plain on its own (the platform's list hands them out plain
    // already; a description built from other values stays plain too), so that an escape
    // sequence cut short at a field's end cannot take in the text around it.
    using platform::PlainText;
    // What the device calls itself first; the ids always, as they identify the chip
    // even when the device reports no names.
    std::string text = PlainText(Usb.Manufacturer);
    if (!Usb.Product.empty())
        text += (text.empty() ? "" : " ") + PlainText(Usb.Product);
    if (text.empty())
        text = "USB";
    text += " (" + PlainText(Usb.VendorId) + ":" + PlainText(Usb.ProductId);
    if (!Usb.Serial.empty())
        text += ", serial " + PlainText(Usb.Serial);
    if (!Usb.ById.empty())
        text += ", " + PlainText(Usb.ById);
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
