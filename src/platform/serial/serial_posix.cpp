// POSIX (Linux) serial port: a termios port held exclusively (a terminal device judged so
// before its open, never a session's terminal), its line settings and modem lines, block
// transfers with the inter-byte gap, the line-time pacing and the stall bound, and the
// errors gathered for ClearErrors.
#include "serial_posix_p.h"
#include "serial_termios.h"
#include "system_message.h"
#include "trace.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace platform {

using namespace posix;

namespace {

// /dev/tty (5:0) stands for the opening process's own controlling terminal, whatever its
// name; /dev/console (5:1) for the system console; /dev/ptmx (5:2) makes a new
// pseudo-terminal at every open.
constexpr termios_cfg::DeviceNumber OwnTerminalDevice{5, 0};
constexpr termios_cfg::DeviceNumber ConsoleDevice{5, 1};
constexpr termios_cfg::DeviceNumber PtyMultiplexerDevice{5, 2};

constexpr const char *OwnTerminalText = "The program's own terminal, not a serial port";
constexpr const char *ConsoleText = "The system console, not a serial port";
constexpr const char *PtyMultiplexerText = "The pseudo-terminal multiplexer, not a serial port";
constexpr const char *SessionTerminalText =
    "The controlling terminal of a running session, not a serial port";
constexpr const char *ReplacedText =
    "The name led to another file at the open than at the check before it";

// Why the terminal Device must not be taken as a serial port, or null when it may. Judged
// by the device number, so a link or another name of the same device counts.
const char *SessionTerminalReason(termios_cfg::DeviceNumber Device) {
    if (Device == OwnTerminalDevice)
        return OwnTerminalText;
    if (Device == ConsoleDevice)
        return ConsoleText;
    if (Device == PtyMultiplexerDevice)
        return PtyMultiplexerText;
    if (termios_cfg::IsControllingTerminal(Device))
        return SessionTerminalText;
    return nullptr;
}

termios_cfg::DeviceNumber DeviceOf(const struct stat &Node) {
    return {major(Node.st_rdev), minor(Node.st_rdev)};
}

// A refusal of a name that is no serial port: ENOTTY, as for a plain file, so that the
// operator's hint lists the serial ports.
OpenResult Refuse(const std::string &Path, const std::string &Reason) {
    Trace("serial Open", Path + ": " + Reason);
    OpenResult result;
    result.Failure = OwnFailure(PortErrorKind::NotSerialPort, Reason, ENOTTY);
    return result;
}

OpenResult Failed(int Code) {
    OpenResult result;
    result.Failure = ErrnoFailure(Code, Operation::Open);
    return result;
}

// One write's headway. The write stalls once the driver has neither taken a byte nor
// shrunk its output queue for the stall margin plus the line time of what the queue
// held at the last headway: a slow line with a full queue is not mistaken for a dead one.
class Headway {
public:
    Headway(int Fd, std::chrono::milliseconds Margin) : Fd(Fd), Margin(Margin) {
        HaveLine = ::tcgetattr(Fd, &Settings) == 0;
        Restart(std::max(OutputQueued(Fd), 0));
    }
    // The line settings the write runs at; null when the driver did not tell them.
    const termios *Line() const { return HaveLine ? &Settings : nullptr; }
    // The driver took bytes.
    void Moved() { Restart(std::max(OutputQueued(Fd), 0)); }
    // The queue as OutputQueued saw it; a shrink is headway.
    void Saw(int Queue) {
        if (Queue >= 0 && Queue < Queued)
            Restart(Queue);
    }
    bool Stalled() const { return Clock::now() >= Due; }
    Clock::duration Left() const { return std::max(Due - Clock::now(), Clock::duration::zero()); }

private:
    void Restart(int Queue) {
        Queued = Queue;
        Due = Clock::now() + Margin;
        if (HaveLine)
            Due += termios_cfg::LineTime(Settings, Queue);
    }

    int Fd;
    std::chrono::milliseconds Margin;
    termios Settings{};
    bool HaveLine = false;
    int Queued = 0;
    Clock::time_point Due;
};

} // namespace

SerialPort::SerialPort(std::unique_ptr<Native> Port) : Sys(std::move(Port)) {}

SerialPort::~SerialPort() = default; // descriptors close with Native

std::string AlternatePortName(const std::string &Name) {
    if (Name.empty() || Name.front() == '/')
        return std::string();
    return "/dev/" + Name;
}

OpenResult SerialPort::Open(const std::string &Path) {
    // Opening a device can do harm by itself (a watchdog arms, a drive spins up, a modem
    // line moves), so the name is judged by what stat tells before any open.
    struct stat named {};
    if (::stat(Path.c_str(), &named) != 0)
        return Failed(errno);
    const termios_cfg::DeviceNumber device = DeviceOf(named);
    if (const std::string reason = termios_cfg::NotSerialPortReason(named.st_mode, device);
        !reason.empty())
        return Refuse(Path, reason);
    // Opening a terminal with O_NOCTTY changes nothing on it; settings and flushes would.
    // A session's terminal is refused before the open all the same.
    if (const char *inUse = SessionTerminalReason(device))
        return Refuse(Path, inUse);

    auto n = std::make_unique<Native>();
    n->Fd = unique_fd(::open(Path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    const int fd = n->Fd.get();
    if (fd < 0)
        return Failed(errno);
    // The name may lead elsewhere now than at the stat (a link changed meanwhile): what
    // was opened must be what was judged.
    struct stat opened {};
    if (::fstat(fd, &opened) != 0)
        return Failed(errno);
    if (!S_ISCHR(opened.st_mode) || opened.st_rdev != named.st_rdev)
        return Refuse(Path, ReplacedText);
    if (!::isatty(fd))
        return Refuse(Path, SystemMessage(ENOTTY));
    // The lock is what keeps other programs (and root) out; TIOCEXCL adds the kernel's
    // own refusal for programs that do not lock, and a driver without it loses only that.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return Failed(errno == EWOULDBLOCK ? EBUSY : errno);
    if (::ioctl(fd, TIOCEXCL) != 0)
        TraceCause("serial Open: exclusive use (TIOCEXCL) refused", errno);
    if (::tcgetattr(fd, &n->Saved) != 0)
        return Failed(errno);
    termios raw = n->Saved;
    termios_cfg::ApplyRaw(raw);
    // As with the line settings, a refusal does not fail the open: the port is open, and
    // the refusal is traced.
    if (::tcsetattr(fd, TCSANOW, &raw) != 0)
        TraceCause("serial Open: raw mode refused", errno);
    try {
        n->Cancel = MakeEventFd();
        n->Activity = MakeEventFd();
    } catch (const std::system_error &e) {
        // Descriptors or memory ran out; the port closes again with n.
        OpenResult result;
        result.Failure = ErrnoFailure(e.code().value(), Operation::Open);
        result.Failure.Kind = PortErrorKind::Resource;
        return result;
    }
    n->HaveCounters = ::ioctl(fd, TIOCGICOUNT, &n->Counted) == 0;
    OpenResult result;
    result.Port.reset(new SerialPort(std::move(n)));
    return result;
}

void SerialPort::Release() {
    if (Sys->IsReleased.exchange(true))
        return;
    Signal(Sys->Cancel.get());
    const int fd = Sys->Fd.get();
    // Unread input is gone once the port is closed; settings go back as they were found.
    // Failures here change nothing for the caller: the port is given up either way.
    (void)::tcflush(fd, TCIFLUSH);
    (void)::tcsetattr(fd, TCSANOW, &Sys->Saved);
    (void)::ioctl(fd, TIOCNXCL);
    (void)::flock(fd, LOCK_UN);
}

bool SerialPort::Released() const {
    return Sys->IsReleased.load();
}

bool SerialPort::SetBaudRate(uint32_t BitsPerSecond) {
    return Sys->Modify([&](termios &t) { return termios_cfg::ApplyBaud(t, BitsPerSecond); });
}

bool SerialPort::SetParity(ParityMode Mode) {
    return Sys->Modify([&](termios &t) {
        termios_cfg::ApplyParity(t, Mode);
        return true;
    });
}

bool SerialPort::SetStopBits(StopBitsMode Mode) {
    return Sys->Modify([&](termios &t) { return termios_cfg::ApplyStopBits(t, Mode); });
}

bool SerialPort::SetDataBits(int Bits) {
    return Sys->Modify([&](termios &t) { return termios_cfg::ApplyDataBits(t, Bits); });
}

uint32_t SerialPort::BaudRate() const {
    termios t;
    if (::tcgetattr(Sys->Fd.get(), &t) != 0)
        return 0;
    return termios_cfg::BaudOf(t);
}

namespace {
const char *const ReleasedText = "The port was closed";
const char *const HungUpText = "The line hung up";
} // namespace

int32_t SerialPort::Read(void *Buffer, int32_t Count, std::chrono::milliseconds Gap,
                         std::chrono::milliseconds FirstByteLimit, PortError *Failure) {
    if (Sys->IsReleased.load())
        return Fail(Failure, OwnFailure(PortErrorKind::NotOpen, ReleasedText));
    if (Count < 1)
        return Fail(Failure, OwnFailure(PortErrorKind::Read, "No byte asked for", EINVAL));
    auto *into = static_cast<unsigned char *>(Buffer);
    int32_t got = 0;
    // The bytes read so far, or (none read) the failure's result with its reason.
    auto end = [&](int32_t None, PortError Why) {
        return got > 0 ? got : Fail(Failure, Why, None);
    };
    while (got < Count) {
        const int revents =
            Sys->WaitFor(POLLIN, got == 0 ? ToPollTimeout(FirstByteLimit) : ToPollTimeout(Gap));
        if (revents < 0) {
            if (Sys->IsReleased.load())
                return end(TransferFailed, OwnFailure(PortErrorKind::NotOpen, ReleasedText));
            const int e = errno;
            TraceCause("serial Read: poll", e);
            return end(TransferFailed, ErrnoFailure(e, Operation::Read));
        }
        if (revents == 0) // the gap (or the limit) passed
            return end(0, OwnFailure(PortErrorKind::Timeout, "No byte came within the limit"));
        if (revents & POLLNVAL)
            return end(TransferFailed, ErrnoFailure(EBADF, Operation::Read));
        const ssize_t n = ::read(Sys->Fd.get(), into + got, static_cast<size_t>(Count - got));
        if (n > 0) {
            got += static_cast<int32_t>(n);
            Sys->BytesRead.fetch_add(static_cast<uint64_t>(n));
        } else if (n == 0) {
            // hung up: nothing more will come
            return end(0, OwnFailure(PortErrorKind::Resource, HungUpText));
        } else if (errno != EAGAIN && errno != EINTR) {
            const int e = errno;
            TraceCause("serial Read", e);
            return end(TransferFailed, ErrnoFailure(e, Operation::Read));
        } else if (revents & (POLLHUP | POLLERR)) {
            // no data behind the wake-up, and none will come
            return end(0, OwnFailure(PortErrorKind::Resource, HungUpText));
        }
    }
    return got;
}

int32_t SerialPort::Write(const void *Data, int32_t Count, std::chrono::milliseconds StallMargin,
                          PortError *Failure) {
    if (Sys->IsReleased.load())
        return Fail(Failure, OwnFailure(PortErrorKind::NotOpen, ReleasedText));
    if (Count < 1)
        return Fail(Failure, OwnFailure(PortErrorKind::Write, "No byte to write", EINVAL));
    const Clock::time_point start = Clock::now();
    const auto *from = static_cast<const unsigned char *>(Data);
    const int fd = Sys->Fd.get();
    Headway headway(fd, StallMargin);
    // Bytes of a write given up go to nobody: discarded, they neither reach the device
    // later amid the next frame nor hold up the closing of the port (a driver waits up to
    // its closing time, 30 s by default, for queued output).
    auto giveUp = [&](PortError Why) {
        if (Why.System == ErrorCodeSystem::Errno && Why.Kind != PortErrorKind::NotOpen)
            TraceCause("serial Write", Why.Code);
        else
            Trace("serial Write", Why.Message);
        (void)::tcflush(fd, TCOFLUSH);
        return Fail(Failure, std::move(Why));
    };
    // The port released meanwhile, or the line hung up.
    auto lost = [&] {
        return Sys->IsReleased.load() ? OwnFailure(PortErrorKind::NotOpen, ReleasedText)
                                      : OwnFailure(PortErrorKind::Resource, HungUpText);
    };
    const PortError stalled =
        OwnFailure(PortErrorKind::Timeout, "The bytes stopped moving within the stall bound");
    int32_t sent = 0;
    while (sent < Count) {
        const ssize_t n = ::write(fd, from + sent, static_cast<size_t>(Count - sent));
        if (n > 0) {
            sent += static_cast<int32_t>(n);
            headway.Moved();
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            return giveUp(OwnFailure(PortErrorKind::Write, "The driver took no byte"));
        if (errno != EAGAIN)
            return giveUp(ErrnoFailure(errno, Operation::Write));
        headway.Saw(OutputQueued(fd));
        if (headway.Stalled())
            return giveUp(stalled);
        // Room comes as the driver's queue drains. A driver may make room without waking
        // the poll (a pseudo-terminal does as its buffers move on), so the write is tried
        // again after a short wait whatever the poll says.
        const int revents = Sys->WaitFor(
            POLLOUT, ToPollTimeout(std::min<Clock::duration>(QueueCheckPeriod, headway.Left())));
        if (revents < 0 || (revents & (POLLHUP | POLLERR | POLLNVAL)))
            return giveUp(lost());
    }
    // The queue drains, watched in steps: a blocking tcdrain would hold this thread beyond
    // the reach of both the stall bound and Release. Each step lasts as long as the queued
    // bytes take on the line (at least the short check period), so a long frame costs a
    // wake or two rather than one every few milliseconds.
    for (;;) {
        const int queued = OutputQueued(fd);
        if (queued < 0)
            return giveUp(ErrnoFailure(errno, Operation::Write));
        if (queued == 0)
            break;
        headway.Saw(queued);
        if (headway.Stalled())
            return giveUp(stalled);
        Clock::duration step = QueueCheckPeriod;
        if (const termios *line = headway.Line())
            step = std::max<Clock::duration>(step, termios_cfg::LineTime(*line, queued));
        if (!Sys->Pause(std::min<Clock::duration>(step, headway.Left())))
            return giveUp(lost());
    }
    // A pseudo-terminal (and some USB adapters) report the bytes gone at once; the
    // caller paces its repeats from our return, so wait out their time on the line.
    // This also covers the last bytes still in the UART's own FIFO, which the driver's
    // queue no longer counts.
    if (const termios *line = headway.Line()) {
        const Clock::time_point due = start + termios_cfg::LineTime(*line, Count);
        for (Clock::time_point now = Clock::now(); now < due; now = Clock::now()) {
            if (!Sys->Pause(due - now))
                break; // released: the bytes are out, the pacing no longer matters
        }
    }
    Signal(Sys->Activity.get());
    return sent;
}

namespace {
bool ChangeModemLine(int Fd, int Line, bool Raise) {
    int bits = Line;
    return ::ioctl(Fd, Raise ? TIOCMBIS : TIOCMBIC, &bits) == 0;
}
} // namespace

bool SerialPort::SetDtr(bool Raise) {
    return !Sys->IsReleased.load() && ChangeModemLine(Sys->Fd.get(), TIOCM_DTR, Raise);
}

bool SerialPort::SetRts(bool Raise) {
    return !Sys->IsReleased.load() && ChangeModemLine(Sys->Fd.get(), TIOCM_RTS, Raise);
}

std::optional<uint32_t> SerialPort::ModemStatus() const {
    int bits = 0;
    if (Sys->IsReleased.load() || ::ioctl(Sys->Fd.get(), TIOCMGET, &bits) != 0)
        return std::nullopt;
    uint32_t lines = 0;
    if (bits & TIOCM_CTS)
        lines |= ModemLine::Cts;
    if (bits & TIOCM_DSR)
        lines |= ModemLine::Dsr;
    if (bits & TIOCM_RI)
        lines |= ModemLine::Ring;
    if (bits & TIOCM_CD)
        lines |= ModemLine::Rlsd;
    return lines;
}

uint32_t SerialPort::InputQueued() {
    int queued = 0;
    if (Sys->IsReleased.load() || ::ioctl(Sys->Fd.get(), FIONREAD, &queued) != 0)
        return 0;
    return static_cast<uint32_t>(std::max(queued, 0));
}

std::optional<PortStatus> SerialPort::ClearErrors() {
    if (Sys->IsReleased.load())
        return std::nullopt;
    PortStatus status;
    int queued = 0;
    // A hung-up port answers nothing (EIO) but still has its hang-up to report.
    if (::ioctl(Sys->Fd.get(), FIONREAD, &queued) == 0)
        status.InQueue = static_cast<uint32_t>(std::max(queued, 0));
    status.Errors = Sys->PendingErrors.exchange(0);
    std::lock_guard<std::mutex> hold(Sys->ErrorLock);
    serial_icounter_struct now{};
    if (Sys->HaveCounters && ::ioctl(Sys->Fd.get(), TIOCGICOUNT, &now) == 0) {
        const serial_icounter_struct &was = Sys->Counted;
        if (now.buf_overrun != was.buf_overrun)
            status.Errors |= LineError::RxOver;
        if (now.overrun != was.overrun)
            status.Errors |= LineError::Overrun;
        if (now.parity != was.parity)
            status.Errors |= LineError::RxParity;
        if (now.frame != was.frame)
            status.Errors |= LineError::Frame;
        if (now.brk != was.brk)
            status.Errors |= LineError::Break;
        Sys->Counted = now;
    }
    return status;
}

} // namespace platform
