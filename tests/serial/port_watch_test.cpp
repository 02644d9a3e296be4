// The Linux port watch on a device folder of the test's own: tty nodes made and removed
// are told, udev's serial folders are followed once they appear, and a folder that is not
// there is said to be no watch.
#include "port_watch.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace {

namespace fs = std::filesystem;

constexpr auto Limit = std::chrono::seconds(20); // only a failing test waits this long

class WatchedDev : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(Root / "dev");
        Source.DevDir = (Root / "dev").string();
        Source.ByIdDir = (Root / "dev" / "serial" / "by-id").string();
        Source.ByPathDir = (Root / "dev" / "serial" / "by-path").string();
        Source.SysfsRoot = (Root / "sys").string();
    }
    std::function<void()> Counter() {
        return [this] {
            {
                const std::lock_guard<std::mutex> hold(Lock);
                ++Calls;
            }
            Called.notify_all();
        };
    }
    // Waits until the watch has told at least Count changes.
    bool WaitForCalls(int Count) {
        std::unique_lock<std::mutex> hold(Lock);
        return Called.wait_for(hold, Limit, [&] { return Calls >= Count; });
    }
    int CallsSoFar() {
        const std::lock_guard<std::mutex> hold(Lock);
        return Calls;
    }
    void Touch(const fs::path &File) { std::ofstream(File).close(); }

    testsupport::TTempDir Temp{"tav-watch"};
    const fs::path Root = Temp.Path();
    platform::PortListSource Source;
    std::mutex Lock;
    std::condition_variable Called;
    int Calls = 0;
};

TEST_F(WatchedDev, TtyNodesThatComeAndGoAreTold) {
    platform::PortWatch watch(Counter(), Source);
    ASSERT_TRUE(watch.Watching()) << watch.Error();
    Touch(Root / "dev" / "ttyUSB7");
    ASSERT_TRUE(WaitForCalls(1)) << "an adapter plugged in";
    fs::remove(Root / "dev" / "ttyUSB7");
    ASSERT_TRUE(WaitForCalls(2)) << "an adapter pulled out";
    // Renamed into place, as some tools make nodes.
    Touch(Root / "dev" / ".tmp-node");
    fs::rename(Root / "dev" / ".tmp-node", Root / "dev" / "ttyACM2");
    EXPECT_TRUE(WaitForCalls(3));
}

// udev makes /dev/serial and its folders with the first adapter: the names made in them
// later (after the node, once udev has run its rules) are told too.
TEST_F(WatchedDev, SerialFoldersMadeLaterAreFollowed) {
    Touch(Root / "dev" / "ttyUSB0"); // the node, there before the watch
    platform::PortWatch watch(Counter(), Source);
    ASSERT_TRUE(watch.Watching()) << watch.Error();
    fs::create_directories(Source.ByIdDir);
    ASSERT_TRUE(WaitForCalls(1)) << "the serial folder came";
    // A change is told once the folders are quiet: by then the new folder is watched, and
    // a name made in it alone is told.
    fs::create_symlink("../../ttyUSB0", fs::path(Source.ByIdDir) / "usb-FTDI_X-if00-port0");
    ASSERT_TRUE(WaitForCalls(2)) << "a by-id name";
    const int named = CallsSoFar();
    fs::remove(fs::path(Source.ByIdDir) / "usb-FTDI_X-if00-port0");
    EXPECT_TRUE(WaitForCalls(named + 1)) << "a by-id name removed on its own";
    fs::create_directories(Source.ByPathDir);
    fs::create_symlink("../../ttyUSB0",
                       fs::path(Source.ByPathDir) / "pci-0000:00:14.0-usb-0:1:1.0-port0");
    EXPECT_TRUE(WaitForCalls(named + 2)) << "the by-path folder and its name";
}

TEST_F(WatchedDev, NoDeviceFolderIsNoWatch) {
    platform::PortListSource missing = Source;
    missing.DevDir = (Root / "nowhere").string();
    platform::PortWatch watch(Counter(), missing);
    EXPECT_FALSE(watch.Watching());
    EXPECT_NE(watch.Error().find(missing.DevDir), std::string::npos) << watch.Error();
}

} // namespace
