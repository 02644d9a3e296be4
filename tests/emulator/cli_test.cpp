// The tav100-emulator command line: option refusals, and the program itself printing its
// port first, answering on it, stopping on SIGTERM and writing its dump (only to a file
// that keeps it).
#include "cli.h"
#include "emu_port.h"
#include "report.h"

#include <csignal>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>

// Two kinds of test share this code. Some call the option parser and the dump writer in-process
// and look at the result and the error text. The others start the built program through a helper
// that holds its process id and the read ends of its output pipes. There the order matters: the
// port's path comes from the first output line, the line is opened and used, a signal ends the
// program, and its exit is awaited before its final files or remaining output are read.
extern char **environ;

using namespace emutest;

namespace {

// MessagePart is searched for anywhere in the error text, so the wording around it may change
// freely.
struct TBadOption {
    std::vector<std::string> Args;
    const char *MessagePart;
};

TEST(EmulatorCommandLine, RefusesBadOptionsWithAReason) {
    // Repeats are compared as text, not as numbers: 9600 and 09600 are equal in value and still
    // refused. "nan" has its own case because every ordered comparison with it is false, so a
    // check written as "below 0 or above 1" would let it through.
    const std::vector<TBadOption> cases = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"--rate", "fast"}, "bad value 'fast' for --rate"},
        {{"--rate", "-5"}, "bad value '-5' for --rate"},
        {{"--erase-time", "12ms"}, "bad value '12ms' for --erase-time"},
        {{"--version", "2.1"}, "expected a version like 2.10"},
        {{"--version", "210"}, "expected a version like 2.10"},
        {{"--new-version", "2.1x"}, "expected a version like 2.10"},
        {{"--drop-rx", "1.5"}, "expected a probability from 0 to 1"},
        {{"--corrupt-tx", "-0.1"}, "expected a probability from 0 to 1"},
        {{"--drop-tx", "nan"}, "expected a probability from 0 to 1"},
        {{"--seed"}, "option --seed needs a value"},
        {{"--loader=yes"}, "option --loader takes no value"},
        {{"--version-byte5", "256"}, "expected a byte value"},
        {{"--dump-after-finish"}, "--dump-after-finish needs --dump FILE"},
        // A value option given again must repeat its value, whichever way it is written.
        {{"--rate", "0", "--rate", "9600"},
         "option --rate is given twice with different values: '0' and '9600'"},
        {{"--seed=1", "--fragment", "--seed", "2"}, "option --seed is given twice"},
        {{"--rate", "9600", "--rate", "09600"}, "'9600' and '09600'"},
        {{"--dump", "a.bin", "--dump=b.bin"}, "option --dump is given twice"},
    };
    for (const TBadOption &c : cases) {
        SCOPED_TRACE(c.Args.front());
        // A fresh string for each case, so a message left by the previous one cannot satisfy the
        // search.
        std::string error;
        EXPECT_FALSE(tavemu::ParseCommandLine(c.Args, error).has_value());
        EXPECT_NE(error.find(c.MessagePart), std::string::npos) << error;
    }
}

TEST(EmulatorCommandLine, TakesEveryOption) {
    // Mixes both spellings, "--name value" and "--name=value", with flags between them, so a value
    // taken from the wrong place would shift the options after it.
    const std::vector<std::string> args = {"--version",
                                           "1.99",
                                           "--new-version=2.15",
                                           "--erase-time",
                                           "7",
                                           "--rate",
                                           "0",
                                           "--loader",
                                           "--seed",
                                           "99",
                                           "--drop-rx",
                                           "0.25",
                                           "--drop-tx",
                                           "0",
                                           "--corrupt-rx",
                                           "1",
                                           "--corrupt-tx",
                                           "0.5",
                                           "--fragment",
                                           "--noise",
                                           "--silent-after",
                                           "3",
                                           "--hangup-after",
                                           "4",
                                           "--lose-records",
                                           "2",
                                           "--never-answer",
                                           "--version-byte5",
                                           "9",
                                           "--short-version-reply",
                                           "--ack-delay",
                                           "150",
                                           "--reply-delay",
                                           "120",
                                           "--dump",
                                           "out.bin",
                                           "--dump-after-finish"};
    std::string error;
    const auto cl = tavemu::ParseCommandLine(args, error);
    // Has to be an ASSERT: the lines below dereference the optional, which is undefined when it is
    // empty.
    ASSERT_TRUE(cl.has_value()) << error;
    const auto &o = cl->Options;
    // The two digits after the point become separate bytes: 1.99 gives 1, 9, 9 and 2.15 gives 2,
    // 1, 5.
    EXPECT_EQ(o.Device.Version, (tavemu::TVersionBytes{1, 9, 9}));
    EXPECT_EQ(o.Device.NewVersion, (tavemu::TVersionBytes{2, 1, 5}));
    EXPECT_EQ(o.Device.EraseTime, 7ms);
    EXPECT_EQ(o.Rate, 0u);
    EXPECT_TRUE(o.Device.StartInLoader);
    EXPECT_EQ(o.Seed, 99u);
    EXPECT_DOUBLE_EQ(o.DropRx, 0.25);
    // Both ends of the probability range are allowed: 1 is taken here and 0 for --drop-tx above.
    EXPECT_DOUBLE_EQ(o.CorruptRx, 1.0);
    EXPECT_DOUBLE_EQ(o.CorruptTx, 0.5);
    EXPECT_TRUE(o.Fragment && o.Noise && o.NeverAnswer && o.Device.ShortVersionReply);
    EXPECT_EQ(o.SilentAfter, 3);
    EXPECT_EQ(o.HangupAfter, 4);
    EXPECT_EQ(o.Device.LoseRecords, 2);
    EXPECT_EQ(o.Device.VersionByte5, 9);
    EXPECT_EQ(o.Device.AckDelay, 150ms);
    EXPECT_EQ(o.Device.ReplyDelay, 120ms);
    EXPECT_EQ(cl->DumpFile, "out.bin");
    EXPECT_TRUE(cl->DumpAfterFinish);
}

TEST(EmulatorCommandLine, RepeatedOptionsThatSayTheSameAreTaken) {
    // Each value is repeated with identical text, some in the other spelling. A flag carries no
    // value, so its repeats cannot disagree.
    const std::vector<std::string> args = {
        "--rate", "0",       "--rate=0", "--loader",  "--loader", "--seed=7",     "--seed",
        "7",      "--noise", "--noise",  "--drop-rx", "0.5",      "--drop-rx=0.5"};
    std::string error;
    const auto cl = tavemu::ParseCommandLine(args, error);
    ASSERT_TRUE(cl.has_value()) << error;
    EXPECT_EQ(cl->Options.Rate, 0u);
    EXPECT_EQ(cl->Options.Seed, 7u);
    EXPECT_TRUE(cl->Options.Device.StartInLoader && cl->Options.Noise);
    EXPECT_DOUBLE_EQ(cl->Options.DropRx, 0.5);
}

// The emulator program with its standard output and error on pipes.
class TProcess {
public:
    // Takes its arguments by value because the argument array points into these strings. After a
    // failure Pid is -1, which tells the destructor that there is no child to end.
    explicit TProcess(std::vector<std::string> Args) {
        Args.insert(Args.begin(), TAV_EMULATOR_BIN);
        int out[2], err[2];
        // Close-on-exec keeps the original pipe ends out of the started program. The duplicates
        // made on 1 and 2 below do not carry the flag, so they survive the exec.
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe2 failed";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        // Pointers are collected only after the program's path was inserted, since that insertion
        // moves the strings. Args must stay unchanged until posix_spawn returns.
        std::vector<char *> argv;
        for (auto &a : Args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // Takes argv[0] as a path, without searching PATH, and reports failure by its return
        // value. Pid is unspecified then, hence the reset.
        if (posix_spawn(&Pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            ADD_FAILURE() << "cannot start " << argv[0];
            Pid = -1;
        }
        // The parent's write ends must be closed as well: while one is open, the pipe never
        // reports end of file and ReadAll would block even after the program's exit.
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        Out.reset(out[0]);
        Err.reset(err[0]);
    }
    ~TProcess() {
        // The guard matters: kill with -1 would signal every process this user may signal. The
        // waitpid after it keeps a killed child from staying a zombie.
        if (Pid > 0) {
            ::kill(Pid, SIGKILL);
            ::waitpid(Pid, nullptr, 0);
        }
    }

    // The first line of standard output, or empty after the time-out.
    std::string FirstLine() {
        std::string line;
        const auto end = Clock::now() + ReplyTimeout;
        while (Clock::now() < end) {
            // Polls in slices of 100 ms so that the deadline is checked again even when nothing
            // arrives.
            pollfd p{Out.get(), POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char c;
            // One byte at a time, so whatever follows the newline stays in the pipe for ReadAll.
            // End of file before a newline drops the partial line and gives an empty result.
            if (::read(Out.get(), &c, 1) != 1)
                break;
            if (c == '\n')
                return line;
            line += c;
        }
        return {};
    }

    // Waits for the exit; the exit code, or -1.
    int Wait() {
        int status = 0;
        const auto end = Clock::now() + ReplyTimeout;
        while (Clock::now() < end) {
            const pid_t r = ::waitpid(Pid, &status, WNOHANG);
            if (r == Pid) {
                // Once reaped, the id may be given to another process; clearing it keeps the
                // destructor from killing that one.
                Pid = -1;
                // Death by a signal gives -1, so a test that expects 0 after SIGTERM also proves
                // that the program handled the signal instead of dying of it.
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(10ms);
        }
        // Pid is kept after a time-out, so the destructor still kills the program.
        return -1;
    }

    // Blocks until the program closes its end, so call it after Wait. Output produced before then
    // has to fit in the pipe's buffer, or the program would stall on writing and never exit.
    std::string ReadAll(int Fd) {
        std::string text;
        char buf[512];
        ssize_t n;
        while ((n = ::read(Fd, buf, sizeof buf)) > 0)
            text.append(buf, static_cast<size_t>(n));
        return text;
    }

    pid_t Pid = -1;
    platform::unique_fd Out, Err;
};

// An empty TMPDIR counts as unset. The process id separates parallel runs, but within one run the
// same Name gives the same path, so each test needs its own.
std::string TempPath(const char *Name) {
    const char *dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/" + Name + "-" + std::to_string(::getpid());
}

// A file that cannot be opened reads as empty text, not as an error; the polling test below relies
// on this while the report does not exist yet.
std::string ReadText(const std::string &Path) {
    std::ifstream f(Path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST(EmulatorProgram, PrintsThePortFirstAndDumpsOnSigterm) {
    const std::string dump = TempPath("tavemu-dump");
    TProcess emulator({"--rate", "0", "--version", "2.34", "--dump", dump});
    const std::string port = emulator.FirstLine();
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    ASSERT_EQ(port.rfind("/dev/", 0), 0u) << "first line: " << port;
    {
        // The inner block closes the test's end of the line, so the signal reaches a program with
        // nobody connected.
        TTestPort line(port);
        line.Send(Plain(wire::VersionRequest));
        // 1FE+06+80+02+03+04 = 28D
        EXPECT_EQ(line.Read(10),
                  (Bytes{0xFF, 0xFF, 0x00, 0x06, 0x80, 0x00, 0x02, 0x03, 0x04, 0x8D}));
    }
    ASSERT_EQ(::kill(emulator.Pid, SIGTERM), 0);
    // The exit is awaited first because the dump is written on the way out; an earlier read could
    // find it absent or cut short.
    EXPECT_EQ(emulator.Wait(), 0);
    const std::string memory = ReadText(dump);
    EXPECT_EQ(memory.size(), tavemu::MemorySize);
    EXPECT_EQ(memory.find_first_not_of('\0'), std::string::npos) << "never erased: all zero";
    const std::string report = ReadText(dump + ".txt");
    // The newline closes the number: without it a count of 10 would match too.
    EXPECT_NE(report.find("version queries: 1\n"), std::string::npos) << report;
    EXPECT_NE(report.find("version: 2.34\n"), std::string::npos) << report;
    std::remove(dump.c_str());
    std::remove((dump + ".txt").c_str());
}

// The dump goes only to a file that keeps it: never a file of the kernel's (writing
// /proc/self/comm would rename the program), never a FIFO or device.
TEST(EmulatorDump, IsRefusedWhereItWouldActOnTheSystem) {
    const std::string name = ReadText("/proc/self/comm");
    std::string error;
    EXPECT_FALSE(tavemu::WriteDump("/proc/self/comm", {}, tavemu::TMemory{}, error));
    EXPECT_NE(error.find("proc"), std::string::npos) << error;
    // The name belongs to this test process, so an unchanged value shows that nothing was written
    // before the refusal.
    EXPECT_EQ(ReadText("/proc/self/comm"), name);
    // The null device would accept the bytes and discard them, so a plain write would look like a
    // successful dump.
    EXPECT_FALSE(tavemu::WriteDump("/dev/null", {}, tavemu::TMemory{}, error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
}

TEST(EmulatorProgram, DumpsAfterTheFinalCommandWhileRunning) {
    const std::string dump = TempPath("tavemu-finish");
    std::remove(dump.c_str());
    // Starting in the loader lets the final command be sent at once, without the switch frame and
    // restart.
    TProcess emulator({"--rate", "0", "--loader", "--dump", dump, "--dump-after-finish"});
    const std::string port = emulator.FirstLine();
    ASSERT_FALSE(port.empty());
    TTestPort line(port);
    const TExchange finish = Finish();
    line.Send(finish.Frame);
    // Six bytes: the marker EE EE 00, two key bytes and the one enciphered answer byte.
    EXPECT_TRUE(Holds(line.Read(6), finish.Expected));
    std::string report;
    // The answer can arrive before the report is on disk, so the file is read again every 10 ms,
    // for about 3 s at most.
    for (int i = 0; i < 300 && report.find("final commands: 1") == std::string::npos; ++i) {
        std::this_thread::sleep_for(10ms);
        report = ReadText(dump + ".txt");
    }
    EXPECT_NE(report.find("final commands: 1"), std::string::npos) << report;
    EXPECT_NE(report.find("mode: application"), std::string::npos) << report;
    // Without --new-version the device keeps its version through the final command.
    EXPECT_NE(report.find("version: 2.10\n"), std::string::npos) << report;
    // Zero means the child exists and has not exited, so the report was written by a running
    // program and not on its way out.
    EXPECT_EQ(::waitpid(emulator.Pid, nullptr, WNOHANG), 0) << "still running";
    ::kill(emulator.Pid, SIGINT);
    EXPECT_EQ(emulator.Wait(), 0);
    std::remove(dump.c_str());
    std::remove((dump + ".txt").c_str());
}

TEST(EmulatorProgram, BadOptionsExitWithTwoAndAMessage) {
    // The list's element type is deduced from the first entry, which is why only that one spells
    // it out.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--drop-rx", "2"}, {"--no-such-thing"}, {"--version", "x.yz"}}) {
        SCOPED_TRACE(args.front());
        TProcess emulator(args);
        EXPECT_EQ(emulator.Wait(), 2);
        // Whoever starts the program takes its first output line for the port, so a refusal must
        // leave standard output empty and explain itself on standard error.
        EXPECT_TRUE(emulator.ReadAll(emulator.Out.get()).empty())
            << "no port for a bad command line";
        const std::string err = emulator.ReadAll(emulator.Err.get());
        EXPECT_NE(err.find("tav100-emulator: "), std::string::npos) << err;
        EXPECT_NE(err.find("--help"), std::string::npos) << err;
    }
    // Help that was asked for is a success: exit code 0, with the text on standard output.
    TProcess help({"--help"});
    EXPECT_EQ(help.Wait(), 0);
    EXPECT_NE(help.ReadAll(help.Out.get()).find("Usage: tav100-emulator"), std::string::npos);
}

} // namespace
