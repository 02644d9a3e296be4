// The port open refuses terminals that sessions live on: /dev/tty (also by another name),
// a pseudo-terminal that another session controls (a forked child's), the console; and it
// takes a pseudo-terminal that nobody controls, as the device emulator's. Also the search
// of a process table, on fake /proc trees.
#include "async64.h"
#include "emulator.h"
#include "pty_pair.h"
#include "serial_port.h"
#include "serial_termios.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using platform::termios_cfg::DeviceNumber;

namespace {

using testsupport::PtyPair;

const std::string OwnTerminalText = "The program's own terminal, not a serial port";
const std::string SessionTerminalText =
    "The controlling terminal of a running session, not a serial port";
const std::string ConsoleText = "The system console, not a serial port";

// Only a failing test waits this long.
constexpr int ChildLimitMs = 10000;

// What the line settings of a terminal were, to tell that nothing changed them.
struct LineState {
    tcflag_t Local = 0, Input = 0, Output = 0, Control = 0;
    speed_t Speed = 0;
    bool operator==(const LineState &) const = default;
};

LineState StateOf(int Fd) {
    termios t{};
    if (::tcgetattr(Fd, &t) != 0)
        return {};
    return LineState{t.c_lflag, t.c_iflag, t.c_oflag, t.c_cflag, cfgetospeed(&t)};
}

// What the child reports: whether Path became its controlling terminal, and what the
// open of /dev/tty (by that name and by a link) gave there.
struct ChildReport {
    int32_t Controlling = 0;
    int32_t TtyOpened = 0;
    char TtyError[160] = {};
    int32_t LinkOpened = 0;
    char LinkError[160] = {};
};

// A child process that starts a session of its own with a pseudo-terminal as its
// controlling terminal, tries the port open on /dev/tty there, reports, and lives on
// until told to end: meanwhile the terminal is another session's.
class SessionOnTerminal {
public:
    bool Start(const std::string &Path, const std::string &TtyLink) {
        int report[2], go[2];
        if (::pipe2(report, O_CLOEXEC) != 0)
            return false;
        if (::pipe2(go, O_CLOEXEC) != 0) {
            ::close(report[0]);
            ::close(report[1]);
            return false;
        }
        Pid = ::fork();
        if (Pid < 0)
            return false;
        if (Pid == 0) {
            ::close(report[0]);
            ::close(go[1]);
            RunChild(Path, TtyLink, report[1], go[0]); // never returns
        }
        ::close(report[1]);
        ::close(go[0]);
        ReportFd = platform::unique_fd(report[0]);
        GoFd = platform::unique_fd(go[1]);
        return true;
    }

    // The child's report, waited for up to ChildLimitMs.
    std::optional<ChildReport> Report() {
        pollfd p{ReportFd.get(), POLLIN, 0};
        if (::poll(&p, 1, ChildLimitMs) != 1)
            return std::nullopt;
        ChildReport r;
        if (::read(ReportFd.get(), &r, sizeof r) != static_cast<ssize_t>(sizeof r))
            return std::nullopt;
        return r;
    }

    // Tells the child to end and waits for it; its session ends with it.
    bool End() {
        if (Pid <= 0)
            return true;
        GoFd.reset(); // the child's read returns 0
        int status = 0;
        const pid_t done = ::waitpid(Pid, &status, 0);
        Pid = -1;
        return done > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    ~SessionOnTerminal() {
        if (Pid > 0) {
            ::kill(Pid, SIGKILL);
            ::waitpid(Pid, nullptr, 0);
        }
    }

private:
    [[noreturn]] static void RunChild(const std::string &Path, const std::string &TtyLink,
                                      int ReportFd, int GoFd) {
        if (::setsid() < 0)
            ::_exit(2);
        // A session leader without a terminal takes the first one it opens without
        // O_NOCTTY; TIOCSCTTY confirms it (and takes it where that open did not).
        const int fd = ::open(Path.c_str(), O_RDWR);
        ChildReport r;
        r.Controlling = fd >= 0 && ::ioctl(fd, TIOCSCTTY, 0) == 0;
        auto probe = [](const std::string &Name, int32_t &Opened, char *Error) {
            platform::OpenResult o = platform::SerialPort::Open(Name);
            Opened = o.Port != nullptr;
            if (o.Port)
                o.Port->Release();
            std::snprintf(Error, sizeof ChildReport::TtyError, "%s", o.Failure.Message.c_str());
        };
        probe("/dev/tty", r.TtyOpened, r.TtyError);
        probe(TtyLink, r.LinkOpened, r.LinkError);
        if (::write(ReportFd, &r, sizeof r) != static_cast<ssize_t>(sizeof r))
            ::_exit(3);
        char c;
        while (::read(GoFd, &c, 1) < 0 && errno == EINTR) {
        }
        ::_exit(0);
    }

    pid_t Pid = -1;
    platform::unique_fd ReportFd;
    platform::unique_fd GoFd;
};

void WriteFile(const fs::path &Path, const std::string &Text) {
    fs::create_directories(Path.parent_path());
    std::ofstream(Path, std::ios::binary) << Text;
}

// A stat line as the kernel writes it, with the fields up to tty_nr.
std::string StatLine(const std::string &Pid, const std::string &Command, uint32_t TtyNr) {
    return Pid + " (" + Command + ") S 1 " + Pid + " " + Pid + " " + std::to_string(TtyNr) +
           " -1 4194560 100 0 0 0\n";
}

// tty_nr as the kernel packs it: minor in bits 0-7 and 20-31, major in bits 8-19.
constexpr uint32_t TtyNr(uint32_t Major, uint32_t Minor) {
    return (Minor & 0xff) | (Major << 8) | ((Minor & ~0xffu) << 12);
}

} // namespace

TEST(ProcessTable, ControllingTerminalOfAStatLine) {
    const struct {
        const char *Name;
        std::string Line;
        std::optional<DeviceNumber> Terminal;
    } cases[] = {
        {"pts/1", StatLine("1234", "bash", 34817), DeviceNumber{136, 1}},
        {"minor above 255", StatLine("9", "sh", TtyNr(136, 300)), DeviceNumber{136, 300}},
        {"serial line", StatLine("9", "agetty", TtyNr(4, 64)), DeviceNumber{4, 64}},
        {"name with spaces and parentheses", StatLine("77", "a) S 1 2 3 34818 (b", 34830),
         DeviceNumber{136, 14}},
        {"name with a line break", StatLine("78", "x\ny", 34817), DeviceNumber{136, 1}},
        {"no controlling terminal", StatLine("5", "kworker/0:1", 0), std::nullopt},
        {"no name", "5 S 1 5 5 34817", std::nullopt},
        {"cut short", "5 (sh) S 1 5", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(platform::termios_cfg::ControllingTerminalOf(c.Line), c.Terminal) << c.Name;
}

TEST(ProcessTable, SearchFindsOnlyProcessesWithThatTerminal) {
    testsupport::TTempDir proc{"tav-terminal"};
    ASSERT_FALSE(proc.Path().empty());
    WriteFile(proc.Path() / "1" / "stat", StatLine("1", "init", 0));
    WriteFile(proc.Path() / "310" / "stat", StatLine("310", "bash", TtyNr(136, 3)));
    WriteFile(proc.Path() / "311" / "stat", StatLine("311", "vim", TtyNr(136, 3)));
    WriteFile(proc.Path() / "420" / "stat", StatLine("420", "login", TtyNr(4, 1)));
    // Not processes: a name that is not a number, and a process gone before it was read.
    WriteFile(proc.Path() / "self" / "stat", StatLine("9", "me", TtyNr(136, 9)));
    fs::create_directories(proc.Path() / "555");
    // A process that ends while its file is read: the read fails (here with EISDIR, in
    // /proc with ESRCH) and the stream library throws; it is passed over.
    fs::create_directories(proc.Path() / "556" / "stat");

    const struct {
        DeviceNumber Terminal;
        bool Controlling;
    } cases[] = {{{136, 3}, true},  {{4, 1}, true},   {{136, 4}, false},
                 {{136, 9}, false}, {{4, 64}, false}, {{3, 136}, false}};
    for (const auto &c : cases)
        EXPECT_EQ(platform::termios_cfg::IsControllingTerminal(c.Terminal, proc.Path().string()),
                  c.Controlling)
            << c.Terminal.Major << ":" << c.Terminal.Minor;
    EXPECT_FALSE(platform::termios_cfg::IsControllingTerminal(
        {136, 3}, (proc.Path() / "no-such-proc").string()));
}

// A pseudo-terminal that another session controls is refused under every name, with its
// settings untouched; in that session /dev/tty is refused too. Once the session ends,
// the same terminal opens.
TEST(SessionTerminal, AnotherSessionsTerminalIsRefusedUntouched) {
    PtyPair pty;
    ASSERT_TRUE(pty.Open());
    testsupport::TTempDir links{"tav-terminal"};
    ASSERT_FALSE(links.Path().empty());
    const fs::path ptyLink = links.Path() / "ttyUSB-link";
    const fs::path ttyLink = links.Path() / "tty-link";
    fs::create_symlink(pty.SlavePath, ptyLink);
    fs::create_symlink("/dev/tty", ttyLink);
    const LineState before = StateOf(pty.Slave.get());
    ASSERT_TRUE(before.Local & ECHO) << "a fresh pty echoes; a raw mode would clear it";

    SessionOnTerminal session;
    ASSERT_TRUE(session.Start(pty.SlavePath, ttyLink.string()));
    const std::optional<ChildReport> report = session.Report();
    ASSERT_TRUE(report) << "the child did not report";
    ASSERT_TRUE(report->Controlling) << "the pty did not become the child's terminal";

    // In the child's session: /dev/tty is that session's own terminal.
    EXPECT_FALSE(report->TtyOpened);
    EXPECT_EQ(std::string(report->TtyError), OwnTerminalText);
    EXPECT_FALSE(report->LinkOpened) << "a link to /dev/tty is /dev/tty all the same";
    EXPECT_EQ(std::string(report->LinkError), OwnTerminalText);

    // Here: the pty by its name and by a link, at the seam and through the component.
    for (const std::string &name : {pty.SlavePath, ptyLink.string()}) {
        const platform::OpenResult opened = platform::SerialPort::Open(name);
        EXPECT_FALSE(opened.Port) << name;
        EXPECT_EQ(opened.Failure.Message, SessionTerminalText) << name;
        EXPECT_EQ(opened.Failure.Code, ENOTTY) << "the operator's hint lists the serial ports";
        EXPECT_EQ(opened.Failure.Kind, platform::PortErrorKind::NotSerialPort) << name;
        TComm64 comm;
        comm.SetDeviceName(name);
        EXPECT_FALSE(comm.Open()) << name;
        EXPECT_FALSE(comm.Connected());
        EXPECT_EQ(comm.LastError(), SessionTerminalText) << name;
        EXPECT_EQ(comm.LastErrorCode(), ENOTTY) << name;
    }
    EXPECT_EQ(RunningEventThreads(), 0);
    EXPECT_TRUE(StateOf(pty.Slave.get()) == before) << "a refused open changed the terminal";

    ASSERT_TRUE(session.End()) << "the child failed";
    const platform::OpenResult free = platform::SerialPort::Open(pty.SlavePath);
    ASSERT_TRUE(free.Port) << "no session holds it now: " << free.Failure.Message;
    free.Port->Release();
}

// The test's own controlling terminal, where it has one (run from a shell; not under CI).
TEST(SessionTerminal, OwnTerminalIsRefusedUntouched) {
    platform::unique_fd own(::open("/dev/tty", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (own.get() < 0)
        GTEST_SKIP() << "this process has no controlling terminal, so /dev/tty cannot be "
                        "opened; AnotherSessionsTerminalIsRefusedUntouched checks /dev/tty "
                        "in a session of its own";
    testsupport::TTempDir links{"tav-terminal"};
    ASSERT_FALSE(links.Path().empty());
    const fs::path link = links.Path() / "tty-link";
    fs::create_symlink("/dev/tty", link);
    const LineState before = StateOf(own.get());
    for (const std::string &name : {std::string("/dev/tty"), link.string()}) {
        const platform::OpenResult opened = platform::SerialPort::Open(name);
        EXPECT_FALSE(opened.Port) << name;
        if (opened.Port)
            opened.Port->Release(); // gives the terminal its settings back
        EXPECT_EQ(opened.Failure.Message, OwnTerminalText) << name;
    }
    EXPECT_TRUE(StateOf(own.get()) == before) << "a refused open changed the terminal";
}

TEST(SessionTerminal, SystemConsoleIsRefused) {
    platform::unique_fd console(::open("/dev/console", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (console.get() < 0 || !::isatty(console.get()))
        GTEST_SKIP() << "/dev/console cannot be opened here (it needs root)";
    const platform::OpenResult opened = platform::SerialPort::Open("/dev/console");
    EXPECT_FALSE(opened.Port);
    if (opened.Port)
        opened.Port->Release();
    EXPECT_EQ(opened.Failure.Message, ConsoleText);
}

// A pseudo-terminal that nobody has as controlling terminal is a port like any other:
// the device emulator's line, at the seam and through the component.
TEST(SessionTerminal, EmulatorPortOpens) {
    tavemu::TEmulator emu;
    std::string error;
    ASSERT_TRUE(emu.Start(error)) << error;
    const platform::OpenResult opened = platform::SerialPort::Open(emu.PortPath());
    ASSERT_TRUE(opened.Port) << opened.Failure.Message;
    EXPECT_EQ(opened.Failure.Message, "");
    opened.Port->Release();

    TComm64 comm;
    comm.SetDeviceName(emu.PortPath());
    EXPECT_TRUE(comm.Open()) << comm.LastError();
    EXPECT_EQ(comm.LastError(), "");
    comm.Close();
}
