// POSIX (Linux) backend of the serial port seam: a termios port held exclusively (never a
// session's terminal), block transfers with the inter-byte gap, the line-time pacing and
// the stall bound, and the event wait that the port event thread runs (poll on the port,
// a stop eventfd and the write signal).
#include "serial_port.h"
#include "serial_termios.h"
#include "trace.h"
#include "unique_fd.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace platform {

namespace termios_cfg {

namespace {
struct BaudEntry {
    uint32_t BitsPerSecond;
    speed_t Code;
};
// Every speed the component offers; Linux has a code for each of them.
constexpr BaudEntry BaudTable[] = {
    {110, B110},       {300, B300},       {1200, B1200},     {2400, B2400},
    {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800},
    {500000, B500000}, {921600, B921600},
};
} // namespace

void applyRaw(termios& T) {
    T.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF | IXANY);
    T.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    T.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    T.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    T.c_cflag |= CLOCAL | CREAD;
    // One byte makes a read ready; poll relies on this to report every arrival.
    T.c_cc[VMIN] = 1;
    T.c_cc[VTIME] = 0;
}

bool applyBaud(termios& T, uint32_t BitsPerSecond) {
    for (const BaudEntry& e : BaudTable) {
        if (e.BitsPerSecond == BitsPerSecond) {
            termios t = T;
            if (cfsetispeed(&t, e.Code) != 0 || cfsetospeed(&t, e.Code) != 0)
                return false;
            T = t;
            return true;
        }
    }
    return false;
}

void applyParity(termios& T, ParityMode Mode) {
    T.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD | CMSPAR);
    switch (Mode) {
    case ParityMode::None:
        break;
    case ParityMode::Odd:
        T.c_cflag |= PARENB | PARODD;
        break;
    case ParityMode::Even:
        T.c_cflag |= PARENB;
        break;
    case ParityMode::Mark: // CMSPAR makes PARODD a fixed 1
        T.c_cflag |= PARENB | CMSPAR | PARODD;
        break;
    case ParityMode::Space: // ... and its absence a fixed 0
        T.c_cflag |= PARENB | CMSPAR;
        break;
    }
}

bool applyStopBits(termios& T, StopBitsMode Mode) {
    switch (Mode) {
    case StopBitsMode::One:
        T.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
        return true;
    case StopBitsMode::Two:
        T.c_cflag |= CSTOPB;
        return true;
    case StopBitsMode::OneAndHalf: // termios cannot ask for it
        return false;
    }
    return false;
}

bool applyDataBits(termios& T, int Bits) {
    tcflag_t size;
    switch (Bits) {
    case 5: size = CS5; break;
    case 6: size = CS6; break;
    case 7: size = CS7; break;
    case 8: size = CS8; break;
    default: return false; // termios has no 4-bit characters
    }
    T.c_cflag = (T.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | size;
    return true;
}

uint32_t baudOf(const termios& T) {
    const speed_t code = cfgetospeed(&T);
    for (const BaudEntry& e : BaudTable)
        if (e.Code == code)
            return e.BitsPerSecond;
    return 0;
}

int bitsPerChar(const termios& T) {
    int data = 8;
    switch (T.c_cflag & CSIZE) {
    case CS5: data = 5; break;
    case CS6: data = 6; break;
    case CS7: data = 7; break;
    default: break;
    }
    const int start = 1;
    const int parity = (T.c_cflag & PARENB) ? 1 : 0;
    const int stop = (T.c_cflag & CSTOPB) ? 2 : 1;
    return start + data + parity + stop;
}

std::chrono::microseconds lineTime(const termios& T, int32_t Count) {
    const uint32_t baud = baudOf(T);
    if (baud == 0 || Count <= 0)
        return std::chrono::microseconds{0};
    const int64_t bits = int64_t{Count} * bitsPerChar(T);
    return std::chrono::microseconds{(bits * 1'000'000 + baud - 1) / baud};
}

std::optional<DeviceNumber> controllingTerminalOf(const std::string& StatLine) {
    // The command name (field 2) stands in parentheses and may itself hold spaces and
    // parentheses: the fields after it start behind the last ')'.
    const size_t close = StatLine.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream rest(StatLine.substr(close + 1));
    std::string state;
    int64_t parent = 0, group = 0, session = 0, tty = 0;
    if (!(rest >> state >> parent >> group >> session >> tty) || tty == 0)
        return std::nullopt;
    // tty_nr packs the minor number into bits 0-7 and 20-31, the major into bits 8-19.
    const auto nr = static_cast<uint32_t>(tty);
    return DeviceNumber{(nr >> 8) & 0xfffu, (nr & 0xffu) | ((nr >> 12) & 0xfff00u)};
}

bool isControllingTerminal(DeviceNumber Terminal, const std::string& ProcRoot) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::directory_iterator it(ProcRoot, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue; // not a process
        // Read whole: a command name may hold a line break. A process that ends while
        // its file is read (the read fails with ESRCH, which the stream library throws
        // as an exception) controls no terminal any more and is passed over.
        std::string line;
        try {
            std::ifstream stat(it->path() / "stat", std::ios::binary);
            line.assign(std::istreambuf_iterator<char>(stat), {});
        } catch (const std::exception&) {
            continue;
        }
        if (controllingTerminalOf(line) == Terminal)
            return true;
    }
    return false;
}

} // namespace termios_cfg

namespace {

using Clock = std::chrono::steady_clock;

std::string ErrnoText(int Code) { return std::generic_category().message(Code); }

// The one mapping from an errno value to what a failure keeps: the code and the system's
// message for it. Open hands both to its caller; a failed transfer, whose result is a
// count, traces them.
void KeepCause(OpenResult& Result, int Code) {
    Result.ErrorCode = Code;
    Result.Error = ErrnoText(Code);
}
void TraceCause(const char* Where, int Code) {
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

// poll() that retries after signals; Timeout as for poll.
int PollRetry(pollfd* Fds, nfds_t Count, int TimeoutMs) {
    for (;;) {
        const int r = ::poll(Fds, Count, TimeoutMs);
        if (r >= 0 || errno != EINTR)
            return r;
    }
}

constexpr int WaitForever = -1;

// /dev/tty (5:0) stands for the opening process's own controlling terminal, whatever its
// name; /dev/console (5:1) for the system console.
constexpr termios_cfg::DeviceNumber OwnTerminalDevice{5, 0};
constexpr termios_cfg::DeviceNumber ConsoleDevice{5, 1};

constexpr const char* OwnTerminalText = "The program's own terminal, not a serial port";
constexpr const char* ConsoleText = "The system console, not a serial port";
constexpr const char* SessionTerminalText =
    "The controlling terminal of a running session, not a serial port";

// Why the terminal open on Fd must not be taken as a serial port, or null when it may.
// Judged by the device number, so a link or another name of the same device counts.
const char* SessionTerminalReason(int Fd) {
    struct stat st {};
    if (::fstat(Fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return nullptr; // isatty held: nothing further to judge by
    const termios_cfg::DeviceNumber device{major(st.st_rdev), minor(st.st_rdev)};
    if (device == OwnTerminalDevice)
        return OwnTerminalText;
    if (device == ConsoleDevice)
        return ConsoleText;
    if (termios_cfg::isControllingTerminal(device))
        return SessionTerminalText;
    return nullptr;
}

int ToPollTimeout(std::chrono::milliseconds Limit) {
    if (Limit.count() < 0)
        return WaitForever;
    return static_cast<int>(std::min<int64_t>(Limit.count(), INT_MAX));
}

// Rounded up, so that a wait never ends before the time it stands for.
int ToPollTimeout(Clock::duration Left) {
    return ToPollTimeout(std::chrono::ceil<std::chrono::milliseconds>(Left));
}

// How often a write looks again at an output queue that has no room or has not drained:
// as often as the event thread re-checks it for TX empty.
constexpr std::chrono::milliseconds QueueCheckPeriod{10};

// Bytes in the driver's output queue; -1 when it cannot tell (a hung-up line). A
// pseudo-terminal always tells 0: its bytes are in the other side's input at once.
int OutputQueued(int Fd) {
    int n = 0;
    return ::ioctl(Fd, TIOCOUTQ, &n) == 0 ? std::max(n, 0) : -1;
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
    const termios* Line() const { return HaveLine ? &Settings : nullptr; }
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
            Due += termios_cfg::lineTime(Settings, Queue);
    }

    int Fd;
    std::chrono::milliseconds Margin;
    termios Settings{};
    bool HaveLine = false;
    int Queued = 0;
    Clock::time_point Due;
};

} // namespace

struct SerialPort::Native {
    unique_fd Fd;
    unique_fd Cancel;   // readable once Release ran: transfers and waits end
    unique_fd Activity; // readable after a write completed: the event thread checks TX empty
    termios Saved{};
    std::atomic<bool> IsReleased{false};
    std::atomic<uint64_t> BytesRead{0}; // by Read, all together: tells the waiter a batch was read

    std::mutex ErrorLock; // ClearErrors may race the waiter's hang-up note
    bool HaveCounters = false;
    serial_icounter_struct Counted{};      // error counters at the last ClearErrors
    std::atomic<uint32_t> PendingErrors{0}; // LineError flags not yet cleared

    void NoteHangUp() { PendingErrors.fetch_or(LineError::DeviceIo); }

    template <typename Change> bool Modify(Change&& Apply) {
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
        const int r = PollRetry(fds, 2, TimeoutMs);
        if (r < 0 || fds[1].revents != 0)
            return -1;
        return r == 0 ? 0 : fds[0].revents;
    }

    // Sleeps for Span unless the port is released first. False when released (or the
    // wait failed), true once Span passed or a signal cut it short.
    bool Pause(Clock::duration Span) {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::max(Span, Clock::duration::zero()))
                            .count();
        const timespec ts{static_cast<time_t>(ns / 1'000'000'000),
                          static_cast<long>(ns % 1'000'000'000)};
        pollfd cancel{Cancel.get(), POLLIN, 0};
        const int r = ::ppoll(&cancel, 1, &ts, nullptr);
        return r == 0 || (r < 0 && errno == EINTR);
    }
};

SerialPort::SerialPort(std::unique_ptr<Native> N) : N(std::move(N)) {}

SerialPort::~SerialPort() = default; // descriptors close with Native

OpenResult SerialPort::Open(const std::string& Path) {
    OpenResult result;
    auto n = std::make_unique<Native>();
    n->Fd = unique_fd(::open(Path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    const int fd = n->Fd.get();
    if (fd < 0) {
        const int e = errno;
        KeepCause(result, e);
        result.NotFound = e == ENOENT || e == ENOTDIR;
        return result;
    }
    if (!::isatty(fd)) {
        KeepCause(result, ENOTTY);
        return result;
    }
    // Opening a terminal with O_NOCTTY changes nothing on it; from here on, settings
    // and flushes would. A session's terminal is refused before any of them.
    if (const char* inUse = SessionTerminalReason(fd)) {
        result.Error = inUse;
        result.ErrorCode = ENOTTY; // no serial port for this program, as a plain file
        return result;
    }
    // The lock is what keeps other programs (and root) out; TIOCEXCL adds the kernel's
    // own refusal for programs that do not lock, and a driver without it loses only that.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        KeepCause(result, errno == EWOULDBLOCK ? EBUSY : errno);
        return result;
    }
    if (::ioctl(fd, TIOCEXCL) != 0)
        TraceCause("serial Open: exclusive use (TIOCEXCL) refused", errno);
    if (::tcgetattr(fd, &n->Saved) != 0) {
        KeepCause(result, errno);
        return result;
    }
    termios raw = n->Saved;
    termios_cfg::applyRaw(raw);
    // As with the line settings, a refusal does not fail the open: the port is open, and
    // the refusal is traced.
    if (::tcsetattr(fd, TCSANOW, &raw) != 0)
        TraceCause("serial Open: raw mode refused", errno);
    n->Cancel = MakeEventFd();
    n->Activity = MakeEventFd();
    n->HaveCounters = ::ioctl(fd, TIOCGICOUNT, &n->Counted) == 0;
    result.Port.reset(new SerialPort(std::move(n)));
    return result;
}

void SerialPort::Release() {
    if (N->IsReleased.exchange(true))
        return;
    Signal(N->Cancel.get());
    const int fd = N->Fd.get();
    // Unread input is gone once the port is closed; settings go back as they were found.
    // Failures here change nothing for the caller: the port is given up either way.
    (void)::tcflush(fd, TCIFLUSH);
    (void)::tcsetattr(fd, TCSANOW, &N->Saved);
    (void)::ioctl(fd, TIOCNXCL);
    (void)::flock(fd, LOCK_UN);
}

bool SerialPort::Released() const { return N->IsReleased.load(); }

bool SerialPort::SetBaudRate(uint32_t BitsPerSecond) {
    return N->Modify([&](termios& t) { return termios_cfg::applyBaud(t, BitsPerSecond); });
}

bool SerialPort::SetParity(ParityMode Mode) {
    return N->Modify([&](termios& t) {
        termios_cfg::applyParity(t, Mode);
        return true;
    });
}

bool SerialPort::SetStopBits(StopBitsMode Mode) {
    return N->Modify([&](termios& t) { return termios_cfg::applyStopBits(t, Mode); });
}

bool SerialPort::SetDataBits(int Bits) {
    return N->Modify([&](termios& t) { return termios_cfg::applyDataBits(t, Bits); });
}

uint32_t SerialPort::BaudRate() const {
    termios t;
    if (::tcgetattr(N->Fd.get(), &t) != 0)
        return 0;
    return termios_cfg::baudOf(t);
}

int32_t SerialPort::Read(void* Buffer, int32_t Count, std::chrono::milliseconds Gap,
                         std::chrono::milliseconds FirstByteLimit) {
    if (N->IsReleased.load() || Count < 1)
        return -1;
    auto* into = static_cast<unsigned char*>(Buffer);
    int32_t got = 0;
    while (got < Count) {
        const int revents =
            N->WaitFor(POLLIN, got == 0 ? ToPollTimeout(FirstByteLimit) : ToPollTimeout(Gap));
        if (revents < 0)
            return got > 0 ? got : -1;
        if (revents == 0)
            return got; // the gap (or the limit) passed
        if (revents & POLLNVAL)
            return got > 0 ? got : -1;
        const ssize_t n = ::read(N->Fd.get(), into + got, static_cast<size_t>(Count - got));
        if (n > 0) {
            got += static_cast<int32_t>(n);
            N->BytesRead.fetch_add(static_cast<uint64_t>(n));
        } else if (n == 0) {
            return got; // hung up: nothing more will come
        } else if (errno != EAGAIN && errno != EINTR) {
            TraceCause("serial Read", errno);
            return got > 0 ? got : -1;
        } else if (revents & (POLLHUP | POLLERR)) {
            return got; // no data behind the wake-up, and none will come
        }
    }
    return got;
}

int32_t SerialPort::Write(const void* Data, int32_t Count, std::chrono::milliseconds StallMargin) {
    if (N->IsReleased.load() || Count < 1)
        return -1;
    const Clock::time_point start = Clock::now();
    const auto* from = static_cast<const unsigned char*>(Data);
    const int fd = N->Fd.get();
    Headway headway(fd, StallMargin);
    // Bytes of a write given up go to nobody: discarded, they neither reach the device
    // later amid the next frame nor hold up the closing of the port (a driver waits up to
    // its closing time, 30 s by default, for queued output).
    auto giveUp = [fd](int Cause = 0) {
        if (Cause != 0)
            TraceCause("serial Write", Cause);
        (void)::tcflush(fd, TCOFLUSH);
        return int32_t{-1};
    };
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
        if (n == 0 || errno != EAGAIN)
            return giveUp(n < 0 ? errno : 0);
        headway.Saw(OutputQueued(fd));
        if (headway.Stalled())
            return giveUp();
        // Room comes as the driver's queue drains. A driver may make room without waking
        // the poll (a pseudo-terminal does as its buffers move on), so the write is tried
        // again after a short wait whatever the poll says.
        const int revents = N->WaitFor(
            POLLOUT, ToPollTimeout(std::min<Clock::duration>(QueueCheckPeriod, headway.Left())));
        if (revents < 0 || (revents & (POLLHUP | POLLERR | POLLNVAL)))
            return giveUp();
    }
    // The queue drains, watched in short steps: a blocking tcdrain would hold this thread
    // beyond the reach of both the stall bound and Release.
    for (;;) {
        const int queued = OutputQueued(fd);
        if (queued < 0)
            return giveUp(errno);
        if (queued == 0)
            break;
        headway.Saw(queued);
        if (headway.Stalled())
            return giveUp();
        if (!N->Pause(std::min<Clock::duration>(QueueCheckPeriod, headway.Left())))
            return giveUp();
    }
    // A pseudo-terminal (and some USB adapters) report the bytes gone at once; the
    // caller paces its repeats from our return, so wait out their time on the line.
    // This also covers the last bytes still in the UART's own FIFO, which the driver's
    // queue no longer counts.
    if (const termios* line = headway.Line()) {
        const Clock::time_point due = start + termios_cfg::lineTime(*line, Count);
        for (Clock::time_point now = Clock::now(); now < due; now = Clock::now()) {
            if (!N->Pause(due - now))
                break; // released: the bytes are out, the pacing no longer matters
        }
    }
    Signal(N->Activity.get());
    return sent;
}

namespace {
bool ChangeModemLine(int Fd, int Line, bool Raise) {
    int bits = Line;
    return ::ioctl(Fd, Raise ? TIOCMBIS : TIOCMBIC, &bits) == 0;
}
} // namespace

bool SerialPort::SetDtr(bool Raise) {
    return !N->IsReleased.load() && ChangeModemLine(N->Fd.get(), TIOCM_DTR, Raise);
}

bool SerialPort::SetRts(bool Raise) {
    return !N->IsReleased.load() && ChangeModemLine(N->Fd.get(), TIOCM_RTS, Raise);
}

std::optional<uint32_t> SerialPort::ModemStatus() const {
    int bits = 0;
    if (N->IsReleased.load() || ::ioctl(N->Fd.get(), TIOCMGET, &bits) != 0)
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

std::optional<PortStatus> SerialPort::ClearErrors() {
    if (N->IsReleased.load())
        return std::nullopt;
    PortStatus status;
    int queued = 0;
    // A hung-up port answers nothing (EIO) but still has its hang-up to report.
    if (::ioctl(N->Fd.get(), FIONREAD, &queued) == 0)
        status.InQueue = static_cast<uint32_t>(std::max(queued, 0));
    status.Errors = N->PendingErrors.exchange(0);
    std::lock_guard<std::mutex> hold(N->ErrorLock);
    serial_icounter_struct now{};
    if (N->HaveCounters && ::ioctl(N->Fd.get(), TIOCGICOUNT, &now) == 0) {
        const serial_icounter_struct& was = N->Counted;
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
        N->Counted = now;
    }
    return status;
}

// ---------------------------------------------------------------------------------------

struct PortEventWaiter::State {
    std::shared_ptr<SerialPort> Port;
    uint32_t Events = 0;
    unique_fd Stop;
    std::atomic<bool> Stopped{false};

    bool HungUp = false;
    uint32_t KnownQueued = 0; // input bytes already reported
    uint64_t ReadMark = 0;    // the port's BytesRead when KnownQueued was taken
    bool QuietPass = false;   // the last wake-up showed no new input: do not poll for it
    bool RxReported = false;  // the batch last handed on told of input bytes
    bool TxPending = false;   // a write completed, TX empty not yet reported
    bool HaveCounters = false;
    serial_icounter_struct Counters{};
    bool HaveModem = false;
    int ModemBits = 0;

    static constexpr uint32_t LineEvents =
        PortEvent::Cts | PortEvent::Dsr | PortEvent::Rlsd | PortEvent::Ring | PortEvent::Break |
        PortEvent::Error;
    // Modem lines and error counters wake no poll(); they are re-read this often.
    static constexpr int LinePeriodMs = 50;
    // Re-check period while input waits unread or the output queue drains.
    static constexpr int QueuePeriodMs = 10;

    uint32_t Queued() const {
        int n = 0;
        if (::ioctl(Port->N->Fd.get(), FIONREAD, &n) != 0)
            return 0;
        return static_cast<uint32_t>(std::max(n, 0));
    }

    uint32_t LineChanges() {
        uint32_t found = 0;
        if (HaveCounters) {
            serial_icounter_struct now{};
            if (::ioctl(Port->N->Fd.get(), TIOCGICOUNT, &now) != 0)
                return 0;
            const serial_icounter_struct& was = Counters;
            if (now.cts != was.cts)
                found |= PortEvent::Cts;
            if (now.dsr != was.dsr)
                found |= PortEvent::Dsr;
            if (now.dcd != was.dcd)
                found |= PortEvent::Rlsd;
            if (now.rng != was.rng)
                found |= PortEvent::Ring;
            if (now.brk != was.brk)
                found |= PortEvent::Break;
            if (now.frame != was.frame || now.overrun != was.overrun ||
                now.parity != was.parity || now.buf_overrun != was.buf_overrun)
                found |= PortEvent::Error;
            Counters = now;
        } else if (HaveModem) {
            int bits = 0;
            if (::ioctl(Port->N->Fd.get(), TIOCMGET, &bits) != 0)
                return 0;
            const int changed = bits ^ ModemBits;
            if (changed & TIOCM_CTS)
                found |= PortEvent::Cts;
            if (changed & TIOCM_DSR)
                found |= PortEvent::Dsr;
            if (changed & TIOCM_CD)
                found |= PortEvent::Rlsd;
            if (changed & TIOCM_RI)
                found |= PortEvent::Ring;
            ModemBits = bits;
        }
        return found;
    }
};

PortEventWaiter::PortEventWaiter(std::shared_ptr<SerialPort> Port, uint32_t Events)
    : S(std::make_unique<State>()) {
    S->Port = std::move(Port);
    S->Events = Events;
    S->Stop = MakeEventFd();
    const int fd = S->Port->N->Fd.get();
    // A pseudo-terminal keeps neither counters nor modem lines (ENOTTY): nothing to re-read.
    S->HaveCounters = ::ioctl(fd, TIOCGICOUNT, &S->Counters) == 0;
    S->HaveModem = ::ioctl(fd, TIOCMGET, &S->ModemBits) == 0;
    S->KnownQueued = S->Queued();
}

PortEventWaiter::~PortEventWaiter() = default;

void PortEventWaiter::Stop() {
    S->Stopped.store(true);
    Signal(S->Stop.get());
}

void PortEventWaiter::BatchDone() {
    if (S->HungUp)
        return;
    // A handler that read takes what it was told of; bytes still queued after it came
    // while it ran, and are reported in a batch of their own, as the driver raises an
    // event for a character received after the last one. Counting them as known left
    // them unreported until more bytes arrived, which may be never (the last bytes of a
    // reply). A handler that read nothing is not told the same bytes again. A batch that
    // told of no input (TX empty alone) keeps the count Wait took: bytes that came while
    // it was handled were reported to nobody and raise a batch of their own.
    const bool read = S->Port->N->BytesRead.load() != S->ReadMark;
    if (read)
        S->KnownQueued = 0;
    else if (S->RxReported)
        S->KnownQueued = S->Queued();
}

std::optional<uint32_t> PortEventWaiter::Wait() {
    State& s = *S;
    SerialPort::Native& port = *s.Port->N;
    const bool watchRx = (s.Events & PortEvent::RxChar) != 0;
    const bool watchTx = (s.Events & PortEvent::TxEmpty) != 0;
    const bool watchLines = (s.Events & State::LineEvents) != 0 && (s.HaveCounters || s.HaveModem);
    for (;;) {
        if (s.Stopped.load())
            return std::nullopt;
        if (s.HungUp) {
            // The port will report nothing more; only a stop ends this wait.
            pollfd stop{s.Stop.get(), POLLIN, 0};
            if (PollRetry(&stop, 1, WaitForever) < 0)
                throw std::system_error(errno, std::generic_category(), "poll");
            continue;
        }
        const bool pollInput = watchRx && s.KnownQueued == 0 && !s.QuietPass;
        int timeout = WaitForever;
        auto shorten = [&timeout](int Ms) { timeout = timeout < 0 ? Ms : std::min(timeout, Ms); };
        if (watchRx && !pollInput)
            shorten(State::QueuePeriodMs);
        if (s.TxPending)
            shorten(State::QueuePeriodMs);
        if (watchLines)
            shorten(State::LinePeriodMs);

        // A hang-up (POLLHUP/POLLERR) is reported whatever is asked for.
        pollfd fds[4] = {{s.Stop.get(), POLLIN, 0},
                         {port.Cancel.get(), POLLIN, 0},
                         {port.Fd.get(), static_cast<short>(pollInput ? POLLIN : 0), 0},
                         {port.Activity.get(), static_cast<short>(watchTx ? POLLIN : 0), 0}};
        if (PollRetry(fds, 4, timeout) < 0)
            throw std::system_error(errno, std::generic_category(), "poll");
        if (fds[0].revents != 0 || fds[1].revents != 0) {
            s.Stopped.store(true);
            return std::nullopt;
        }

        uint32_t found = 0;
        const short portEvents = fds[2].revents;
        if (portEvents & (POLLHUP | POLLERR | POLLNVAL)) {
            s.HungUp = true;
            port.NoteHangUp();
            found |= PortEvent::Error;
        }
        if (watchRx) {
            const uint32_t queued = s.Queued();
            if (queued > s.KnownQueued)
                found |= PortEvent::RxChar;
            // Readable yet nothing new (bytes taken by a reader meanwhile): skip one pass
            // rather than spin on a level that stays set.
            s.QuietPass = (portEvents & POLLIN) != 0 && !(found & PortEvent::RxChar);
            s.KnownQueued = queued;
            s.ReadMark = port.BytesRead.load();
        }
        if (fds[3].revents & POLLIN) {
            Drain(port.Activity.get());
            s.TxPending = true;
        }
        if (s.TxPending) {
            int outq = 0;
            // Where the driver cannot tell (or tells 0, as a pty always does), the write
            // has already drained the queue before signalling.
            if (::ioctl(port.Fd.get(), TIOCOUTQ, &outq) != 0 || outq == 0) {
                found |= PortEvent::TxEmpty;
                s.TxPending = false;
            }
        }
        if (watchLines)
            found |= s.LineChanges();
        found &= s.Events;
        if (found != 0) {
            s.RxReported = (found & PortEvent::RxChar) != 0;
            return found;
        }
    }
}

} // namespace platform
