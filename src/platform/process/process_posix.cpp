// POSIX backend of the process seam: posix_spawn of the path alone (no shell, no search of
// PATH) into a process group of its own, its standard streams on pipes and every other
// descriptor closed; the caller's thread polls the pipes and a wake-up pipe that a waiter
// thread writes once waitpid has seen the program end.
#include "process_run.h"

#include "system_message.h"
#include "unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

TProcessResult NotStarted(const std::string &Why) {
    TProcessResult result;
    result.End = TProcessEnd::NotStarted;
    result.Error = Why;
    return result;
}

// The caller's environment with Order's variables set over it.
std::vector<std::string> EnvironmentFor(const TProcessOrder &Order) {
    std::vector<std::string> entries;
    for (char **entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        const bool replaced =
            std::any_of(Order.Environment.begin(), Order.Environment.end(),
                        [&](const auto &Variable) { return Variable.first == name; });
        if (!replaced)
            entries.emplace_back(text);
    }
    for (const auto &[name, value] : Order.Environment)
        entries.push_back(name + "=" + value);
    return entries;
}

// SIGPIPE held back on the calling thread while it writes the program's input: a program
// that ends without reading it makes the write fail with EPIPE instead of ending the
// caller. A SIGPIPE raised meanwhile is taken away again; one pending before stays.
class TPipeSignalHeld {
public:
    TPipeSignalHeld() {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        WasPending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe, &Before);
    }
    ~TPipeSignalHeld() {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        if (!WasPending) {
            const timespec now{0, 0};
            while (sigtimedwait(&pipe, nullptr, &now) == SIGPIPE) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &Before, nullptr);
    }
    TPipeSignalHeld(const TPipeSignalHeld &) = delete;
    TPipeSignalHeld &operator=(const TPipeSignalHeld &) = delete;

private:
    sigset_t Before{};
    bool WasPending = false;
};

class TSpawnSettings {
public:
    TSpawnSettings() {
        posix_spawn_file_actions_init(&Actions);
        posix_spawnattr_init(&Attributes);
    }
    ~TSpawnSettings() {
        posix_spawn_file_actions_destroy(&Actions);
        posix_spawnattr_destroy(&Attributes);
    }
    TSpawnSettings(const TSpawnSettings &) = delete;
    TSpawnSettings &operator=(const TSpawnSettings &) = delete;

    posix_spawn_file_actions_t Actions;
    posix_spawnattr_t Attributes;
};

// Keeps the last KeptProcessOutput bytes of what comes.
void Keep(std::string &Output, const char *Bytes, size_t Count) {
    Output.append(Bytes, Count);
    if (Output.size() > KeptProcessOutput)
        Output.erase(0, Output.size() - KeptProcessOutput);
}

// Reads what Fd has now; false once it reached its end or failed.
bool ReadSome(int Fd, std::string &Output) {
    char chunk[4096];
    while (true) {
        const ssize_t n = ::read(Fd, chunk, sizeof chunk);
        if (n > 0) {
            Keep(Output, chunk, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && errno == EAGAIN;
    }
}

} // namespace

TProcessResult RunProcess(const TProcessOrder &Order) {
    if (Order.Input.size() > MaxProcessInput)
        return NotStarted("the input is longer than " + std::to_string(MaxProcessInput) + " bytes");
    int in[2], out[2], wake[2];
    if (::pipe2(in, O_CLOEXEC) != 0)
        return NotStarted(SystemMessage(errno));
    unique_fd inRead(in[0]), inWrite(in[1]);
    if (::pipe2(out, O_CLOEXEC) != 0)
        return NotStarted(SystemMessage(errno));
    unique_fd outRead(out[0]), outWrite(out[1]);
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return NotStarted(SystemMessage(errno));
    unique_fd wakeRead(wake[0]), wakeWrite(wake[1]);
    // Only the caller's ends wait for nobody; the program gets its ends as they are.
    ::fcntl(inWrite.get(), F_SETFL, O_NONBLOCK);
    ::fcntl(outRead.get(), F_SETFL, O_NONBLOCK);

    TSpawnSettings spawn;
    posix_spawn_file_actions_adddup2(&spawn.Actions, inRead.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&spawn.Actions, outWrite.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&spawn.Actions, outWrite.get(), STDERR_FILENO);
    // Nothing the caller has open (a serial port, the log) reaches the program, whatever
    // a library opened without O_CLOEXEC.
    posix_spawn_file_actions_addclosefrom_np(&spawn.Actions, STDERR_FILENO + 1);
    // A group of its own: a time-out ends whatever it started, and the terminal's Ctrl+C,
    // sent to the foreground group, is the caller's alone. Signals the caller ignores or
    // holds back (SIGPIPE is ignored) act on the program as they normally do.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (const int signal :
         {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGALRM, SIGUSR1, SIGUSR2})
        sigaddset(&defaults, signal);
    posix_spawnattr_setpgroup(&spawn.Attributes, 0);
    posix_spawnattr_setsigmask(&spawn.Attributes, &none);
    posix_spawnattr_setsigdefault(&spawn.Attributes, &defaults);
    posix_spawnattr_setflags(&spawn.Attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                                    POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> environment = EnvironmentFor(Order);
    std::vector<char *> envp;
    for (std::string &entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string path = Order.Path;
    char *argv[] = {path.data(), nullptr};

    pid_t pid = 0;
    if (const int failed =
            ::posix_spawn(&pid, path.c_str(), &spawn.Actions, &spawn.Attributes, argv, envp.data());
        failed != 0)
        return NotStarted(SystemMessage(failed));
    inRead.reset();
    outWrite.reset();

    // waitpid blocks; a thread of its own waits and wakes the poll below.
    int status = 0;
    const auto wait = [&status, pid] {
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    };
    std::thread waiter;
    try {
        waiter = std::thread([&wait, fd = wakeWrite.get()] {
            wait();
            const char ended = 1;
            while (::write(fd, &ended, 1) < 0 && errno == EINTR) {
            }
        });
    } catch (const std::system_error &e) {
        // No thread to wait with: the program is not let run unwatched.
        ::kill(-pid, SIGKILL);
        wait();
        return NotStarted(std::string("no thread to wait for it: ") + e.what());
    }

    TProcessResult result;
    const auto deadline = Clock::now() + Order.Limit;
    size_t written = 0;
    bool exited = false, timedOut = false;
    {
        const TPipeSignalHeld held;
        if (Order.Input.empty())
            inWrite.reset();
        while (!exited) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                timedOut = true;
                ::kill(-pid, SIGKILL);
                break;
            }
            pollfd fds[3] = {{wakeRead.get(), POLLIN, 0},
                             {outRead.get(), POLLIN, 0},
                             {inWrite.get(), POLLOUT, 0}};
            const int ready =
                ::poll(fds, 3, static_cast<int>(std::min<long long>(left, 24 * 3600 * 1000LL)));
            if (ready < 0 && errno != EINTR)
                break; // no way to wait: the program is ended below as on the limit
            if (fds[0].revents)
                exited = true;
            if (fds[1].revents && !ReadSome(outRead.get(), result.Output))
                outRead.reset(); // its end: the pipe is polled no more (-1)
            if (fds[2].revents & (POLLERR | POLLHUP)) {
                inWrite.reset(); // the program closed its input
            } else if (fds[2].revents & POLLOUT) {
                const ssize_t n = ::write(inWrite.get(), Order.Input.data() + written,
                                          Order.Input.size() - written);
                if (n > 0)
                    written += static_cast<size_t>(n);
                if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == Order.Input.size())
                    inWrite.reset(); // all of it, or the program is gone: the input ends
            }
        }
        if (!exited && !timedOut)
            ::kill(-pid, SIGKILL);
        inWrite.reset();
    }
    waiter.join();
    // What it wrote before its end is in the pipe still; a process it left behind may
    // hold the pipe open, so only what is there now is read.
    if (outRead)
        ReadSome(outRead.get(), result.Output);
    if (timedOut) {
        result.End = TProcessEnd::TimedOut;
    } else if (WIFSIGNALED(status)) {
        result.End = TProcessEnd::Signalled;
        result.Code = WTERMSIG(status);
    } else {
        result.End = TProcessEnd::Exited;
        result.Code = WEXITSTATUS(status);
    }
    return result;
}

bool IsRunnableProgram(const std::string &Path, std::string &Why) {
    struct stat st {};
    if (Path.empty() || ::stat(Path.c_str(), &st) != 0) {
        Why = Path.empty() ? "pusta nazwa" : SystemMessage(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        Why = S_ISDIR(st.st_mode) ? "to katalog" : "to nie jest zwykły plik";
        return false;
    }
    if (::access(Path.c_str(), X_OK) != 0) {
        Why = "nie jest wykonywalny (" + SystemMessage(errno) + ")";
        return false;
    }
    return true;
}

} // namespace platform
