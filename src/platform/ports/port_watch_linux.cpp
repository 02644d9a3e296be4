// Linux backend of the port watch: inotify on the device folder for tty nodes made and
// removed, and on udev's serial folders for the by-id and by-path names. inotify rather
// than udev's netlink socket: it needs no privilege or udev message format, works where
// uevents do not reach (containers), and a test watches a folder of its own with it. The
// kernel makes a node before udev makes its names, so a change is told once the folders
// have been quiet for a moment, when a listing sees the names too.
#include "port_watch.h"

#include "system_message.h"
#include "trace.h"
#include "unique_fd.h"

#include <cerrno>
#include <chrono>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// How long the folders stay quiet before a change is told: udev names a new node within
// milliseconds, and a change told early is told again when its names come.
constexpr auto Settle = std::chrono::milliseconds(200);

constexpr uint32_t Events = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;

} // namespace

struct PortWatch::Impl {
    std::function<void()> Changed;
    std::string DevDir;
    std::string SerialDir; // the folder that holds by-id and by-path ("/dev/serial")
    std::vector<std::string> Folders;
    unique_fd Inotify, Wake;
    std::map<int, std::string> Watched; // watch descriptor: folder
    std::string Error;
    std::thread Thread;

    // Watches every folder that exists now; udev makes /dev/serial and its folders with
    // the first adapter and removes them with the last. An existing watch is kept.
    void Rewatch() {
        for (const std::string &folder : Folders) {
            const int wd = ::inotify_add_watch(Inotify.get(), folder.c_str(), Events | IN_ONLYDIR);
            if (wd >= 0)
                Watched[wd] = folder;
        }
    }

    // Whether an event may change the port list: a tty node in the device folder, the
    // serial folder itself, anything in the serial folders, a lost event.
    bool Relevant(const inotify_event &Event) const {
        if (Event.mask & IN_Q_OVERFLOW)
            return true;
        const auto folder = Watched.find(Event.wd);
        if (folder == Watched.end())
            return false;
        if (folder->second != DevDir)
            return true;
        const std::string name = Event.len > 0 ? std::string(Event.name) : std::string();
        return name.rfind("tty", 0) == 0 ||
               DevDir + "/" + name == SerialDir; // the serial names come or go
    }

    // Reads what is queued; whether any of it is relevant.
    bool ReadEvents() {
        bool relevant = false;
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            const ssize_t n = ::read(Inotify.get(), buffer, sizeof buffer);
            if (n <= 0)
                return relevant; // EAGAIN: all read
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                relevant = Relevant(*event) || relevant;
                if (event->mask & IN_IGNORED)
                    Watched.erase(event->wd); // its folder went
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

    void Tell() {
        try {
            Changed();
        } catch (...) {
            Trace("port watch", CurrentExceptionText());
        }
    }

    void Run() {
        std::optional<Clock::time_point> due;
        for (;;) {
            int timeout = -1;
            if (due) {
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now()).count();
                timeout = static_cast<int>(std::max<long long>(0, left));
            }
            pollfd fds[2] = {{Inotify.get(), POLLIN, 0}, {Wake.get(), POLLIN, 0}};
            const int ready = ::poll(fds, 2, timeout);
            if (ready < 0) {
                if (errno == EINTR)
                    continue;
                Trace("port watch", "poll failed: " + SystemMessage(errno));
                return;
            }
            if (fds[1].revents != 0)
                return; // stopped
            if (fds[0].revents != 0) {
                if (ReadEvents())
                    due = Clock::now() + Settle;
                Rewatch();
                continue;
            }
            if (due && Clock::now() >= *due) {
                due.reset();
                Tell();
            }
        }
    }
};

PortWatch::PortWatch(std::function<void()> Changed, const PortListSource &Source)
    : D(std::make_unique<Impl>()) {
    namespace fs = std::filesystem;
    D->Changed = std::move(Changed);
    D->DevDir = fs::path(Source.DevDir).lexically_normal().string();
    while (D->DevDir.size() > 1 && D->DevDir.back() == '/')
        D->DevDir.pop_back();
    D->SerialDir = fs::path(Source.ByIdDir).lexically_normal().parent_path().string();
    D->Folders = {D->DevDir, D->SerialDir, Source.ByIdDir, Source.ByPathDir};
    D->Inotify.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    D->Wake.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!D->Inotify || !D->Wake) {
        D->Error = "inotify: " + SystemMessage(errno);
        return;
    }
    if (::inotify_add_watch(D->Inotify.get(), D->DevDir.c_str(), Events | IN_ONLYDIR) < 0) {
        D->Error = D->DevDir + ": " + SystemMessage(errno);
        return;
    }
    D->Rewatch();
    D->Thread = std::thread([impl = D.get()] { impl->Run(); });
}

PortWatch::~PortWatch() {
    if (D->Thread.joinable()) {
        const uint64_t one = 1;
        if (::write(D->Wake.get(), &one, sizeof one) != sizeof one)
            Trace("port watch", "the watch's thread cannot be woken: " + SystemMessage(errno));
        D->Thread.join();
    }
}

bool PortWatch::Watching() const {
    return D->Thread.joinable();
}

const std::string &PortWatch::Error() const {
    return D->Error;
}

} // namespace platform
