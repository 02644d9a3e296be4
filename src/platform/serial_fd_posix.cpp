// Descriptor, poll and errno helpers of the POSIX serial backend (serial_posix_p.h): the
// eventfd signals, poll with its retry after signals and its timeouts, the output-queue
// query, and what a failure's errno becomes.
#include "serial_posix_p.h"
#include "trace.h"

#include <climits>
#include <string>
#include <system_error>

#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace platform::posix {

namespace {
std::string ErrnoText(int Code) {
    return std::generic_category().message(Code);
}
} // namespace

void KeepCause(OpenResult &Result, int Code) {
    Result.ErrorCode = Code;
    Result.Error = ErrnoText(Code);
}

void TraceCause(const char *Where, int Code) {
    Trace(Where, ErrnoText(Code) + " (errno " + std::to_string(Code) + ")");
}

unique_fd MakeEventFd() {
    unique_fd fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (fd.get() < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
    return fd;
}

void Signal(int EventFd) {
    const uint64_t one = 1;
    // A full counter (never reached here) still leaves the descriptor readable.
    while (::write(EventFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void Drain(int EventFd) {
    uint64_t value;
    while (::read(EventFd, &value, sizeof value) < 0 && errno == EINTR) {
    }
}

int PollRetry(pollfd *Fds, nfds_t Count, int TimeoutMs) {
    for (;;) {
        const int r = ::poll(Fds, Count, TimeoutMs);
        if (r >= 0 || errno != EINTR)
            return r;
    }
}

int ToPollTimeout(std::chrono::milliseconds Limit) {
    if (Limit.count() < 0)
        return WaitForever;
    return static_cast<int>(std::min<int64_t>(Limit.count(), INT_MAX));
}

int ToPollTimeout(Clock::duration Left) {
    return ToPollTimeout(std::chrono::ceil<std::chrono::milliseconds>(Left));
}

int OutputQueued(int Fd) {
    int n = 0;
    return ::ioctl(Fd, TIOCOUTQ, &n) == 0 ? std::max(n, 0) : -1;
}

} // namespace platform::posix
