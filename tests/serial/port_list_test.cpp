// The serial port list on a fake sysfs tree, and on this machine.
#include "ports.h"
#include "pty_pair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>

namespace fs = std::filesystem;
using platform::PortListSource;
using platform::PortProbe;

namespace {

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
    void AddTty(const std::string& Name, const std::string& Device) {
        const fs::path dir = Root / "class" / "tty" / Name;
        fs::create_directories(dir);
        if (!Device.empty()) {
            fs::create_directories(Root / Device);
            fs::create_directory_symlink(Root / Device, dir / "device");
        }
    }

    PortListSource Source() {
        PortListSource s;
        s.SysfsRoot = Root.string();
        s.DevDir = "/dev";
        s.Probe = [this](const std::string& Path) {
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

} // namespace

TEST_F(FakeSysfs, KeepsPortsWithHardwareAndDropsPlaceholders) {
    AddTty("ttyS0", "devices/pnp0/00:01/00:01:0/00:01:0.0");   // a real UART found by PNP
    AddTty("ttyS1", Legacy8250 + "1");                          // legacy slot, UART present
    AddTty("ttyS2", Legacy8250 + "2");                          // legacy slot, nothing there
    AddTty("ttyS3", Legacy8250 + "3");                          // could not be looked at
    AddTty("ttyUSB0", "devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/ttyUSB0");
    AddTty("ttyACM0", "devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0");
    AddTty("tty0", "");    // virtual console: no device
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
    for (const char* name : {"ttyUSB3", "ttyS0", "ttyUSB1", "ttyACM2", "ttyUSB10"})
        AddTty(name, std::string("devices/usb/") + name);
    std::vector<std::string> expected;
    for (const auto& entry : fs::directory_iterator(Root / "class" / "tty"))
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
    for (const std::string& name : list) {
        EXPECT_EQ(name.rfind("/dev/", 0), 0u) << name;
        EXPECT_EQ(name.find("pts"), std::string::npos) << name;
    }
}
