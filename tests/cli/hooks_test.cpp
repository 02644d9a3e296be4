// The hook of a unit and the process seam under it, with small shell scripts as hooks:
// the program gets its input whole, the variables set over the caller's, no descriptor of
// the caller's and a process group of its own; each way it ends is told (a status, a
// signal, not started, past its time, when it and what it started are ended); the queue
// runs hooks one at a time in the order pushed without holding up the pusher, and only a
// required hook's failure makes it Failed().
#include "hooks.h"
#include "process_run.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Only a failing test waits this long; CI is a busy two-core machine.
constexpr auto EventLimit = 60s;

bool WaitFor(const std::function<bool()> &Done, std::chrono::seconds Limit = EventLimit) {
    const auto until = Clock::now() + Limit;
    while (!Done()) {
        if (Clock::now() >= until)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

class Hooks : public ::testing::Test {
protected:
    // An executable shell script in the test's folder; $DIR in Body is that folder.
    std::string Script(const std::string &Name, const std::string &Body) const {
        const std::string path =
            Dir.Write(Name, "#!/bin/sh\nDIR='" + Dir.Path().string() + "'\n" + Body);
        ::chmod(path.c_str(), 0755);
        return path;
    }
    std::string Read(const std::string &Name) const {
        return testsupport::ReadFile(Dir.File(Name));
    }
    bool Exists(const std::string &Name) const { return fs::exists(Dir.File(Name)); }

    static platform::TProcessResult Run(const std::string &Path, std::string Input = {},
                                        std::chrono::milliseconds Limit = EventLimit) {
        platform::TProcessOrder order;
        order.Path = Path;
        order.Input = std::move(Input);
        order.Limit = Limit;
        return platform::RunProcess(order);
    }

    testsupport::TTempDir Dir{"tav-hooks"};
};

// Each way a program ends, as the seam reports it.
TEST_F(Hooks, ProcessEndsAsItEnded) {
    using platform::TProcessEnd;
    const struct {
        const char *Name;
        std::string Body;
        TProcessEnd End;
        int64_t Code;
    } cases[] = {
        {"success", "exit 0\n", TProcessEnd::Exited, 0},
        {"status", "exit 7\n", TProcessEnd::Exited, 7},
        {"signal", "kill -TERM $$\nsleep 60\n", TProcessEnd::Signalled, SIGTERM},
        // SIGPIPE, which the caller ignores, acts on the program as it normally does.
        {"pipe signal", "kill -PIPE $$\nsleep 60\n", TProcessEnd::Signalled, SIGPIPE},
    };
    const auto ignored = std::signal(SIGPIPE, SIG_IGN);
    for (const auto &c : cases) {
        const platform::TProcessResult result = Run(Script(c.Name, c.Body));
        EXPECT_EQ(result.End, c.End) << c.Name << ": " << result.Error;
        EXPECT_EQ(result.Code, c.Code) << c.Name;
    }
    std::signal(SIGPIPE, ignored);

    // Not started: the system's reason.
    const std::string text = Dir.File("text");
    std::ofstream(text) << "no program at all\n";
    ::chmod(text.c_str(), 0755);
    for (const std::string &path : {text, Dir.File("missing")}) {
        const platform::TProcessResult result = Run(path);
        EXPECT_EQ(result.End, TProcessEnd::NotStarted) << path;
        EXPECT_FALSE(result.Error.empty()) << path;
    }
}

// The input arrives whole, longer than a pipe holds at once; a program that never reads
// it neither holds the caller up nor ends it with SIGPIPE. The output's last bytes are
// kept.
TEST_F(Hooks, ProcessInputAndOutput) {
    std::string input(platform::MaxProcessInput, 'x');
    for (size_t i = 0; i < input.size(); i += 100)
        input[i] = '\n';
    const platform::TProcessResult copied = Run(Script("copy", "cat > \"$DIR/input\"\n"), input);
    EXPECT_EQ(copied.End, platform::TProcessEnd::Exited);
    EXPECT_EQ(Read("input"), input);

    const platform::TProcessResult deaf = Run(Script("deaf", "exec 0<&-\nexit 0\n"), input);
    EXPECT_EQ(deaf.End, platform::TProcessEnd::Exited);
    EXPECT_EQ(deaf.Code, 0);

    const platform::TProcessResult talkative =
        Run(Script("talk", "i=0\nwhile [ $i -lt 300 ]; do echo \"line $i of output\"; "
                           "i=$((i+1)); done\necho last words >&2\n"));
    EXPECT_EQ(talkative.Output.size(), platform::KeptProcessOutput);
    const std::string tail = "line 299 of output\nlast words\n";
    EXPECT_EQ(talkative.Output.substr(talkative.Output.size() - tail.size()), tail);

    EXPECT_EQ(Run(Script("long", "exit 0\n"), input + "x").End, platform::TProcessEnd::NotStarted)
        << "an input longer than the bound is refused";
}

// The variables are set over the caller's own; the rest of its environment stays; no
// descriptor of the caller's reaches the program; it leads a process group of its own.
TEST_F(Hooks, ProcessEnvironmentDescriptorsAndGroup) {
    ::setenv("TAV_PORT", "from the caller", 1);
    ::setenv("TAV_HOOK_TEST_KEPT", "kept", 1);
    // A descriptor opened without O_CLOEXEC, as a library might.
    const int leaked = ::fcntl(::open("/dev/null", O_RDONLY), F_DUPFD, 200);
    ASSERT_GE(leaked, 200);
    platform::TProcessOrder order;
    order.Path = Script("env", "env | grep -c '^TAV_PORT=' > \"$DIR/count\"\n"
                               "printf '%s|%s' \"$TAV_PORT\" \"$TAV_HOOK_TEST_KEPT\" > "
                               "\"$DIR/values\"\n"
                               "ls /proc/$$/fd > \"$DIR/fds\"\n"
                               "cut -d' ' -f5 /proc/$$/stat > \"$DIR/group\"\n"
                               "echo $$ > \"$DIR/pid\"\n");
    order.Environment = {{"TAV_PORT", "/dev/ttyUSB3"}};
    order.Limit = EventLimit;
    EXPECT_EQ(platform::RunProcess(order).End, platform::TProcessEnd::Exited);
    ::unsetenv("TAV_PORT");
    ::unsetenv("TAV_HOOK_TEST_KEPT");
    EXPECT_EQ(Read("count"), "1\n");
    EXPECT_EQ(Read("values"), "/dev/ttyUSB3|kept");
    EXPECT_EQ(Read("fds").find(std::to_string(leaked)), std::string::npos) << Read("fds");
    EXPECT_EQ(Read("group"), Read("pid")) << "its own process group";
    ::close(leaked);
}

TEST_F(Hooks, OnlyExecutableRegularFilesAreRunnable) {
    const std::string script = Script("hook", "exit 0\n");
    const std::string plain = Dir.File("plain");
    std::ofstream(plain) << "#!/bin/sh\n";
    ::mkfifo(Dir.File("fifo").c_str(), 0700);
    fs::create_symlink(script, Dir.File("link"));
    const struct {
        std::string Path;
        bool Runnable;
        const char *Says;
    } cases[] = {
        {script, true, ""},
        {Dir.File("link"), true, ""},
        {plain, false, "nie jest wykonywalny"},
        {Dir.Path().string(), false, "to katalog"},
        {Dir.File("fifo"), false, "to nie jest zwykły plik"},
        {Dir.File("missing"), false, "No such file"},
        {"", false, "pusta nazwa"},
    };
    for (const auto &c : cases) {
        std::string why;
        EXPECT_EQ(platform::IsRunnableProgram(c.Path, why), c.Runnable) << c.Path;
        EXPECT_NE(why.find(c.Says), std::string::npos) << c.Path << ": " << why;
    }
}

// The hooks as the station pushes them: each unit's line on the input, its port, result
// and ID in the environment, in the order pushed. An ID is data: what a scanner typed
// never reaches a shell.
TEST_F(Hooks, QueueHandsEachUnitItsLineAndEnvironment) {
    const std::string hook = Script("hook", "{ printf '%s|%s|%s|' \"$TAV_PORT\" \"$TAV_RESULT\" "
                                            "\"$TAV_UNIT_ID\"; cat; } >> \"$DIR/calls\"\n");
    std::vector<std::string> told;
    {
        cli::THookQueue queue({hook, 60s, false},
                              [&](const std::string &Text) { told.push_back(Text); });
        queue.Push("{\"unit\":1}\n", "/dev/ttyUSB0", "programmed", "SN-0001");
        queue.Push("{\"unit\":2}\n", "COM3", "failed", std::nullopt);
        queue.Push("{\"unit\":3}\n", "/dev/ttyUSB1", "skipped-same",
                   "$(touch \"" + Dir.File("pwned") + "\"); '\"`id`");
    } // the destructor drains the queue
    EXPECT_EQ(Read("calls"), "/dev/ttyUSB0|programmed|SN-0001|{\"unit\":1}\n"
                             "COM3|failed||{\"unit\":2}\n"
                             "/dev/ttyUSB1|skipped-same|$(touch \"" +
                                 Dir.File("pwned") + "\"); '\"`id`|{\"unit\":3}\n");
    EXPECT_FALSE(Exists("pwned"));
    EXPECT_TRUE(told.empty()) << told.front();
}

// Push returns while a hook runs; the next hook begins only once the last one ended.
TEST_F(Hooks, QueueRunsOneAtATimeWithoutHoldingUpThePusher) {
    const std::string hook =
        Script("hook", "mkdir \"$DIR/running\" || echo overlap >> \"$DIR/log\"\n"
                       "echo \"start $TAV_PORT\" >> \"$DIR/log\"\n"
                       "while [ ! -e \"$DIR/go\" ]; do sleep 0.02; done\n"
                       "echo \"end $TAV_PORT\" >> \"$DIR/log\"\n"
                       "rmdir \"$DIR/running\"\n");
    std::vector<std::string> told;
    std::mutex toldLock;
    cli::THookQueue queue({hook, 120s, false}, [&](const std::string &Text) {
        std::lock_guard hold(toldLock);
        told.push_back(Text);
    });
    for (const char *port : {"A", "B", "C"})
        queue.Push("{}\n", port, "programmed", std::nullopt);
    // All three are queued while the first one waits for the test.
    ASSERT_TRUE(WaitFor([&] { return Read("log") == "start A\n"; })) << Read("log");
    std::ofstream(Dir.File("go")).flush();
    queue.Drain();
    EXPECT_EQ(Read("log"), "start A\nend A\nstart B\nend B\nstart C\nend C\n");
    std::lock_guard hold(toldLock);
    EXPECT_TRUE(told.empty());
}

// Every failure is told with the unit and the hook's last words; only with Required does
// the queue fail (and say once that no new unit is taken).
TEST_F(Hooks, QueueTellsFailuresAndFailsOnlyWhenRequired) {
    const struct {
        const char *Name;
        std::string Body;
        const char *Says;
    } hooks[] = {
        {"status", "echo 'database unreachable' >&2\nexit 4\n", "zakończył się kodem 4"},
        {"signal", "echo 'about to crash'\nkill -KILL $$\n", "został zakończony sygnałem 9"},
    };
    for (const auto &h : hooks) {
        for (const bool required : {false, true}) {
            const std::string path = Script(h.Name, h.Body);
            std::vector<std::string> told;
            cli::THookQueue queue({path, 60s, required},
                                  [&](const std::string &Text) { told.push_back(Text); });
            queue.Push("{}\n", "COM3", "programmed", "SN-7");
            queue.Push("{}\n", "COM4", "failed", std::nullopt);
            queue.Drain();
            const std::string name = std::string(h.Name) + (required ? " required" : "");
            EXPECT_EQ(queue.Failed(), required) << name;
            ASSERT_EQ(told.size(), 2u) << name;
            EXPECT_EQ(told[0].rfind("Program --on-unit " + path +
                                        " (port COM3, wynik programmed, urządzenie SN-7) " +
                                        h.Says + ".",
                                    0),
                      0u)
                << told[0];
            EXPECT_NE(told[1].find("(port COM4, wynik failed) "), std::string::npos) << told[1];
            const std::string words = h.Body.substr(6, h.Body.find('\'', 6) - 6);
            EXPECT_NE(told[0].find("\nWypisał:\n  " + words), std::string::npos) << told[0];
            const std::string stops = "Kolejne urządzenia nie są przyjmowane";
            EXPECT_EQ(told[0].find(stops) != std::string::npos, required) << name;
            EXPECT_EQ(told[1].find(stops), std::string::npos) << "said once: " << told[1];
        }
    }

    // A hook gone since the start: not started, told with the system's reason.
    const std::string gone = Script("gone", "exit 0\n");
    std::vector<std::string> told;
    cli::THookQueue queue({gone, 60s, true},
                          [&](const std::string &Text) { told.push_back(Text); });
    fs::remove(gone);
    queue.Push("{}\n", "COM3", "programmed", std::nullopt);
    queue.Drain();
    EXPECT_TRUE(queue.Failed());
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("nie uruchomił się (No such file or directory)"), std::string::npos)
        << told[0];
}

// A hook past its time is ended with what it started, told, and the queue goes on at
// once.
TEST_F(Hooks, QueueEndsAHookPastItsTimeWithWhatItStarted) {
    const std::string hook = Script("hang", "sleep 300 &\necho $! > \"$DIR/child\"\n"
                                            "echo 'waiting for the server'\nwait\n");
    const std::string after = Script("after", "echo \"$TAV_PORT\" > \"$DIR/after\"\n");
    std::vector<std::string> told;
    const auto began = Clock::now();
    {
        cli::THookQueue queue({hook, 1s, false},
                              [&](const std::string &Text) { told.push_back(Text); });
        queue.Push("{}\n", "COM3", "programmed", std::nullopt);
        queue.Drain();
    }
    EXPECT_LT(Clock::now() - began, EventLimit) << "the queue waited for the hook's sleep";
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("nie skończył się w ciągu 1 s: zatrzymano go wraz z procesami"),
              std::string::npos)
        << told[0];
    EXPECT_NE(told[0].find("waiting for the server"), std::string::npos) << told[0];

    // The process it started went with it (gone, or a zombie its new parent has not
    // reaped yet).
    const std::string child = Read("child");
    ASSERT_FALSE(child.empty());
    const std::string stat = "/proc/" + child.substr(0, child.find('\n')) + "/stat";
    EXPECT_TRUE(WaitFor([&] {
        std::ifstream in(stat);
        std::string line;
        if (!std::getline(in, line))
            return true;
        const size_t state = line.rfind(')') + 2;
        return state < line.size() && line[state] == 'Z';
    })) << "the hook's child still runs";

    // The next unit's hook runs as usual.
    cli::THookQueue next({after, 60s, false},
                         [&](const std::string &Text) { told.push_back(Text); });
    next.Push("{}\n", "COM5", "programmed", std::nullopt);
    next.Drain();
    EXPECT_EQ(Read("after"), "COM5\n");
}

} // namespace
