// The serial port list on a fake sysfs tree, and on this machine; the USB description of
// an adapter from its USB device in the fake tree and its name under a fake by-id folder.
#include "ports.h"
#include "pty_pair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

namespace fs = std::filesystem;
using platform::PortListSource;
using platform::PortProbe;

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

    PortListSource Source() {
        PortListSource s;
        s.SysfsRoot = Root.string();
        s.DevDir = "/dev";
        s.ByIdDir = (Root / "dev" / "serial" / "by-id").string();
        s.Probe = [this](const std::string &Path) {
            Probed.push_back(Path);
            const auto it = ProbeResults.find(Path);
            return it == ProbeResults.end() ? PortProbe::Present : it->second;
        };
        return s;
    }

    static std::vector<std::string> Sorted(std::vector<std::string> V) {
        std::sort(V.begin(), V.end());
        return V;
    }

    fs::path Root;
    std::map<std::string, PortProbe> ProbeResults;
    std::vector<std::string> Probed;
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
        ProbeResults[Dev("ttyS0")] = PortProbe::Present;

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

TEST_F(FakeSysfs, KeepsPortsWithHardwareAndDropsPlaceholders) {
    AddTty("ttyS0", "devices/pnp0/00:01/00:01:0/00:01:0.0"); // a real UART found by PNP
    AddTty("ttyS1", Legacy8250 + "1");                       // legacy slot, UART present
    AddTty("ttyS2", Legacy8250 + "2");                       // legacy slot, nothing there
    AddTty("ttyS3", Legacy8250 + "3");                       // could not be looked at
    AddTty("ttyUSB0", "devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/ttyUSB0");
    AddTty("ttyACM0", "devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0");
    AddTty("tty0", ""); // virtual console: no device
    AddTty("ptmx", "");
    AddTty("console", "");
    ProbeResults["/dev/ttyS1"] = PortProbe::Present;
    ProbeResults["/dev/ttyS2"] = PortProbe::Placeholder;
    ProbeResults["/dev/ttyS3"] = PortProbe::Unknown; // e.g. permission denied

    std::vector<std::string> list = {"COM1", "stale entry"};
    GetSerialPorts(list, Source());

    EXPECT_EQ(Sorted(list), (std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyS0", "/dev/ttyS1",
                                                      "/dev/ttyS3", "/dev/ttyUSB0"}));
    // Only the legacy slots are opened for a look; other ports are not disturbed.
    EXPECT_EQ(Sorted(Probed), (std::vector<std::string>{"/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3"}));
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

TEST(PortList, ProbeKeepsWhatItCannotLookAt) {
    EXPECT_EQ(platform::ProbeSerialType("/dev/no-such-serial-port"), PortProbe::Unknown);
    PtyPair pty;
    ASSERT_TRUE(pty.Open());
    // A pseudo-terminal has no UART type (ENOTTY).
    EXPECT_EQ(platform::ProbeSerialType(pty.SlavePath), PortProbe::Unknown);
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
    EXPECT_EQ(PortDescription(platform::PortEntry{"/dev/ttyS0", std::nullopt}), "");
}
