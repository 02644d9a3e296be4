// Private to the POSIX serial backend (the serial_*_posix.cpp files, nothing else): the
// port's system state, which the port and its event wait share, and the descriptor, poll
// and errno helpers they use.
#pragma once

#include "serial_port.h"
#include "unique_fd.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include <linux/serial.h>
#include <poll.h>
#include <termios.h>
#include <time.h>

namespace platform {

namespace posix {

using Clock = std::chrono::steady_clock;

// The operation a failure happened in: an errno can mean one thing at the open and
// another later (ENODEV: no such device at the open, the device gone afterwards).
enum class Operation { Open, Read, Write };

// The one errno table: the kind of failure Code is, met during an operation.
PortErrorKind ErrnoKind(int Code, Operation During);
// The failure record of an errno met during an operation: its kind, the code and the
// system's message. Open hands it to its caller, a transfer to its caller's Failure.
PortError ErrnoFailure(int Code, Operation During);
// A failure that the port itself tells (no system call failed): the kind and the reason,
// with Code as the errno that stands for it, or 0 for none.
PortError OwnFailure(PortErrorKind Kind, std::string Reason, int Code = 0);
// Stores Failure into Into when the caller asked for it; returns Result.
int32_t Fail(PortError *Into, PortError Failure, int32_t Result = TransferFailed);
// A failed transfer, whose result is a count, also traces its cause.
void TraceCause(const char *Where, int Code);

// A non-blocking eventfd, closed on exec; throws std::system_error when none is made.
unique_fd MakeEventFd();
// Makes EventFd readable.
void Signal(int EventFd);
// Takes EventFd's count, so that it is no longer readable.
void Drain(int EventFd);

// poll() that retries after signals; TimeoutMs as for poll.
int PollRetry(pollfd *Fds, nfds_t Count, int TimeoutMs);

constexpr int WaitForever = -1;

// A poll timeout for Limit (negative: WaitForever).
int ToPollTimeout(std::chrono::milliseconds Limit);
// Rounded up, so that a wait never ends before the time it stands for.
int ToPollTimeout(Clock::duration Left);

// How often a write looks again at an output queue that has no room or has not drained:
// as often as the event thread re-checks it for TX empty.
constexpr std::chrono::milliseconds QueueCheckPeriod{10};

// Bytes in the driver's output queue; -1 when it cannot tell (a hung-up line). A
// pseudo-terminal always tells 0: its bytes are in the other side's input at once.
int OutputQueued(int Fd);

} // namespace posix

struct SerialPort::Native {
    unique_fd Fd;
    unique_fd Cancel;   // readable once Release ran: transfers and waits end
    unique_fd Activity; // readable after a write completed: the event thread checks TX empty
    termios Saved{};
    std::atomic<bool> IsReleased{false};
    std::atomic<uint64_t> BytesRead{0}; // by Read, all together: tells the waiter a batch was read

    std::mutex ErrorLock; // ClearErrors may race the waiter's hang-up note
    bool HaveCounters = false;
    serial_icounter_struct Counted{};       // error counters at the last ClearErrors
    std::atomic<uint32_t> PendingErrors{0}; // LineError flags not yet cleared

    void NoteHangUp() { PendingErrors.fetch_or(LineError::DeviceIo); }

    template <typename Change> bool Modify(Change &&Apply) {
        if (IsReleased.load())
            return false;
        termios t;
        if (::tcgetattr(Fd.get(), &t) != 0)
            return false;
        if (!Apply(t))
            return false;
        return ::tcsetattr(Fd.get(), TCSANOW, &t) == 0;
    }

    // Waits until the descriptor reports one of Events or the port is released.
    // Returns the port's revents, 0 on timeout, -1 when released or poll failed.
    int WaitFor(short Events, int TimeoutMs) {
        pollfd fds[2] = {{Fd.get(), Events, 0}, {Cancel.get(), POLLIN, 0}};
        const int r = posix::PollRetry(fds, 2, TimeoutMs);
        if (r < 0 || fds[1].revents != 0)
            return -1;
        return r == 0 ? 0 : fds[0].revents;
    }

    // Sleeps for Span unless the port is released first. False when released (or the
    // wait failed), true once Span passed or a signal cut it short.
    bool Pause(posix::Clock::duration Span) {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::max(Span, posix::Clock::duration::zero()))
                            .count();
        const timespec ts{static_cast<time_t>(ns / 1'000'000'000),
                          static_cast<long>(ns % 1'000'000'000)};
        pollfd cancel{Cancel.get(), POLLIN, 0};
        const int r = ::ppoll(&cancel, 1, &ts, nullptr);
        return r == 0 || (r < 0 && errno == EINTR);
    }
};

} // namespace platform
