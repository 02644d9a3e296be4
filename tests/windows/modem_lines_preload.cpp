// Preloaded into Wine (LD_PRELOAD) for the Windows tests: answers the modem-line requests
// that a pseudo-terminal refuses, so that Wine's WaitCommEvent, GetCommModemStatus and
// EscapeCommFunction work on a pseudo-terminal mapped as a COM port, as on a real one.
// The lines are kept per terminal: DTR and RTS as last set, CTS, DSR and carrier on.
#include <cerrno>
#include <cstdarg>
#include <mutex>

#include <dlfcn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>

namespace {

using IoctlFn = int (*)(int, unsigned long, ...);

IoctlFn RealIoctl() {
    static const IoctlFn real = reinterpret_cast<IoctlFn>(::dlsym(RTLD_NEXT, "ioctl"));
    return real;
}

// Unix 98 pseudo-terminal slaves: character devices of majors 136 to 143.
bool IsPseudoTerminal(int Fd, dev_t &Device) {
    struct stat st {};
    if (::fstat(Fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    const unsigned int major = ::major(st.st_rdev);
    Device = st.st_rdev;
    return major >= 136 && major <= 143;
}

constexpr int AlwaysOn = TIOCM_CTS | TIOCM_DSR | TIOCM_CD;
constexpr int Settable = TIOCM_DTR | TIOCM_RTS;

struct Lines {
    dev_t Device = 0;
    int Bits = 0; // DTR and RTS
    bool Used = false;
};
std::mutex TableLock;
Lines Table[64];

int &BitsOf(dev_t Device) {
    for (Lines &l : Table)
        if (l.Used && l.Device == Device)
            return l.Bits;
    for (Lines &l : Table)
        if (!l.Used) {
            l = Lines{Device, 0, true};
            return l.Bits;
        }
    Table[0] = Lines{Device, 0, true}; // full: reuse a slot (the tests use a few terminals)
    return Table[0].Bits;
}

bool IsModemRequest(unsigned long Request) {
    return Request == TIOCMGET || Request == TIOCMSET || Request == TIOCMBIS || Request == TIOCMBIC;
}

} // namespace

extern "C" int ioctl(int Fd, unsigned long Request, ...) {
    va_list args;
    va_start(args, Request);
    void *argument = va_arg(args, void *);
    va_end(args);
    const IoctlFn real = RealIoctl();
    if (real == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    const int result = real(Fd, Request, argument);
    dev_t device = 0;
    if (result == 0 || !IsModemRequest(Request) || argument == nullptr ||
        !IsPseudoTerminal(Fd, device))
        return result;
    int *bits = static_cast<int *>(argument);
    std::lock_guard<std::mutex> hold(TableLock);
    int &lines = BitsOf(device);
    switch (Request) {
    case TIOCMGET:
        *bits = lines | AlwaysOn;
        break;
    case TIOCMSET:
        lines = *bits & Settable;
        break;
    case TIOCMBIS:
        lines |= *bits & Settable;
        break;
    case TIOCMBIC:
        lines &= ~(*bits & Settable);
        break;
    }
    errno = 0;
    return 0;
}
