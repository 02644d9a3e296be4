// The serial tests' proof that code under test opened nothing it must not: inotify's open
// event on the watched paths (a file, a device node, a FIFO, or a folder for its entries).
// The event is queued by the open itself, so it is there as soon as the call returns.
#pragma once

#include "unique_fd.h"

#include <map>
#include <string>
#include <vector>

#include <sys/inotify.h>
#include <unistd.h>

namespace testsupport {

class OpenWatch {
public:
    OpenWatch() : Fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

    bool Ready() const { return Fd.get() >= 0; }

    // Watches Path (a folder: also the entries in it); false when it cannot.
    bool Add(const std::string &Path) {
        const int wd = ::inotify_add_watch(Fd.get(), Path.c_str(), IN_OPEN);
        if (wd < 0)
            return false;
        Watched[wd] = Path;
        return true;
    }

    // What was opened since the last call: each watched path (or a folder's entry as
    // "folder/name") once per open.
    std::vector<std::string> Opened() {
        std::vector<std::string> opened;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(Fd.get(), buffer, sizeof buffer);
            if (n <= 0)
                return opened;
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                std::string path = Watched[event->wd];
                if (event->len > 0)
                    path += "/" + std::string(event->name);
                if (event->mask & IN_OPEN)
                    opened.push_back(path);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    platform::unique_fd Fd;
    std::map<int, std::string> Watched;
};

} // namespace testsupport
