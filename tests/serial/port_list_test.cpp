// The serial port list on a fake sysfs tree, and on this machine, without opening any
// port; the USB description of an adapter from its USB device in the fake tree and its
// name under a fake by-id folder, in plain text whatever the device reports; the list as
// tav100-cli ports --json writes it.
#include "fake_sysfs.h"
#include "open_watch.h"
#include "ports.h"
#include "portsjson.h"
#include "pty_pair.h"
#include "unitreport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

namespace fs = std::filesystem;
using platform::PortListSource;

namespace {

using testsupport::FakeSysfs;
using testsupport::Legacy8250;
using testsupport::PtyPair;
using testsupport::Usb1;
using testsupport::UsbPorts;

} // namespace

// The serial8250 driver's slots tell by their attributes whether a UART sits in them:
// "type" 0 (PORT_UNKNOWN) or no address at all is a placeholder. Nothing is opened to
// find out: an open raises and drops DTR and RTS on a line somebody else may be using.
TEST_F(FakeSysfs, KeepsPortsWithHardwareAndDropsPlaceholdersUnopened) {
    AddTty("ttyS0", "devices/pnp0/00:01/00:01:0/00:01:0.0"); // a real UART found by PNP
    AddTty("ttyS1", Legacy8250 + "1");                       // legacy slot, UART present
    AddSerialAttributes("ttyS1", "4", "0x2F8", "0x0");
    AddTty("ttyS2", Legacy8250 + "2"); // legacy slot with an address, no UART found there
    AddSerialAttributes("ttyS2", "0", "0x3E8", "0x0");
    AddTty("ttyS3", Legacy8250 + "3"); // attributes unreadable: kept for the operator to see
    AddTty("ttyS4", Legacy8250 + "4"); // a type but neither an I/O port nor memory
    AddSerialAttributes("ttyS4", "4", "0x0", "0x0");
    AddTty("ttyS5", Legacy8250 + "5"); // a UART reached through memory only
    AddSerialAttributes("ttyS5", "4", "0x0", "0xFE215040");
    AddTty("ttyS6", Legacy8250 + "6"); // attributes that are no numbers: kept
    AddSerialAttributes("ttyS6", "sixteen", "", "");
    AddTty("ttyS7", Legacy8250 + "7"); // the placeholder of a PC without the port at all
    AddSerialAttributes("ttyS7", "0", "0x0", "0x0");
    AddTty("ttyUSB0", "devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/ttyUSB0");
    AddTty("ttyACM0", "devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0");
    AddTty("tty0", ""); // virtual console: no device
    AddTty("ptmx", "");
    AddTty("console", "");
    // The device nodes, watched: the list must open none of them.
    PortListSource source = Source();
    source.DevDir = (Root / "dev").string();
    testsupport::OpenWatch watch;
    ASSERT_TRUE(watch.Ready());
    for (const auto &entry : fs::directory_iterator(Root / "class" / "tty"))
        WriteFile("dev/" + entry.path().filename().string(), "");
    ASSERT_TRUE(watch.Add(source.DevDir));

    std::vector<std::string> list = {"COM1", "stale entry"};
    GetSerialPorts(list, source);

    std::vector<std::string> expected;
    for (const char *name : {"ttyACM0", "ttyS0", "ttyS1", "ttyS3", "ttyS5", "ttyS6", "ttyUSB0"})
        expected.push_back(source.DevDir + "/" + name);
    EXPECT_EQ(Sorted(list), expected);
    EXPECT_EQ(watch.Opened(), std::vector<std::string>{});
    // The watch sees an open when there is one.
    std::ifstream(Root / "dev" / "ttyS2").close();
    EXPECT_EQ(watch.Opened(), std::vector<std::string>{source.DevDir + "/ttyS2"});
}

TEST_F(FakeSysfs, ListKeepsTheDirectoryOrder) {
    for (const char *name : {"ttyUSB3", "ttyS0", "ttyUSB1", "ttyACM2", "ttyUSB10"})
        AddTty(name, std::string("devices/usb/") + name);
    std::vector<std::string> expected;
    for (const auto &entry : fs::directory_iterator(Root / "class" / "tty"))
        expected.push_back("/dev/" + entry.path().filename().string());
    EXPECT_EQ(platform::ListSerialPorts(Source()), expected);
}

TEST_F(FakeSysfs, NoPortsGiveAnEmptyList) {
    AddTty("tty0", "");
    AddTty("tty1", "");
    std::vector<std::string> list = {"/dev/ttyS0"};
    GetSerialPorts(list, Source());
    EXPECT_TRUE(list.empty());

    PortListSource missing = Source();
    missing.SysfsRoot = (Root / "nowhere").string();
    list = {"/dev/ttyS0"};
    GetSerialPorts(list, missing);
    EXPECT_TRUE(list.empty());
}

// On this machine too: the ports are listed without being opened.
TEST(PortList, ThisMachineListsItsPortsWithoutOpeningThem) {
    std::vector<std::string> first;
    GetSerialPorts(first);
    testsupport::OpenWatch watch;
    ASSERT_TRUE(watch.Ready());
    for (const std::string &name : first)
        ASSERT_TRUE(watch.Add(name)) << name;
    std::vector<std::string> again;
    GetSerialPorts(again);
    std::vector<platform::PortEntry> entries;
    GetSerialPorts(entries);
    EXPECT_EQ(again, first);
    EXPECT_EQ(watch.Opened(), std::vector<std::string>{});
}

TEST(PortList, ThisMachineListsNoPseudoTerminals) {
    PtyPair pty;
    ASSERT_TRUE(pty.Open());
    std::vector<std::string> list;
    GetSerialPorts(list);
    for (const std::string &name : list) {
        EXPECT_EQ(name.rfind("/dev/", 0), 0u) << name;
        EXPECT_EQ(name.find("pts"), std::string::npos) << name;
    }
}

TEST_F(UsbPorts, EntriesDescribeUsbAdaptersAndOnlyThem) {
    const std::vector<platform::PortEntry> entries = platform::ListSerialPortEntries(Source());
    // The same names in the same order as the plain list.
    std::vector<std::string> names;
    for (const auto &entry : entries)
        names.push_back(entry.Name);
    EXPECT_EQ(names, platform::ListSerialPorts(Source()));
    ASSERT_EQ(Sorted(names),
              (std::vector<std::string>{Dev("ttyACM0"), Dev("ttyS0"), Dev("ttyUSB0")}));

    const struct {
        std::string Tty;
        bool Usb;
        const char *Manufacturer;
        const char *Product;
        const char *Serial;
        const char *Vendor;
        const char *ProductId;
        bool HasById;
        std::string Location;
    } cases[] = {
        {"ttyUSB0", true, "FTDI", "FT232R USB UART", "A12345", "0403", "6001", true, ByPathUsb0},
        {"ttyACM0", true, "Arduino (www.arduino.cc)", "Arduino Uno", "", "2341", "0043", false,
         ByPathAcm0},
        {"ttyS0", false, "", "", "", "", "", false, ""},
    };
    for (const auto &c : cases) {
        const auto it =
            std::find_if(entries.begin(), entries.end(),
                         [&](const platform::PortEntry &E) { return E.Name == Dev(c.Tty); });
        ASSERT_NE(it, entries.end()) << c.Tty;
        // The socket is known whatever sits in it; Linux has no name of its own for a port.
        EXPECT_EQ(it->Location, c.Location) << c.Tty;
        EXPECT_EQ(it->FriendlyName, "") << c.Tty;
        ASSERT_EQ(it->Usb.has_value(), c.Usb) << c.Tty;
        if (!c.Usb)
            continue;
        EXPECT_EQ(it->Usb->Manufacturer, c.Manufacturer) << c.Tty;
        EXPECT_EQ(it->Usb->Product, c.Product) << c.Tty;
        EXPECT_EQ(it->Usb->Serial, c.Serial) << c.Tty;
        EXPECT_EQ(it->Usb->VendorId, c.Vendor) << c.Tty;
        EXPECT_EQ(it->Usb->ProductId, c.ProductId) << c.Tty;
        EXPECT_EQ(it->Usb->ById, c.HasById ? ById : "") << c.Tty;
    }
}

TEST_F(UsbPorts, OneLineDescriptionsOfTheList) {
    std::vector<platform::PortEntry> entries;
    GetSerialPorts(entries, Source());
    std::map<std::string, std::string> described;
    for (const auto &entry : entries)
        described[entry.Name] = PortDescription(entry);
    EXPECT_EQ(described, (std::map<std::string, std::string>{
                             {Dev("ttyUSB0"), "FTDI FT232R USB UART (0403:6001, serial A12345, " +
                                                  ById + ", " + ByPathUsb0 + ")"},
                             {Dev("ttyACM0"), "Arduino (www.arduino.cc) Arduino Uno (2341:0043, " +
                                                  ByPathAcm0 + ")"},
                             {Dev("ttyS0"), ""},
                         }));
}

TEST_F(UsbPorts, OnePortDescribedByAnyOfItsNames) {
    const std::string ftdi =
        "FTDI FT232R USB UART (0403:6001, serial A12345, " + ById + ", " + ByPathUsb0 + ")";
    // The node's path, the bare name that the serial port also opens, the by-id name.
    for (const std::string &name : {Dev("ttyUSB0"), std::string("ttyUSB0"), ById})
        EXPECT_EQ(PortDescription(name, Source()), ftdi) << name;
    for (const std::string &name :
         {Dev("ttyS0"), Dev("ttyUSB7"), std::string("/dev/pts/0"), std::string()})
        EXPECT_EQ(PortDescription(name, Source()), "") << name;
}

TEST_F(UsbPorts, NoByIdFolderLeavesTheRestOfTheDescription) {
    PortListSource source = Source();
    source.ByIdDir = (Root / "dev" / "serial" / "missing").string();
    EXPECT_EQ(PortDescription(Dev("ttyUSB0"), source),
              "FTDI FT232R USB UART (0403:6001, serial A12345, " + ByPathUsb0 + ")");
    // Nor does a missing by-path folder (udev without path names, or no udev).
    source.ByPathDir = (Root / "dev" / "serial" / "missing").string();
    EXPECT_EQ(PortDescription(Dev("ttyUSB0"), source),
              "FTDI FT232R USB UART (0403:6001, serial A12345)");
}

// A device chooses its strings: escape sequences, line breaks and C1 controls in them
// reach neither a terminal nor a tooltip. sysfs hands the whole string on, line breaks
// and all.
TEST_F(UsbPorts, DeviceStringsArePlainText) {
    AddUsbDevice(Usb1 + "/1-3", {{"idVendor", "0403"},
                                 {"idProduct", "6015"},
                                 {"manufacturer", "\x1b]0;pwned\x07"
                                                  "FTDI"},
                                 {"product", "UART\x1b[2J\r\nX"},
                                 {"serial", "A1\xc2\x9b"
                                            "31mB"}});
    AddTty("ttyUSB1", Usb1 + "/1-3/1-3:1.0/ttyUSB1");
    const std::optional<platform::UsbPortInfo> usb =
        platform::DescribeUsbPort(Dev("ttyUSB1"), Source());
    ASSERT_TRUE(usb);
    const std::string mark = "\xEF\xBF\xBD"; // U+FFFD
    EXPECT_EQ(usb->Manufacturer, mark + "FTDI");
    EXPECT_EQ(usb->Product, "UART" + mark + mark + mark + "X");
    EXPECT_EQ(usb->Serial, "A1" + mark + "B");
    EXPECT_EQ(PortDescription(Dev("ttyUSB1"), Source()),
              mark + "FTDI UART" + mark + mark + mark + "X (0403:6015, serial A1" + mark + "B, " +
                  (Root / "dev" / "serial" / "by-id" / "usb-0403_6015-if00-port0").string() + ")");
}

TEST(PortDescription, NamesWhatTheDeviceReports) {
    const struct {
        platform::UsbPortInfo Usb;
        const char *Text;
    } cases[] = {
        {{"FTDI", "FT232R USB UART", "A12345", "0403", "6001", "/dev/serial/by-id/usb-FTDI_x"},
         "FTDI FT232R USB UART (0403:6001, serial A12345, /dev/serial/by-id/usb-FTDI_x)"},
        {{"", "USB-Serial Controller", "", "067b", "2303", ""},
         "USB-Serial Controller (067b:2303)"},
        {{"Prolific", "", "", "067b", "2303", ""}, "Prolific (067b:2303)"},
        {{"", "", "", "1a86", "7523", "/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0"},
         "USB (1a86:7523, /dev/serial/by-id/usb-1a86_USB_Serial-if00-port0)"},
        {{"", "", "0001", "10c4", "ea60", ""}, "USB (10c4:ea60, serial 0001)"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PortDescription(c.Usb), c.Text);
}

// A port without a USB device: the system's name for it and its socket, either alone;
// nothing when neither is known. The choosers' lines put the name first.
TEST(PortDescription, PortsWithoutUsbByNameAndSocket) {
    const struct {
        platform::PortEntry Entry;
        const char *Text;
        const char *Line;
    } cases[] = {
        {{"/dev/ttyS0", std::nullopt, "", ""}, "", "/dev/ttyS0"},
        {{"/dev/ttyS4", std::nullopt, "/dev/serial/by-path/pci-0000:03:00.0", ""},
         "/dev/serial/by-path/pci-0000:03:00.0",
         "/dev/ttyS4  /dev/serial/by-path/pci-0000:03:00.0"},
        {{"COM1", std::nullopt, "ACPI(_SB_)#ACPI(PCI0)#ACPI(UAR1)", "Communications Port (COM1)"},
         "Communications Port (COM1) (ACPI(_SB_)#ACPI(PCI0)#ACPI(UAR1))",
         "COM1  Communications Port (COM1) (ACPI(_SB_)#ACPI(PCI0)#ACPI(UAR1))"},
        {{"COM5", std::nullopt, "", "Bluetooth\x1b[2J Link"},
         "Bluetooth\xEF\xBF\xBD Link",
         "COM5  Bluetooth\xEF\xBF\xBD Link"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(PortDescription(c.Entry), c.Text) << c.Entry.Name;
        EXPECT_EQ(PortItemText(c.Entry), c.Line) << c.Entry.Name;
    }
}

// A description built from values that did not come through the list is plain all the
// same, and a sequence cut short at a field's end takes in nothing of the text around it.
TEST(PortDescription, StaysPlainWhateverTheFieldsHold) {
    const std::string mark = "\xEF\xBF\xBD";
    const platform::UsbPortInfo usb{"ACME\x1b",
                                    "\x1b[31mUART",
                                    "7\n",
                                    "0403",
                                    "60\x07"
                                    "01",
                                    ""};
    EXPECT_EQ(PortDescription(usb),
              "ACME" + mark + " " + mark + "UART (0403:60" + mark + "01, serial 7" + mark + ")");
}

// tav100-cli ports --json: each port one object that a script reads back, the adapter's
// descriptors as fields of their own, null for a port without a USB device.
TEST_F(UsbPorts, JsonObjectsNameEachPortAndItsAdapter) {
    std::vector<platform::PortEntry> entries;
    GetSerialPorts(entries, Source());
    std::map<std::string, nlohmann::json> read;
    for (const nlohmann::json &object : cli::PortsJson(entries)) {
        const std::string line = JsonLine(object);
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        const nlohmann::json back = nlohmann::json::parse(line);
        read[back.at("port").get<std::string>()] = back;
    }
    ASSERT_EQ(read.size(), 3u);
    const nlohmann::json &ftdi = read.at(Dev("ttyUSB0")).at("usb");
    EXPECT_EQ(ftdi.at("manufacturer"), "FTDI");
    EXPECT_EQ(ftdi.at("product"), "FT232R USB UART");
    EXPECT_EQ(ftdi.at("serial"), "A12345");
    EXPECT_EQ(ftdi.at("vendor_id"), "0403");
    EXPECT_EQ(ftdi.at("product_id"), "6001");
    EXPECT_EQ(ftdi.at("by_id"), ById);
    EXPECT_NE(ftdi.at("description").get<std::string>().find("FT232R"), std::string::npos);
    EXPECT_EQ(read.at(Dev("ttyACM0")).at("usb").at("vendor_id"), "2341");
    EXPECT_TRUE(read.at(Dev("ttyS0")).at("usb").is_null());
    // The socket and the list's line at the top, null where unknown; the same keys for
    // every port, on every system.
    EXPECT_EQ(read.at(Dev("ttyUSB0")).at("location"), ByPathUsb0);
    EXPECT_EQ(read.at(Dev("ttyUSB0")).at("description"),
              "FTDI FT232R USB UART (0403:6001, serial A12345, " + ById + ", " + ByPathUsb0 + ")");
    EXPECT_TRUE(read.at(Dev("ttyS0")).at("location").is_null());
    EXPECT_TRUE(read.at(Dev("ttyS0")).at("description").is_null());
    for (const auto &[port, object] : read) {
        std::vector<std::string> keys;
        for (const auto &item : object.items())
            keys.push_back(item.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"description", "location", "port", "usb"}))
            << port;
    }
}
