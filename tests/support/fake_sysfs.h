// The serial tests' fake trees: a temporary folder shaped like /sys (class/tty entries with
// their device links, USB devices with their descriptor attributes, serial_core's slot
// attributes) beside a fake /dev with udev's by-id and by-path folders. No port of them
// opens: the device nodes are empty files.
#pragma once

#include "port_list.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

namespace fs = std::filesystem;
using platform::PortListSource;

// A temporary tree shaped like /sys: class/tty/<name>[/device -> devices/...].
class FakeSysfs : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(Root / "class" / "tty"); }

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
        s.ByPathDir = (Root / "dev" / "serial" / "by-path").string();
        return s;
    }

    static std::vector<std::string> Sorted(std::vector<std::string> V) {
        std::sort(V.begin(), V.end());
        return V;
    }

    testsupport::TTempDir Temp{"tav-sysfs"};
    const fs::path Root = Temp.Path();
};

inline const std::string Legacy8250 = "devices/platform/serial8250/serial8250:0/serial8250:0.";
inline const std::string Usb1 = "devices/pci0000:00/0000:00:14.0/usb1";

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
        // The sockets: the FTDI converter in the first USB socket, the board in the second.
        fs::create_directories(Root / "dev" / "serial" / "by-path");
        ByPathUsb0 = AddByPath("pci-0000:00:14.0-usb-0:1:1.0-port0", "ttyUSB0");
        ByPathAcm0 = AddByPath("pci-0000:00:14.0-usb-0:2:1.0", "ttyACM0");
    }

    // udev's name of the socket Name for the node Tty; the link's path.
    std::string AddByPath(const std::string &Name, const std::string &Tty) {
        const fs::path link = Root / "dev" / "serial" / "by-path" / Name;
        fs::create_symlink("../../" + Tty, link);
        return link.string();
    }

    PortListSource Source() {
        PortListSource s = FakeSysfs::Source();
        s.DevDir = (Root / "dev").string();
        s.ByPathDir = (Root / "dev" / "serial" / "by-path").string();
        return s;
    }
    std::string Dev(const std::string &Name) const { return (Root / "dev" / Name).string(); }

    std::string ById, ByPathUsb0, ByPathAcm0;
};

} // namespace testsupport
