// Names that are no serial port are refused before they are opened: a character device
// that is no terminal (a mknod 1:3 node), a FIFO, a regular file, a directory, each also
// through a link, at the seam and through TComm64, with inotify showing that none was
// opened; a pseudo-terminal still opens. The tty-class rule itself on fake sysfs trees.
#include "async64.h"
#include "open_watch.h"
#include "pty_pair.h"
#include "serial_port.h"
#include "serial_termios.h"
#include "temp_dir.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using platform::PortErrorKind;
using platform::termios_cfg::DeviceNumber;

namespace {

using testsupport::OpenWatch;
using testsupport::PtyPair;

bool ServeUntilNoThreads(std::chrono::milliseconds Limit) {
    const auto end = std::chrono::steady_clock::now() + Limit;
    while (RunningEventThreads() != 0) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Opens Path as a test would to look at it (a folder as a folder), so that the watch is
// seen to report opens.
bool OpenOnce(const fs::path &Path) {
    if (fs::is_directory(Path)) {
        DIR *dir = ::opendir(Path.c_str());
        if (dir != nullptr)
            ::closedir(dir);
        return dir != nullptr;
    }
    const int fd = ::open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0)
        ::close(fd);
    return fd >= 0;
}

// A tree shaped like /sys/dev/char and /sys/class: each entry a link to its device, whose
// "subsystem" links to its class.
class FakeDevices : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(Root.Path().empty());
        for (const char *kind : {"tty", "mem", "misc", "scsi_generic"})
            fs::create_directories(Root.Path() / "class" / kind);
        fs::create_directories(Root.Path() / "bus" / "tty");
        fs::create_directories(Root.Path() / "dev" / "char");
    }

    // The device Number at Device (relative to the root), of class Kind.
    void AddDevice(DeviceNumber Number, const std::string &Device, const fs::path &Kind) {
        const fs::path dir = Root.Path() / Device;
        fs::create_directories(dir);
        fs::create_directory_symlink(Root.Path() / Kind, dir / "subsystem");
        fs::create_directory_symlink(
            dir, Root.Path() / "dev" / "char" /
                     (std::to_string(Number.Major) + ":" + std::to_string(Number.Minor)));
    }

    std::string SysfsRoot() const { return Root.Path().string(); }

    testsupport::TTempDir Root{"tav-nodes"};
};

} // namespace

// A character device counts as a terminal when its sysfs entry belongs to the tty class,
// or when it is a Unix98 pseudo-terminal slave (majors 136 to 143, without sysfs entries).
TEST_F(FakeDevices, OnlyTerminalsOfTheTtyClassAndPseudoTerminalsPass) {
    AddDevice({4, 64}, "devices/pnp0/00:00/00:00:0/00:00:0.0/tty/ttyS0", "class/tty");
    AddDevice({188, 0}, "devices/pci0000:00/usb1/1-1/1-1:1.0/ttyUSB0/tty/ttyUSB0", "class/tty");
    AddDevice({1, 3}, "devices/virtual/mem/null", "class/mem");
    AddDevice({10, 130}, "devices/virtual/misc/watchdog", "class/misc");
    AddDevice({21, 0}, "devices/pci0000:00/host0/target0:0:0/0:0:0:0/scsi_generic/sg0",
              "class/scsi_generic");
    // A subsystem called "tty" that is not the tty class.
    AddDevice({240, 0}, "devices/platform/odd/thing", "bus/tty");
    const std::string root = SysfsRoot();
    const struct {
        DeviceNumber Device;
        std::string Reason; // empty: a terminal
    } cases[] = {
        {{4, 64}, ""},
        {{188, 0}, ""},
        {{136, 0}, ""}, // /dev/pts/0: no sysfs entry
        {{136, 4711}, ""},
        {{143, 1}, ""},
        {{1, 3}, "Character device 1:3 of class mem, not a serial port"},
        {{10, 130}, "Character device 10:130 of class misc, not a serial port"},
        {{21, 0}, "Character device 21:0 of class scsi_generic, not a serial port"},
        {{240, 0}, "Character device 240:0 of class tty, not a serial port"},
        {{144, 0}, "Character device 144:0, unknown to " + root + "/dev/char, not a serial port"},
        {{135, 0}, "Character device 135:0, unknown to " + root + "/dev/char, not a serial port"},
        {{4, 65}, "Character device 4:65, unknown to " + root + "/dev/char, not a serial port"},
    };
    for (const auto &c : cases) {
        const std::string name =
            std::to_string(c.Device.Major) + ":" + std::to_string(c.Device.Minor);
        EXPECT_EQ(platform::termios_cfg::NotSerialPortReason(S_IFCHR | 0660, c.Device, root),
                  c.Reason)
            << name;
        EXPECT_EQ(platform::termios_cfg::IsTerminalDevice(c.Device, root), c.Reason.empty())
            << name;
    }
    EXPECT_EQ(platform::termios_cfg::CharDeviceClass({4, 64}, root), "tty");
    EXPECT_EQ(platform::termios_cfg::CharDeviceClass({1, 3}, root), "mem");
    EXPECT_EQ(platform::termios_cfg::CharDeviceClass({136, 0}, root), "");
}

TEST_F(FakeDevices, WhatIsNoCharacterDeviceIsRefusedByItsType) {
    AddDevice({4, 64}, "devices/pnp0/tty/ttyS0", "class/tty");
    const struct {
        mode_t Mode;
        const char *Reason;
    } cases[] = {
        {S_IFDIR | 0755, "A directory, not a serial port"},
        {S_IFREG | 0644, "A regular file, not a serial port"},
        {S_IFIFO | 0600, "A named pipe (FIFO), not a serial port"},
        {S_IFSOCK | 0600, "A socket, not a serial port"},
        {S_IFBLK | 0660, "Block device 4:64, not a serial port"}, // the number of a tty
        {S_IFLNK | 0777, "Not a device, not a serial port"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(platform::termios_cfg::NotSerialPortReason(c.Mode, {4, 64}, SysfsRoot()),
                  c.Reason);
}

TEST_F(FakeDevices, WithoutSysfsOnlyPseudoTerminalsPass) {
    const std::string none = (Root.Path() / "no-sysfs").string();
    EXPECT_EQ(platform::termios_cfg::NotSerialPortReason(S_IFCHR, {4, 64}, none),
              "Character device 4:64: no " + none +
                  "/dev/char to tell whether it is a terminal, so it is not opened");
    EXPECT_EQ(platform::termios_cfg::NotSerialPortReason(S_IFCHR, {136, 3}, none), "");
}

// This machine: sysfs tells a serial port (a tty of its class) from /dev/null.
TEST(PortNodes, ThisMachinesSysfsKnowsTheTtyClass) {
    EXPECT_TRUE(platform::termios_cfg::IsTerminalDevice({5, 0})) << "/dev/tty";
    EXPECT_FALSE(platform::termios_cfg::IsTerminalDevice({1, 3})) << "/dev/null";
    EXPECT_EQ(platform::termios_cfg::CharDeviceClass({1, 3}), "mem");
}

class RefusedNodes : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(Dir.Path().empty());
        ASSERT_TRUE(Watch.Ready());
        const fs::path null = Dir.Path() / "null-1-3";
        if (::mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0)
            Nodes.push_back({null, "Character device 1:3 of class mem, not a serial port"});
        else
            NoMknod = std::string("mknod 1:3: ") + std::strerror(errno);
        const fs::path fifo = Dir.Path() / "fifo";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        Nodes.push_back({fifo, "A named pipe (FIFO), not a serial port"});
        const fs::path file = Dir.Path() / "file";
        std::ofstream(file) << "not a port";
        Nodes.push_back({file, "A regular file, not a serial port"});
        const fs::path dir = Dir.Path() / "folder";
        fs::create_directory(dir);
        Nodes.push_back({dir, "A directory, not a serial port"});
        // A link is judged by what it leads to, as udev's by-id names are.
        fs::create_symlink(fifo, Dir.Path() / "link-to-fifo");
        Links.push_back({Dir.Path() / "link-to-fifo", fifo});
        for (const auto &node : Nodes)
            ASSERT_TRUE(Watch.Add(node.Path)) << node.Path;
        ASSERT_TRUE(Watch.Opened().empty());
    }

    void TearDown() override { EXPECT_TRUE(ServeUntilNoThreads(5s)); }

    struct Node {
        fs::path Path;
        std::string Reason;
    };
    const Node &NodeAt(const fs::path &Path) const {
        for (const Node &node : Nodes)
            if (node.Path == Path)
                return node;
        return Nodes.front();
    }

    testsupport::TTempDir Dir{"tav-nodes"};
    OpenWatch Watch;
    std::vector<Node> Nodes;
    std::vector<std::pair<fs::path, fs::path>> Links; // link, target
    std::string NoMknod;
};

TEST_F(RefusedNodes, SeamRefusesThemUnopenedWithTheirReason) {
    std::vector<std::pair<fs::path, std::string>> names;
    for (const Node &node : Nodes)
        names.emplace_back(node.Path, node.Reason);
    for (const auto &[link, target] : Links)
        names.emplace_back(link, NodeAt(target).Reason);
    for (const auto &[name, reason] : names) {
        const platform::OpenResult opened = platform::SerialPort::Open(name.string());
        EXPECT_FALSE(opened.Port) << name;
        EXPECT_EQ(opened.Failure.Kind, PortErrorKind::NotSerialPort) << name;
        EXPECT_EQ(opened.Failure.System, platform::ErrorCodeSystem::Errno) << name;
        EXPECT_EQ(opened.Failure.Code, ENOTTY) << name;
        EXPECT_EQ(opened.Failure.Message, reason) << name;
    }
    EXPECT_EQ(Watch.Opened(), std::vector<std::string>{}) << "a refused name was opened";
    // The watch does see opens: each node opened here shows.
    for (const Node &node : Nodes) {
        ASSERT_TRUE(OpenOnce(node.Path)) << node.Path;
        EXPECT_EQ(Watch.Opened(), std::vector<std::string>{node.Path.string()});
    }
    if (!NoMknod.empty())
        GTEST_SKIP() << "the device node case needs mknod rights: " << NoMknod;
}

TEST_F(RefusedNodes, ComponentRefusesThemUnopenedAndSaysWhy) {
    TComm64 comm;
    for (const Node &node : Nodes) {
        comm.SetDeviceName(node.Path.string());
        EXPECT_FALSE(comm.Open()) << node.Path;
        EXPECT_FALSE(comm.Connected());
        EXPECT_EQ(comm.LastError(), node.Reason);
        EXPECT_EQ(comm.LastErrorKind(), PortErrorKind::NotSerialPort) << node.Path;
        EXPECT_EQ(comm.LastErrorCode(), ENOTTY) << node.Path;
        EXPECT_EQ(comm.LastErrorSystem(), platform::ErrorCodeSystem::Errno) << node.Path;
    }
    EXPECT_EQ(Watch.Opened(), std::vector<std::string>{}) << "a refused name was opened";
    EXPECT_EQ(RunningEventThreads(), 0);
    if (!NoMknod.empty())
        GTEST_SKIP() << "the device node case needs mknod rights: " << NoMknod;
}

// A relative name is tried under /dev only when it names nothing as given, and the name
// under /dev goes through the same check: "null" is /dev/null there, refused.
TEST(PortNodes, BareNameUnderDevIsJudgedToo) {
    EXPECT_EQ(platform::AlternatePortName("ttyUSB0"), "/dev/ttyUSB0");
    EXPECT_EQ(platform::AlternatePortName("pts/3"), "/dev/pts/3");
    EXPECT_EQ(platform::AlternatePortName("/dev/ttyS0"), "");
    EXPECT_EQ(platform::AlternatePortName(""), "");
    ASSERT_FALSE(fs::exists("null")) << "the test runs where no file is called null";
    TComm64 comm;
    comm.SetDeviceName("null");
    EXPECT_FALSE(comm.Open());
    EXPECT_EQ(comm.LastErrorKind(), PortErrorKind::NotSerialPort);
    EXPECT_EQ(comm.LastError(), "Character device 1:3 of class mem, not a serial port");
}

// The terminals of the system that are no serial port are refused before the open too.
TEST(PortNodes, PtyMultiplexerIsRefused) {
    const platform::OpenResult opened = platform::SerialPort::Open("/dev/ptmx");
    EXPECT_FALSE(opened.Port);
    EXPECT_EQ(opened.Failure.Kind, PortErrorKind::NotSerialPort);
    EXPECT_EQ(opened.Failure.Message, "The pseudo-terminal multiplexer, not a serial port");
}

// Pseudo-terminals, which the emulator and the tests speak over, still open: by their
// path, by a link, at the seam and through the component.
TEST(PortNodes, PseudoTerminalStillOpens) {
    PtyPair pty;
    ASSERT_TRUE(pty.Open());
    testsupport::TTempDir dir{"tav-nodes"};
    ASSERT_FALSE(dir.Path().empty());
    const fs::path link = dir.Path() / "usb-link";
    fs::create_symlink(pty.SlavePath, link);
    for (const std::string &name : {pty.SlavePath, link.string()}) {
        platform::OpenResult opened = platform::SerialPort::Open(name);
        ASSERT_TRUE(opened.Port) << name << ": " << opened.Failure.Message;
        EXPECT_EQ(opened.Failure.Kind, PortErrorKind::None);
        opened.Port->Release();
    }
    TComm64 comm;
    comm.SetDeviceName(pty.SlavePath);
    ASSERT_TRUE(comm.Open()) << comm.LastError();
    EXPECT_EQ(comm.LastErrorKind(), PortErrorKind::None);
    ASSERT_EQ(comm.WriteData("pty", 3), 3);
    EXPECT_EQ(pty.ReadMaster(3, 5s), "pty");
    comm.Close();
    EXPECT_TRUE(ServeUntilNoThreads(5s));
}
