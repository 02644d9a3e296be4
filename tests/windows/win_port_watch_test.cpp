// The Windows port watch: its message-only window, registered for the COM port interface
// class, tells a COM port's arrival and removal (WM_DEVICECHANGE, sent here as the system
// would) and nothing else; the registry's port list described through SetupAPI keeps
// every name, described or not.
#include "port_list.h"
#include "port_watch.h"
#include "ports.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include <windows.h>

#include <dbt.h>

namespace {

// The interface classes of COM ports (GUID_DEVINTERFACE_COMPORT) and of disks.
constexpr GUID ComPortInterface = {
    0x86e0d1e0, 0x8089, 0x11d0, {0x9c, 0xe4, 0x08, 0x00, 0x3e, 0x30, 0x1f, 0x73}};
constexpr GUID DiskInterface = {
    0x53f56307, 0xb6bf, 0x11d0, {0x94, 0xf2, 0x00, 0xa0, 0xc9, 0x1e, 0xfb, 0x8b}};

TEST(PortWatch, ComPortsComingAndGoingAreToldAndNothingElse) {
    std::atomic<int> told{0};
    platform::PortWatch watch([&] { ++told; });
    // Wine may refuse the registration; the window still gets what is sent to it.
    if (!watch.Watching())
        std::printf("the system gives no device notifications: %s\n", watch.Error().c_str());
    HWND window = FindWindowExW(HWND_MESSAGE, nullptr, platform::PortWatchWindowClass, nullptr);
    ASSERT_NE(window, nullptr);

    DEV_BROADCAST_DEVICEINTERFACE_W comPort{};
    comPort.dbcc_size = sizeof comPort;
    comPort.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    comPort.dbcc_classguid = ComPortInterface;
    DEV_BROADCAST_DEVICEINTERFACE_W disk = comPort;
    disk.dbcc_classguid = DiskInterface;
    DEV_BROADCAST_PORT_W port{};
    port.dbcp_size = sizeof port;
    port.dbcp_devicetype = DBT_DEVTYP_PORT;
    DEV_BROADCAST_VOLUME volume{};
    volume.dbcv_size = sizeof volume;
    volume.dbcv_devicetype = DBT_DEVTYP_VOLUME;

    // SendMessage returns once the watch's thread has handled the message: the count is
    // final at each step.
    const struct {
        const char *What;
        WPARAM Event;
        const void *Data;
        int Told;
    } cases[] = {
        {"a COM port's interface arrives", DBT_DEVICEARRIVAL, &comPort, 1},
        {"and goes", DBT_DEVICEREMOVECOMPLETE, &comPort, 2},
        {"a port broadcast", DBT_DEVICEARRIVAL, &port, 3},
        {"a disk's interface", DBT_DEVICEARRIVAL, &disk, 3},
        {"a volume", DBT_DEVICEARRIVAL, &volume, 3},
        {"a removal asked for, not done", DBT_DEVICEQUERYREMOVE, &comPort, 3},
        {"the tree changed, nothing said", DBT_DEVNODES_CHANGED, nullptr, 3},
    };
    for (const auto &c : cases) {
        SendMessageW(window, WM_DEVICECHANGE, c.Event, reinterpret_cast<LPARAM>(c.Data));
        EXPECT_EQ(told.load(), c.Told) << c.What;
    }
}

TEST(PortWatch, EndsWithItsWindow) {
    {
        platform::PortWatch watch([] {});
        ASSERT_NE(FindWindowExW(HWND_MESSAGE, nullptr, platform::PortWatchWindowClass, nullptr),
                  nullptr);
    }
    EXPECT_EQ(FindWindowExW(HWND_MESSAGE, nullptr, platform::PortWatchWindowClass, nullptr),
              nullptr);
}

// Wine has no Ports-class devices for its mapped ports: every name of the registry is
// listed, described by nothing but its name.
TEST(PortList, EveryRegistryNameIsListedDescribedOrNot) {
    const std::vector<std::string> names = platform::ListSerialPorts();
    const std::vector<platform::PortEntry> entries = platform::ListSerialPortEntries();
    ASSERT_EQ(entries.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(entries[i].Name, names[i]);
        EXPECT_EQ(PortItemText(entries[i]).rfind(names[i], 0), 0u);
    }
    const std::string mapped = [] {
        const char *port = std::getenv("TAV_WIN_PORT_A");
        return std::string(port == nullptr ? "" : port);
    }();
    if (!mapped.empty()) {
        const platform::PortEntry entry = platform::DescribePort(mapped);
        EXPECT_EQ(entry.Name, mapped);
    }
}

} // namespace
