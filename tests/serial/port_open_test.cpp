// TComm64's open by names other than the device node's own (a symlink such as a
// /dev/serial/by-id name), and the errno it keeps when an open fails, which the hint for
// the operator is built from.
#include "async64.h"
#include "port_hint.h"
#include "pty_pair.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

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

class PortOpen : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Pty.Open());
        std::random_device rd;
        Dir = fs::temp_directory_path() / ("tav-byid-" + std::to_string(rd()));
        fs::create_directories(Dir);
    }
    void TearDown() override {
        Comm.Close();
        EXPECT_TRUE(ServeUntilNoThreads(5s)) << "an event thread outlived its port";
        std::error_code ec;
        fs::remove_all(Dir, ec);
    }

    PtyPair Pty;
    TComm64 Comm;
    fs::path Dir;
};

} // namespace

TEST_F(PortOpen, SymlinkToThePortOpensLikeItsPath) {
    // As udev makes them: a relative link, and a link to that link.
    const fs::path link = Dir / "usb-FTDI_FT232R_USB_UART_A12345-if00-port0";
    fs::create_symlink(fs::relative(Pty.SlavePath, Dir), link);
    const fs::path chained = Dir / "chained";
    fs::create_symlink(link, chained);
    for (const fs::path &name : {link, chained}) {
        Comm.SetDeviceName(name.string());
        ASSERT_TRUE(Comm.Open()) << name << ": " << Comm.LastError();
        EXPECT_EQ(Comm.LastErrorCode(), 0);
        ASSERT_EQ(Comm.WriteData("by-id", 5), 5);
        EXPECT_EQ(Pty.ReadMaster(5, 5s), "by-id");

        // Held exclusively through the link as through the node itself.
        TComm64 other;
        other.SetDeviceName(Pty.SlavePath);
        EXPECT_FALSE(other.Open());
        EXPECT_EQ(other.LastErrorCode(), EBUSY);
        EXPECT_EQ(other.LastErrorKind(), platform::PortErrorKind::Busy);
        Comm.Close();
    }
}

TEST_F(PortOpen, FailedOpenKeepsItsErrno) {
    const std::string file = (Dir / "not-a-port").string();
    std::ofstream(file) << "x";
    fs::create_symlink(Dir / "gone", Dir / "dangling");
    const struct {
        std::string Name;
        int Errno;
    } cases[] = {
        {"/dev/tav-no-such-port", ENOENT},
        {"tav-no-such-port", ENOENT}, // tried under /dev too
        {(Dir / "dangling").string(), ENOENT},
        {file, ENOTTY},
    };
    for (const auto &c : cases) {
        Comm.SetDeviceName(c.Name);
        EXPECT_FALSE(Comm.Open()) << c.Name;
        EXPECT_EQ(Comm.LastErrorCode(), c.Errno) << c.Name << ": " << Comm.LastError();
        EXPECT_FALSE(Comm.LastError().empty()) << c.Name;
    }
    // A successful open clears it.
    Comm.SetDeviceName(Pty.SlavePath);
    ASSERT_TRUE(Comm.Open()) << Comm.LastError();
    EXPECT_EQ(Comm.LastErrorCode(), 0);
    EXPECT_EQ(Comm.LastError(), "");
}

TEST_F(PortOpen, BusyPortGivesTheBusyHint) {
    Comm.SetDeviceName(Pty.SlavePath);
    ASSERT_TRUE(Comm.Open()) << Comm.LastError();
    TComm64 other;
    other.SetDeviceName(Pty.SlavePath);
    ASSERT_FALSE(other.Open());
    platform::PortHintSource source;
    source.ProcRoot = (Dir / "no-proc").string(); // no grabber runs
    EXPECT_EQ(platform::OpenFailureHint(other.DeviceName(), other.LastErrorCode(), source),
              "port jest zajęty przez inny program; zamknij program, który go używa");
}

TEST_F(PortOpen, PermissionRefusalKeepsItsErrno) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root opens a port whatever its permissions";
    fs::permissions(Pty.SlavePath, fs::perms::owner_read, fs::perm_options::replace);
    Comm.SetDeviceName(Pty.SlavePath);
    EXPECT_FALSE(Comm.Open());
    EXPECT_EQ(Comm.LastErrorCode(), EACCES) << Comm.LastError();
    // The system's own sources name the terminal's group (or say it cannot be read).
    const std::string hint = platform::OpenFailureHint(Pty.SlavePath, Comm.LastErrorCode());
    EXPECT_TRUE(hint.find(" grup") != std::string::npos || hint.rfind("brak uprawnień", 0) == 0)
        << hint;
}
