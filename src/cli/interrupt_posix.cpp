// POSIX interrupts: SIGINT and SIGTERM, and SIGHUP apart from them, set a flag and write
// to a pipe that the wait for the operator's line watches beside its input, so that the
// wait ends whichever comes first (a signal that came just before the wait still has its
// byte in the pipe); a second pipe cancels the wait. SIGPIPE is ignored: a lost reader is
// an error of the write.
#include "interrupt.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace platform {

namespace {

std::atomic<bool> InterruptSeen{false};
std::atomic<bool> HangUpSeen{false};
int WakePipe[2] = {-1, -1};
int CancelPipe[2] = {-1, -1};

void WakeTheWait() {
    if (WakePipe[1] >= 0) {
        const char byte = 1;
        (void)!::write(WakePipe[1], &byte, 1); // full pipe: a wake is pending anyway
    }
}

extern "C" void OnInterrupt(int) {
    const int saved = errno;
    InterruptSeen = true;
    WakeTheWait();
    errno = saved;
}

extern "C" void OnHangUp(int) {
    const int saved = errno;
    HangUpSeen = true;
    WakeTheWait();
    errno = saved;
}

// What was read of the input beyond the last line handed out: a pipe may bring several
// lines in one block. At most MaxInputLine + 1 bytes, of one descriptor.
struct TPending {
    int Fd = -1;
    std::string Bytes;
};
TPending Pending;
std::mutex PendingLock;

} // namespace

void InstallInterruptHandlers() {
    static std::atomic<bool> installed{false};
    if (installed.exchange(true))
        return;
    if (::pipe2(WakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        WakePipe[0] = WakePipe[1] = -1; // the flags still work; only the wait cannot see them
    if (::pipe2(CancelPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        CancelPipe[0] = CancelPipe[1] = -1;
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a blocking call returns EINTR
    action.sa_handler = OnInterrupt;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    action.sa_handler = OnHangUp;
    ::sigaction(SIGHUP, &action, nullptr);
    action.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &action, nullptr);
    // A parent may have blocked them: a request to end must still reach the program
    // (one already pending arrives here, before anything is opened).
    sigset_t ours;
    sigemptyset(&ours);
    sigaddset(&ours, SIGINT);
    sigaddset(&ours, SIGTERM);
    sigaddset(&ours, SIGHUP);
    ::pthread_sigmask(SIG_UNBLOCK, &ours, nullptr);
}

bool Interrupted() {
    return InterruptSeen.load();
}

bool HungUp() {
    return HangUpSeen.load();
}

void ReleaseHangUp() {} // SIGHUP holds nothing back: the program ends when it is done

void CancelInputWait() {
    if (CancelPipe[1] >= 0) {
        const char byte = 1;
        (void)!::write(CancelPipe[1], &byte, 1); // full pipe: a cancel is pending anyway
    }
}

TInputLine ReadInputLine(std::FILE *In) {
    // The descriptor is read directly, not through the stream, so that nothing typed waits
    // in the stream's buffer where the wait below cannot see it.
    const int fd = ::fileno(In);
    if (fd < 0)
        return {TInputEnd::Ended, {}};
    std::lock_guard hold(PendingLock);
    if (Pending.Fd != fd)
        Pending = {fd, {}};
    std::string &bytes = Pending.Bytes;
    while (true) {
        if (Interrupted() || HungUp())
            return {TInputEnd::Interrupted, {}};
        const size_t end = bytes.find('\n');
        if (end != std::string::npos) {
            TInputLine line{TInputEnd::Line, bytes.substr(0, end)};
            bytes.erase(0, end + 1);
            if (!line.Text.empty() && line.Text.back() == '\r')
                line.Text.pop_back();
            return line;
        }
        if (bytes.size() > MaxInputLine) {
            bytes.clear();
            return {TInputEnd::TooLong, {}};
        }
        // A pipe that failed to open takes no place in the wait (poll skips a negative
        // descriptor).
        pollfd fds[3] = {{fd, POLLIN, 0}, {WakePipe[0], POLLIN, 0}, {CancelPipe[0], POLLIN, 0}};
        const int ready = ::poll(fds, 3, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return {TInputEnd::Ended, {}};
        }
        if (fds[2].revents != 0) {
            char drain[16];
            while (::read(CancelPipe[0], drain, sizeof drain) > 0) {
            }
            return {TInputEnd::Cancelled, {}};
        }
        if (fds[0].revents == 0)
            continue; // the signal's byte: the loop's test ends the wait
        char block[MaxInputLine + 1];
        const ssize_t n = ::read(fd, block, sizeof block - bytes.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0) {
            bytes.clear();
            return {TInputEnd::Ended, {}}; // the input ended or failed
        }
        bytes.append(block, static_cast<size_t>(n));
    }
}

} // namespace platform
