// Descriptor, poll and errno helpers of the POSIX serial backend (serial_posix_p.h): the
// errno table of failure kinds, the eventfd signals, poll with its retry after signals and
// its timeouts, and the output-queue query.
#include "serial_posix_p.h"
#include "system_message.h"
#include "trace.h"

#include <climits>
#include <string>
#include <system_error>
#include <utility>

#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace platform::posix {

PortErrorKind ErrnoKind(int Code, Operation During) {
    switch (Code) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return PortErrorKind::NotFound;
    case ENODEV: // no driver behind the node at the open; a device gone afterwards
    case ENXIO:
        return During == Operation::Open ? PortErrorKind::NotFound : PortErrorKind::Resource;
    case EACCES:
    case EPERM:
    case EROFS:
        return PortErrorKind::Permission;
    case EBUSY:
        return PortErrorKind::Busy;
    case ENOTTY:
    case EISDIR:
        return PortErrorKind::NotSerialPort;
    case EIO: // a USB adapter pulled out, a line hung up
    case EPIPE:
    case EBADF:
    case ENOMEM:
    case ENOBUFS:
    case ENOSPC:
    case EMFILE:
    case ENFILE:
        return PortErrorKind::Resource;
    case ETIMEDOUT:
        return PortErrorKind::Timeout;
    case EINVAL:
    case EOPNOTSUPP:
    case ENOSYS:
        return PortErrorKind::Unsupported;
    default:
        break;
    }
    switch (During) {
    case Operation::Read:
        return PortErrorKind::Read;
    case Operation::Write:
        return PortErrorKind::Write;
    case Operation::Open:
        break;
    }
    return PortErrorKind::Unknown;
}

PortError ErrnoFailure(int Code, Operation During) {
    return PortError{ErrnoKind(Code, During), ErrorCodeSystem::Errno, Code, SystemMessage(Code)};
}

PortError OwnFailure(PortErrorKind Kind, std::string Reason, int Code) {
    return PortError{Kind, Code != 0 ? ErrorCodeSystem::Errno : ErrorCodeSystem::None, Code,
                     std::move(Reason)};
}

int32_t Fail(PortError *Into, PortError Failure, int32_t Result) {
    if (Into != nullptr)
        *Into = std::move(Failure);
    return Result;
}

void TraceCause(const char *Where, int Code) {
    Trace(Where, SystemMessage(Code) + " (errno " + std::to_string(Code) + ")");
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
