// The serial port list on a fake sysfs tree, and on this machine, without opening any
// port; the USB description of an adapter from its USB device in the fake tree and its
// name under a fake by-id folder, in plain text whatever the device reports; the list as
// tav100-cli ports --json writes it.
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

using testsupport::PtyPair;

// A temporary tree shaped like /sys: class/tty/<name>[/device -> devices/...].
class FakeSysfs : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        Root = fs::temp_directory_path() / ("tav-sysfs-" + std::to_string(rd()));
        fs::create_directories(Root / "class" / "tty");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(Root, ec);
    }

    // A terminal whose device link points at Device (relative to Root); none when empty.
    void AddTty(const std::string &Name, const std::string &Device) {
        const fs::path dir = Root / "class" / "tty" / Name;
        fs::create_directories(dir);
        if (!Device.empty()) {
            fs::create_directories(Root / Device);
            fs::create_directory_symlink(Root / Device, dir / "device");
        }
    }

    // A file below Root with the text as sysfs gives it (one line with its line end).
    void WriteFile(const std::string &Relative, const std::string &Text) {
        fs::create_directories((Root / Relative).parent_path());
        std::ofstream(Root / Relative) << Text << "\n";
    }

    // A USB device directory below Root with its descriptor attributes; an empty value
    // leaves its file out, as for a device that reports no such string.
    void AddUsbDevice(const std::string &Dir,
                      const std::map<std::string, std::string> &Attributes) {
        fs::create_directories(Root / Dir);
        for (const auto &[name, value] : Attributes)
            if (!value.empty())
                WriteFile(Dir + "/" + name, value);
    }

    // A serial_core port's attributes as the kernel prints them ("4", "0x3F8"); an empty
    // value leaves its file out.
    void AddSerialAttributes(const std::string &Name, const std::string &Type,
                             const std::string &Port, const std::string &MemoryBase) {
        const std::pair<const char *, std::string> attributes[] = {
            {"type", Type}, {"port", Port}, {"iomem_base", MemoryBase}};
        for (const auto &[file, value] : attributes)
            if (!value.empty())
                WriteFile("class/tty/" + Name + "/" + file, value);
    }

    PortListSource Source() {
        PortListSource s;
        s.SysfsRoot = Root.string();
        s.DevDir = "/dev";
        s.ByIdDir = (Root / "dev" / "serial" / "by-id").string();
        return s;
    }

    static std::vector<std::string> Sorted(std::vector<std::string> V) {
        std::sort(V.begin(), V.end());
        return V;
    }

    fs::path Root;
};

const std::string Legacy8250 = "devices/platform/serial8250/serial8250:0/serial8250:0.";
const std::string Usb1 = "devices/pci0000:00/0000:00:14.0/usb1";

// Three ports as a PC with two USB adapters shows them, with device nodes in a fake /dev:
// an FTDI converter (ttyUSB0 under its usb-serial port, under interface 1-1:1.0, under
// the USB device 1-1), a CDC-ACM board (ttyACM0 directly under interface 1-2:1.0 of
// device 1-2) and a motherboard UART (ttyS0 under the serial8250 platform device). The
// root hub usb1 above both adapters has ids too; only the nearest USB device counts.
class UsbPorts : public FakeSysfs {
protected:
    void SetUp() override {
        FakeSysfs::SetUp();
        AddUsbDevice(Usb1, {{"idVendor", "1d6b"},
                            {"idProduct", "0002"},
                            {"manufacturer", "Linux 6.1.0 xhci-hcd"},
                            {"product", "xHCI Host Controller"},
                            {"serial", "0000:00:14.0"}});
        AddUsbDevice(Usb1 + "/1-1", {{"idVendor", "0403"},
                                     {"idProduct", "6001"},
                                     {"manufacturer", "FTDI"},
                                     {"product", "FT232R USB UART"},
                                     {"serial", "A12345"}});
        WriteFile(Usb1 + "/1-1/1-1:1.0/bInterfaceClass", "ff");
        AddTty("ttyUSB0", Usb1 + "/1-1/1-1:1.0/ttyUSB0");
        AddUsbDevice(Usb1 + "/1-2", {{"idVendor", "2341"},
                                     {"idProduct", "0043"},
                                     {"manufacturer", "Arduino (www.arduino.cc)"},
                                     {"product", "Arduino Uno"}});
        WriteFile(Usb1 + "/1-2/1-2:1.0/bInterfaceClass", "02");
        AddTty("ttyACM0", Usb1 + "/1-2/1-2:1.0");
        AddTty("ttyS0", Legacy8250 + "0");
        AddSerialAttributes("ttyS0", "4", "0x3F8", "0x0");

        fs::create_directories(Root / "dev" / "serial" / "by-id");
        for (const char *node : {"ttyUSB0", "ttyACM0", "ttyS0", "ttyUSB1"})
            WriteFile(std::string("dev/") + node, "");
        // udev's links are relative to their folder. One for another adapter shows that
        // the link is matched by where it leads, not taken because it is there.
        ById = (Root / "dev" / "serial" / "by-id" / "usb-FTDI_FT232R_USB_UART_A12345-if00-port0")
                   .string();
        fs::create_symlink("../../ttyUSB0", ById);
        fs::create_symlink("../../ttyUSB1",
                           Root / "dev" / "serial" / "by-id" / "usb-0403_6015-if00-port0");
    }

    PortListSource Source() {
        PortListSource s = FakeSysfs::Source();
        s.DevDir = (Root / "dev").string();
        return s;
    }
    std::string Dev(const std::string &Name) const { return (Root / "dev" / Name).string(); }

    std::string ById;
};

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
    } cases[] = {
        {"ttyUSB0", true, "FTDI", "FT232R USB UART", "A12345", "0403", "6001", true},
        {"ttyACM0", true, "Arduino (www.arduino.cc)", "Arduino Uno", "", "2341", "0043", false},
        {"ttyS0", false, "", "", "", "", "", false},
    };
    for (const auto &c : cases) {
        const auto it =
            std::find_if(entries.begin(), entries.end(),
                         [&](const platform::PortEntry &E) { return E.Name == Dev(c.Tty); });
        ASSERT_NE(it, entries.end()) << c.Tty;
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
    EXPECT_EQ(described,
              (std::map<std::string, std::string>{
                  {Dev("ttyUSB0"), "FTDI FT232R USB UART (0403:6001, serial A12345, " + ById + ")"},
                  {Dev("ttyACM0"), "Arduino (www.arduino.cc) Arduino Uno (2341:0043)"},
                  {Dev("ttyS0"), ""},
              }));
}

TEST_F(UsbPorts, OnePortDescribedByAnyOfItsNames) {
    const std::string ftdi = "FTDI FT232R USB UART (0403:6001, serial A12345, " + ById + ")";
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
    EXPECT_EQ(PortDescription(platform::PortEntry{"/dev/ttyS0", std::nullopt, "", ""}), "");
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
}
