// The Windows port list's descriptions from a table of SetupAPI answers (Wine has no
// Ports-class devices for its COM ports): USB instance IDs read for their ids and serial
// number, the walk from a port to its USB device through the parents (a vendor's bus, a
// composite device's interface), ports without USB, the registry's names that SetupAPI
// does not know and devices that the registry does not list. Built on both systems.
#include "port_devices.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using platform::DeviceNode;
using platform::PortEntry;
using platform::PortsClassDevice;
using platform::UsbInstanceId;

TEST(UsbInstanceIds, IdsAndSerialNumbers) {
    const struct {
        const char *Id;
        std::optional<UsbInstanceId> Read;
    } cases[] = {
        {"USB\\VID_0403&PID_6001\\A12345", UsbInstanceId{"0403", "6001", "A12345", false}},
        // Upper-case hex becomes Linux's lower case; the enumerator in any case.
        {"usb\\vid_10C4&pid_EA60\\0001", UsbInstanceId{"10c4", "ea60", "0001", false}},
        // An interface of a composite device: its instance is the system's, not a serial.
        {"USB\\VID_2341&PID_0043&MI_00\\6&3A1F0B&0&0000", UsbInstanceId{"2341", "0043", "", true}},
        // A device without a serial number: the system made the instance up.
        {"USB\\VID_1A86&PID_7523\\5&2A3E2F5&0&2", UsbInstanceId{"1a86", "7523", "", false}},
        {"USB\\VID_10C4&PID_EA60", UsbInstanceId{"10c4", "ea60", "", false}},
        // Not a USB device's id: another bus, a hub, ids of the wrong length.
        {"FTDIBUS\\VID_0403+PID_6001+A12345A\\0000", std::nullopt},
        {"ACPI\\PNP0501\\1", std::nullopt},
        {"USB\\ROOT_HUB30\\4&2F0B&0&0", std::nullopt},
        {"USB\\VID_403&PID_6001\\X", std::nullopt},
        {"USB\\VID_04031&PID_6001\\X", std::nullopt},
        {"USB\\VID_0403\\X", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Id);
        const std::optional<UsbInstanceId> read = platform::ParseUsbInstanceId(c.Id);
        ASSERT_EQ(read.has_value(), c.Read.has_value());
        if (!read)
            continue;
        EXPECT_EQ(read->VendorId, c.Read->VendorId);
        EXPECT_EQ(read->ProductId, c.Read->ProductId);
        EXPECT_EQ(read->Serial, c.Read->Serial);
        EXPECT_EQ(read->Interface, c.Read->Interface);
    }
}

// SetupAPI's answers as a table: the Ports class's devices, and each node's parent.
class TableTree : public platform::DeviceTree {
public:
    std::vector<PortsClassDevice> Devices;
    std::map<std::string, DeviceNode> Parents; // by the child's instance ID
    int ParentCalls = 0;

    std::vector<PortsClassDevice> PortsClassDevices() override { return Devices; }
    std::optional<DeviceNode> Parent(const std::string &InstanceId) override {
        ++ParentCalls;
        const auto it = Parents.find(InstanceId);
        return it == Parents.end() ? std::nullopt : std::optional<DeviceNode>(it->second);
    }
};

// A PC with the usual kinds of serial port, and the registry's list of names beside it.
TableTree UsualPc() {
    TableTree tree;
    // An FTDI converter: its port node belongs to FTDI's own bus, the USB device above it.
    tree.Devices.push_back({"COM3",
                            "USB Serial Port (COM3)",
                            "FTDI",
                            "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)",
                            {"FTDIBUS\\VID_0403+PID_6001+A12345A\\0000", ""}});
    tree.Parents["FTDIBUS\\VID_0403+PID_6001+A12345A\\0000"] = {"USB\\VID_0403&PID_6001\\A12345",
                                                                "FT232R USB UART"};
    tree.Parents["USB\\VID_0403&PID_6001\\A12345"] = {"USB\\ROOT_HUB30\\4&2F0B&0&0", ""};
    // A board whose serial port is one interface of a composite device: the serial number
    // and the product are the device's, one level up.
    tree.Devices.push_back({"COM4",
                            "Urządzenie szeregowe USB (COM4)",
                            "Microsoft",
                            "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USBMI(0)",
                            {"USB\\VID_2341&PID_0043&MI_00\\6&3A1F0B&0&0000", "Arduino Uno"}});
    tree.Parents["USB\\VID_2341&PID_0043&MI_00\\6&3A1F0B&0&0000"] = {
        "USB\\VID_2341&PID_0043\\85736323838351F0B1A1", "Arduino Uno R3"};
    // A converter without a serial number or a product string the system kept: the
    // product is the system's name for it, without the port's name.
    tree.Devices.push_back({"COM5",
                            "USB-SERIAL CH340 (COM5)",
                            "wch.cn",
                            "",
                            {"USB\\VID_1A86&PID_7523\\5&2A3E2F5&0&2", ""}});
    // The motherboard's port: no USB anywhere above it.
    tree.Devices.push_back({"COM1",
                            "Communications Port (COM1)",
                            "(Standard port types)",
                            "ACPI(_SB_)#ACPI(PCI0)#ACPI(LPCB)#ACPI(UAR1)",
                            {"ACPI\\PNP0501\\1", ""}});
    tree.Parents["ACPI\\PNP0501\\1"] = {"ACPI\\PNP0A08\\0", ""};
    tree.Parents["ACPI\\PNP0A08\\0"] = {"HTREE\\ROOT\\0", ""};
    // A port the registry does not list (its driver has not started): left out.
    tree.Devices.push_back(
        {"COM9", "USB Serial Port (COM9)", "FTDI", "", {"USB\\VID_0403&PID_6015\\DN0001", ""}});
    // A device key that names its port in small letters.
    tree.Devices.push_back({"com7",
                            "Bluetooth Link (COM7)",
                            "Microsoft",
                            "",
                            {"BTHENUM\\{00001101-0000-1000-8000-00805F9B34FB}\\7&1&0", ""}});
    return tree;
}

TEST(PortsFromSetupApi, EachNameDescribedByItsDevice) {
    TableTree tree = UsualPc();
    // The registry's names, in the order the list gives them: COM14 is a name SetupAPI
    // does not know (Wine's mapped ports, a driver without a Ports-class device).
    const std::vector<std::string> names{"COM1", "COM14", "COM3", "COM4", "COM5", "COM7"};
    const std::vector<PortEntry> entries = platform::DescribePorts(names, tree);

    const struct {
        const char *Name;
        const char *Location;
        const char *FriendlyName;
        std::optional<platform::UsbPortInfo> Usb;
    } expected[] = {
        {"COM1", "ACPI(_SB_)#ACPI(PCI0)#ACPI(LPCB)#ACPI(UAR1)", "Communications Port (COM1)",
         std::nullopt},
        {"COM14", "", "", std::nullopt},
        {"COM3", "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)", "USB Serial Port (COM3)",
         platform::UsbPortInfo{"FTDI", "FT232R USB UART", "A12345", "0403", "6001", ""}},
        {"COM4", "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USBMI(0)",
         "Urządzenie szeregowe USB (COM4)",
         platform::UsbPortInfo{"Microsoft", "Arduino Uno R3", "85736323838351F0B1A1", "2341",
                               "0043", ""}},
        {"COM5", "", "USB-SERIAL CH340 (COM5)",
         platform::UsbPortInfo{"wch.cn", "USB-SERIAL CH340", "", "1a86", "7523", ""}},
        {"COM7", "", "Bluetooth Link (COM7)", std::nullopt},
    };
    ASSERT_EQ(entries.size(), std::size(expected));
    for (size_t i = 0; i < entries.size(); ++i) {
        const PortEntry &entry = entries[i];
        const auto &want = expected[i];
        SCOPED_TRACE(want.Name);
        EXPECT_EQ(entry.Name, want.Name) << "the registry's names, in its order";
        EXPECT_EQ(entry.Location, want.Location);
        EXPECT_EQ(entry.FriendlyName, want.FriendlyName);
        ASSERT_EQ(entry.Usb.has_value(), want.Usb.has_value());
        if (!entry.Usb)
            continue;
        EXPECT_EQ(entry.Usb->Manufacturer, want.Usb->Manufacturer);
        EXPECT_EQ(entry.Usb->Product, want.Usb->Product);
        EXPECT_EQ(entry.Usb->Serial, want.Usb->Serial);
        EXPECT_EQ(entry.Usb->VendorId, want.Usb->VendorId);
        EXPECT_EQ(entry.Usb->ProductId, want.Usb->ProductId);
        EXPECT_EQ(entry.Usb->ById, "") << "Windows has no by-id names";
    }
}

TEST(PortsFromSetupApi, NothingFromSetupApiLeavesTheNames) {
    TableTree empty;
    const std::vector<PortEntry> entries = platform::DescribePorts({"COM11", "COM12"}, empty);
    ASSERT_EQ(entries.size(), 2u);
    for (const PortEntry &entry : entries) {
        EXPECT_FALSE(entry.Usb) << entry.Name;
        EXPECT_EQ(entry.Location, "") << entry.Name;
        EXPECT_EQ(entry.FriendlyName, "") << entry.Name;
    }
    EXPECT_EQ(entries[0].Name, "COM11");
    EXPECT_EQ(entries[1].Name, "COM12");
}

// What a device or a driver's file says of itself reaches a terminal and the chooser as
// plain text; a tree whose parents never end ends the walk all the same.
TEST(PortsFromSetupApi, TextsArePlainAndTheWalkEnds) {
    TableTree tree;
    tree.Devices.push_back(
        {"COM6", "Port\x1b[2J (COM6)", "ACME\x1b]0;x\x07", "USB(\x07)", {"VENDORBUS\\A\\1", ""}});
    tree.Parents["VENDORBUS\\A\\1"] = {"USB\\VID_0403&PID_6001\\S\x1b[1m1", "UART\r\nX"};
    tree.Devices.push_back({"COM8", "Loop (COM8)", "", "", {"LOOP\\A", ""}});
    tree.Parents["LOOP\\A"] = {"LOOP\\B", ""};
    tree.Parents["LOOP\\B"] = {"LOOP\\A", ""};
    const std::vector<PortEntry> entries = platform::DescribePorts({"COM6", "COM8"}, tree);
    ASSERT_EQ(entries.size(), 2u);
    const std::string mark = "\xEF\xBF\xBD";
    ASSERT_TRUE(entries[0].Usb);
    EXPECT_EQ(entries[0].FriendlyName, "Port" + mark + " (COM6)");
    EXPECT_EQ(entries[0].Location, "USB(" + mark + ")");
    EXPECT_EQ(entries[0].Usb->Manufacturer, "ACME" + mark);
    EXPECT_EQ(entries[0].Usb->Product, "UART" + mark + mark + "X");
    EXPECT_EQ(entries[0].Usb->Serial, "S" + mark + "1");
    EXPECT_FALSE(entries[1].Usb);
    EXPECT_LT(tree.ParentCalls, 100) << "the walk up the tree is bounded";
}

} // namespace
