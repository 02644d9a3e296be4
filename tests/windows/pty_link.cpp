// The Linux end of the Windows tests' line: two pseudo-terminals joined like a null-modem
// cable. Their paths go to standard output, one a line; Wine maps each as a COM port, and
// what a test writes on one it reads on the other. Runs until a signal ends it. Both
// terminals are held open here as well, so that a test's open and close never hang the
// line up. A third terminal, printed third, is a dead end: nothing ever reads what is
// written to it, so a write there stalls once its buffers are full.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

struct End {
    int Master = -1;
    int Slave = -1;
    char Path[128] = {};
};

bool OpenEnd(End &E) {
    E.Master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (E.Master < 0 || ::grantpt(E.Master) != 0 || ::unlockpt(E.Master) != 0 ||
        ::ptsname_r(E.Master, E.Path, sizeof E.Path) != 0)
        return false;
    E.Slave = ::open(E.Path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (E.Slave < 0)
        return false;
    termios t{};
    if (::tcgetattr(E.Slave, &t) != 0)
        return false;
    ::cfmakeraw(&t);
    return ::tcsetattr(E.Slave, TCSANOW, &t) == 0;
}

// Moves what one master has read to the other; false when the line is to end.
bool Pass(int From, int To) {
    char buffer[4096];
    const ssize_t n = ::read(From, buffer, sizeof buffer);
    if (n < 0)
        return errno == EINTR || errno == EAGAIN;
    for (ssize_t done = 0; done < n;) {
        const ssize_t w = ::write(To, buffer + done, static_cast<size_t>(n - done));
        if (w < 0 && errno != EINTR && errno != EAGAIN)
            return false;
        if (w > 0)
            done += w;
    }
    return true;
}

} // namespace

int main() {
    std::signal(SIGPIPE, SIG_IGN);
    End a, b, dead;
    if (!OpenEnd(a) || !OpenEnd(b) || !OpenEnd(dead)) {
        std::fprintf(stderr, "tav100-ptylink: %s\n", std::strerror(errno));
        return 1;
    }
    std::printf("%s\n%s\n%s\n", a.Path, b.Path, dead.Path);
    std::fflush(stdout);
    for (;;) {
        pollfd fds[2] = {{a.Master, POLLIN, 0}, {b.Master, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        if ((fds[0].revents & POLLIN) && !Pass(a.Master, b.Master))
            return 1;
        if ((fds[1].revents & POLLIN) && !Pass(b.Master, a.Master))
            return 1;
    }
}
