// The tests' pseudo-terminal pair and reads with a deadline.
#include "pty_pair.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

namespace testsupport {

// Moves bytes over non-blocking descriptors by pairing poll with read or write, and builds the
// pseudo-terminal pair the tests use. ReadBatches holds the one read loop: ReadBytes joins its
// batches, and the pair's master reads go through ReadBytes. Both WriteMaster forms end in
// WriteAll. Open has to succeed before the pair's other methods have a descriptor to work on.
std::vector<TBatch> ReadBatches(int Fd, size_t Count, std::chrono::milliseconds Limit,
                                bool *HungUp) {
    std::vector<TBatch> batches;
    size_t have = 0;
    const auto end = Clock::now() + Limit;
    while (have < Count) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        // The remaining time is cut to whole milliseconds, so less than one left already ends the
        // wait.
        if (left <= 0)
            break;
        pollfd p{Fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0)
            continue; // the deadline is checked above
        uint8_t buf[4096];
        // Capped at what is still wanted, so further bytes stay queued for the next call: with
        // Count 5000, a full first read takes 4096 and the next at most 904.
        const ssize_t n = ::read(Fd, buf, std::min(sizeof buf, Count - have));
        if (n > 0) {
            batches.push_back({Clock::now(), Bytes(buf, buf + n)});
            have += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        } else {
            if (HungUp)
                *HungUp = true; // EIO (or end of file): the other side is gone
            break;
        }
    }
    return batches;
}

Bytes ReadBytes(int Fd, size_t Count, std::chrono::milliseconds Limit, bool *HungUp) {
    Bytes all;
    for (const TBatch &b : ReadBatches(Fd, Count, Limit, HungUp))
        all.insert(all.end(), b.Data.begin(), b.Data.end());
    return all;
}

bool WriteAll(int Fd, std::span<const uint8_t> Data) {
    size_t done = 0;
    while (done < Data.size()) {
        const ssize_t n = ::write(Fd, Data.data() + done, Data.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{Fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else if (!(n < 0 && errno == EINTR)) {
            // A write that took nothing without an error ends here too; EINTR falls through to
            // another try.
            return false;
        }
    }
    return true;
}

bool StaysQuiet(int Fd, std::chrono::milliseconds Window) {
    pollfd p{Fd, POLLIN, 0};
    // Zero means the window ran out, so a hang-up or a failed poll counts as not quiet.
    return ::poll(&p, 1, static_cast<int>(Window.count())) == 0;
}

bool PtyPair::Open(bool RawMaster) {
    int m = -1;
    int s = -1;
    char name[128] = {};
    if (::openpty(&m, &s, name, nullptr, nullptr) != 0)
        return false;
    Master.reset(m);
    Slave.reset(s);
    SlavePath = name;
    if (RawMaster) {
        termios raw{};
        // The current settings are read first because cfmakeraw changes only some fields; the
        // others are kept.
        if (::tcgetattr(m, &raw) != 0)
            return false;
        ::cfmakeraw(&raw);
        if (::tcsetattr(m, TCSANOW, &raw) != 0)
            return false;
    }
    // Added to the flags already set. A blocking master could hold WriteAll inside write() instead
    // of returning EAGAIN.
    return ::fcntl(m, F_SETFL, ::fcntl(m, F_GETFL) | O_NONBLOCK) == 0;
}

termios PtyPair::SlaveSettings() const {
    termios t{};
    ::tcgetattr(Slave.get(), &t);
    return t;
}

bool PtyPair::WriteMaster(const std::string &Text) const {
    return WriteAll(Master.get(), {reinterpret_cast<const uint8_t *>(Text.data()), Text.size()});
}

bool PtyPair::WriteMaster(std::span<const uint8_t> Data) const {
    return WriteAll(Master.get(), Data);
}

std::string PtyPair::ReadMaster(size_t Count, std::chrono::milliseconds Limit) const {
    const Bytes got = ReadMasterBytes(Count, Limit);
    return std::string(got.begin(), got.end());
}

Bytes PtyPair::ReadMasterBytes(size_t Count, std::chrono::milliseconds Limit) const {
    return ReadBytes(Master.get(), Count, Limit);
}

} // namespace testsupport
