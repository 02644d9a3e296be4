// POSIX interrupts: SIGINT and SIGTERM set a flag and write to a pipe that the wait for
// the operator's answer watches beside its input, so that the wait ends whichever comes
// first (a signal that came just before the wait still has its byte in the pipe).
#include "interrupt.h"

#include <atomic>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace platform {

namespace {

std::atomic<bool> InterruptSeen{false};
int WakePipe[2] = {-1, -1};

extern "C" void OnInterrupt(int) {
    const int saved = errno;
    InterruptSeen = true;
    if (WakePipe[1] >= 0) {
        const char byte = 1;
        (void)!::write(WakePipe[1], &byte, 1); // full pipe: a wake is pending anyway
    }
    errno = saved;
}

} // namespace

void InstallInterruptHandlers() {
    static std::atomic<bool> installed{false};
    if (installed.exchange(true))
        return;
    if (::pipe2(WakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        WakePipe[0] = WakePipe[1] = -1; // the flag still works; only the wait cannot see it
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a blocking call returns EINTR
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    // A parent may have blocked them: a request to end must still reach the program
    // (one already pending arrives here, before anything is opened).
    sigset_t ours;
    sigemptyset(&ours);
    sigaddset(&ours, SIGINT);
    sigaddset(&ours, SIGTERM);
    ::pthread_sigmask(SIG_UNBLOCK, &ours, nullptr);
}

bool Interrupted() {
    return InterruptSeen.load();
}

std::optional<std::string> ReadAnswerLine(std::FILE *In) {
    // The descriptor is read directly, a byte at a time, so that nothing typed waits in
    // the stream's buffer where the wait below cannot see it.
    const int fd = ::fileno(In);
    if (fd < 0)
        return std::nullopt;
    std::string line;
    while (!Interrupted()) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {WakePipe[0], POLLIN, 0}};
        const int ready = ::poll(fds, WakePipe[0] >= 0 ? 2 : 1, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (fds[0].revents == 0)
            continue; // the interrupt's byte: the loop's test ends it
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt; // the input ended or failed
        if (c == '\n')
            return line;
        line += c;
    }
    return std::nullopt;
}

} // namespace platform
