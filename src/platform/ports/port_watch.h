// Tells when serial ports may have come or gone (an adapter plugged in or pulled out), so
// that a port chooser or `tav100-cli ports --watch` lists them again. One backend per
// system: inotify on the device folder (Linux), device notifications to a window of the
// watch's own (Windows).
#pragma once

#include "port_list.h"

#include <functional>
#include <memory>
#include <string>

namespace platform {

// Windows: the window class of the watch's message-only window, which the system's
// WM_DEVICECHANGE reaches (and a test's synthetic one).
inline constexpr const wchar_t *PortWatchWindowClass = L"TavPortWatch";

class PortWatch {
public:
    // Starts watching the ports of Source (Linux: its device and udev folders). Changed
    // runs on the watch's own thread, once per burst of changes, when the list may differ;
    // it must not wait for the thread that destroys the watch.
    explicit PortWatch(std::function<void()> Changed, const PortListSource &Source = {});
    // Stops the watch: Changed does not run once this returns.
    ~PortWatch();
    PortWatch(const PortWatch &) = delete;
    PortWatch &operator=(const PortWatch &) = delete;

    // Whether the system watches; when not, Error says why (nothing will be told).
    bool Watching() const;
    const std::string &Error() const;

    struct Impl;

private:
    std::unique_ptr<Impl> D;
};

} // namespace platform
