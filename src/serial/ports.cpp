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

namespace {

// The adapter's names, then its ids and the other names in parentheses; Extra (the socket)
// last among them when it is not empty.
std::string UsbDescription(const platform::UsbPortInfo &Usb, const std::string &Extra) {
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
    if (!Extra.empty())
        text += ", " + PlainText(Extra);
    return text + ")";
}

} // namespace

std::string PortDescription(const platform::UsbPortInfo &Usb) {
    return UsbDescription(Usb, std::string());
}

std::string PortDescription(const platform::PortEntry &Entry) {
    using platform::PlainText;
    if (Entry.Usb)
        return UsbDescription(*Entry.Usb, Entry.Location);
    const std::string name = PlainText(Entry.FriendlyName);
    const std::string location = PlainText(Entry.Location);
    if (name.empty() || location.empty())
        return name + location;
    return name + " (" + location + ")";
}

std::string PortDescription(const std::string &Name) {
    return PortDescription(Name, platform::PortListSource{});
}

std::string PortDescription(const std::string &Name, const platform::PortListSource &Source) {
    return PortDescription(platform::DescribePort(Name, Source));
}

std::string PortItemText(const platform::PortEntry &Entry) {
    const std::string description = PortDescription(Entry);
    const std::string name = platform::PlainText(Entry.Name);
    return description.empty() ? name : name + "  " + description;
}
