// Ports named by identity, resolved over the list of a fake tree with two FTDI converters
// of the same kind, a two-port converter and a board: the adapter's serial number, its ids,
// both, its socket; what matches no port or several; what is no identity at all; and the
// Windows location paths.
#include "fake_sysfs.h"
#include "portidentity.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testsupport::Usb1;

// The fake tree's adapters, and two more: another FT232R (B777, third socket) and an
// FT2232 whose two ports share one serial number (fourth socket, interfaces 0 and 1).
class IdentityPorts : public testsupport::UsbPorts {
protected:
    void SetUp() override {
        UsbPorts::SetUp();
        AddUsbDevice(Usb1 + "/1-3", {{"idVendor", "0403"},
                                     {"idProduct", "6001"},
                                     {"manufacturer", "FTDI"},
                                     {"product", "FT232R USB UART"},
                                     {"serial", "B777"}});
        AddTty("ttyUSB1", Usb1 + "/1-3/1-3:1.0/ttyUSB1");
        AddUsbDevice(Usb1 + "/1-4", {{"idVendor", "0403"},
                                     {"idProduct", "6010"},
                                     {"manufacturer", "FTDI"},
                                     {"product", "Dual RS232"},
                                     {"serial", "FT2X"}});
        AddTty("ttyUSB2", Usb1 + "/1-4/1-4:1.0/ttyUSB2");
        AddTty("ttyUSB3", Usb1 + "/1-4/1-4:1.1/ttyUSB3");
        for (const char *node : {"ttyUSB2", "ttyUSB3"})
            WriteFile(std::string("dev/") + node, "");
        AddByPath("pci-0000:00:14.0-usb-0:3:1.0-port0", "ttyUSB1");
        AddByPath("pci-0000:00:14.0-usb-0:4:1.0-port0", "ttyUSB2");
        ByPathUsb3 = AddByPath("pci-0000:00:14.0-usb-0:4:1.1-port0", "ttyUSB3");
        Ports = platform::ListSerialPortEntries(Source());
    }

    std::vector<std::string> Names(const std::vector<platform::PortEntry> &Entries) const {
        std::vector<std::string> names;
        for (const platform::PortEntry &entry : Entries)
            names.push_back(entry.Name);
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string ByPathUsb3;
    std::vector<platform::PortEntry> Ports;
};

TEST_F(IdentityPorts, EachIdentityFindsItsPortsAndOnlyThem) {
    ASSERT_EQ(Ports.size(), 6u);
    const std::string socketDir = (Root / "dev" / "serial" / "by-path").string() + "/";
    const struct {
        std::string Given;
        TPortMatch Match;
        std::vector<std::string> Found; // the port opened, or the candidates
    } cases[] = {
        {"usb:A12345", TPortMatch::Found, {Dev("ttyUSB0")}},
        // The prefix, the ids and the serial number without regard to case.
        {"USB:a12345", TPortMatch::Found, {Dev("ttyUSB0")}},
        {"usb:0403:6001:B777", TPortMatch::Found, {Dev("ttyUSB1")}},
        {"usb:2341:0043", TPortMatch::Found, {Dev("ttyACM0")}},
        {"usb:0403:6010", TPortMatch::Several, {Dev("ttyUSB2"), Dev("ttyUSB3")}},
        // Two converters of one kind: the ids alone do not say which.
        {"usb:0403:6001", TPortMatch::Several, {Dev("ttyUSB0"), Dev("ttyUSB1")}},
        // Both ports of one converter share its serial number; its socket tells them apart.
        {"usb:FT2X", TPortMatch::Several, {Dev("ttyUSB2"), Dev("ttyUSB3")}},
        {ByPathUsb3, TPortMatch::Found, {Dev("ttyUSB3")}},
        {"pci-0000:00:14.0-usb-0:4:1.1-port0", TPortMatch::Found, {Dev("ttyUSB3")}},
        {ByPathAcm0, TPortMatch::Found, {Dev("ttyACM0")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Given);
        const TPortChoice choice = ResolvePortIdentity(c.Given, Ports);
        EXPECT_EQ(choice.Match, c.Match);
        if (c.Match == TPortMatch::Found) {
            EXPECT_EQ(choice.Port, c.Found.front());
            EXPECT_EQ(Names(choice.Candidates), c.Found);
        } else {
            EXPECT_EQ(choice.Port, "") << "nothing to open";
            EXPECT_EQ(Names(choice.Candidates), c.Found);
        }
    }
}

TEST_F(IdentityPorts, WhatMatchesNoPortListsThemAll) {
    const std::string unplugged =
        (Root / "dev" / "serial" / "by-path").string() + "/pci-0000:00:14.0-usb-0:9:1.0-port0";
    for (const std::string &given :
         {std::string("usb:ffff:0000"), std::string("usb:NOSUCH"), std::string("usb:0403:6001:A1"),
          std::string("/dev/serial/by-path/pci-0000:00:14.0-usb-0:9:1.0-port0"), unplugged,
          std::string("PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(9)")}) {
        SCOPED_TRACE(given);
        const TPortChoice choice = ResolvePortIdentity(given, Ports);
        EXPECT_EQ(choice.Match, TPortMatch::NoMatch);
        EXPECT_EQ(choice.Port, "");
        EXPECT_EQ(Names(choice.Candidates), Names(Ports)) << "the operator sees what there is";
    }
    EXPECT_EQ(ResolvePortIdentity("usb:A12345", {}).Match, TPortMatch::NoMatch);
}

TEST_F(IdentityPorts, PlainNamesStandAsGivenAndNoIdentityIsMalformed) {
    for (const std::string &given :
         {Dev("ttyUSB0"), std::string("/dev/pts/3"), std::string("COM3"),
          std::string("\\\\.\\COM12"), std::string("usbserial"), std::string("ttyUSB0")}) {
        const TPortChoice choice = ResolvePortIdentity(given, Ports);
        EXPECT_EQ(choice.Match, TPortMatch::AsGiven) << given;
        EXPECT_EQ(choice.Port, given);
    }
    for (const char *given : {"usb:", "usb:0403:", "usb:0403:6001:", "usb::6001", "usb:04031:6001",
                              "usb:403:6001", "usb:0403:60z1", "usb:0403:6001x"}) {
        const TPortChoice choice = ResolvePortIdentity(given, Ports);
        EXPECT_EQ(choice.Match, TPortMatch::Malformed) << given;
        EXPECT_EQ(choice.Port, "") << given;
    }
}

TEST(UsbIdentity, FieldsToldApartByTheirNumber) {
    const struct {
        const char *Fields;
        bool Valid;
        TUsbIdentity Read;
    } cases[] = {
        {"A12345", true, {"", "", "A12345"}},
        {"0403:6001", true, {"0403", "6001", ""}},
        {"0403:6001:A12345", true, {"0403", "6001", "A12345"}},
        // A serial number with colons in it: everything after the ids.
        {"0403:6001:AB:CD", true, {"0403", "6001", "AB:CD"}},
        {"AB:CD", false, {}},
        {"", false, {}},
    };
    for (const auto &c : cases) {
        TUsbIdentity read;
        EXPECT_EQ(ParseUsbIdentity(c.Fields, read), c.Valid) << c.Fields;
        if (!c.Valid)
            continue;
        EXPECT_EQ(read.VendorId, c.Read.VendorId) << c.Fields;
        EXPECT_EQ(read.ProductId, c.Read.ProductId) << c.Fields;
        EXPECT_EQ(read.Serial, c.Read.Serial) << c.Fields;
    }
}

// Windows names a socket by its location path, in capitals; the operator may type it in
// any case. A port without USB has a socket too.
TEST(PortIdentity, WindowsLocationPaths) {
    std::vector<platform::PortEntry> ports(3);
    ports[0].Name = "COM1";
    ports[0].Location = "ACPI(_SB_)#ACPI(PCI0)#ACPI(LPCB)#ACPI(UAR1)";
    ports[1].Name = "COM3";
    ports[1].Location = "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)";
    ports[1].Usb = platform::UsbPortInfo{"FTDI", "FT232R USB UART", "A12345", "0403", "6001", ""};
    ports[2].Name = "COM4";
    ports[2].Location = "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)";
    const struct {
        const char *Given;
        TPortMatch Match;
        const char *Port;
    } cases[] = {
        {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)", TPortMatch::Found, "COM3"},
        {"pciroot(0)#pci(1400)#usbroot(0)#usb(2)", TPortMatch::Found, "COM4"},
        {"ACPI(_SB_)#ACPI(PCI0)#ACPI(LPCB)#ACPI(UAR1)", TPortMatch::Found, "COM1"},
        {"usb:a12345", TPortMatch::Found, "COM3"},
        {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(7)", TPortMatch::NoMatch, ""},
        {"COM4", TPortMatch::AsGiven, "COM4"},
    };
    for (const auto &c : cases) {
        const TPortChoice choice = ResolvePortIdentity(c.Given, ports);
        EXPECT_EQ(choice.Match, c.Match) << c.Given;
        EXPECT_EQ(choice.Port, c.Port) << c.Given;
    }
}

} // namespace
