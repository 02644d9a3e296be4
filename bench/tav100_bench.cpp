// tav100-bench: programs images through the device emulator (run as the separate
// process tav100-emulator, so this process's CPU time is the programmer's alone) with
// the real windows on the offscreen platform, buttons pressed by the code, and prints
// per image the run's time against the line's own floor, CPU time and peak memory;
// then the start-up time against a minimal Qt Widgets program.
#include "URoot.h"
#include "app.h"
#include "firmware.h"
#include "frames.h"
#include "imagebuilder.h"
#include "program.h"
#include "run_driver.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QWindow>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

using rundriver::Clock;

struct TSettings {
    std::string Emulator = TAV_EMULATOR_PATH;
    std::string Minimal = TAV_MINIMAL_PATH;
    std::string Probe = TAV_STARTUP_PROBE_PATH; // the programmer's start-up, timed
    unsigned Rate = 9600;
    unsigned EraseMs = 200;
    int Repeats = 7;
    bool StartupOnly = false;
    bool RunsOnly = false;
    bool Sweep = true; // the full-record image against growing reply latencies
};

// Reply latencies of the sweep, milliseconds: none, a slow USB adapter, a slow device.
constexpr unsigned SweepLatencies[] = {0, 50, 150, 300};

long long NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// A child process with its standard output on a pipe; killed and reaped when dropped.
class TChild {
public:
    explicit TChild(const std::vector<std::string> &Args) {
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        std::vector<char *> argv;
        for (const std::string &a : Args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        const int rc = ::posix_spawn(&Pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        Out = pipeFds[0];
        if (rc != 0) {
            std::fprintf(stderr, "cannot start %s: %s\n", argv[0], std::strerror(rc));
            Pid = -1;
        }
    }
    ~TChild() {
        if (Pid > 0) {
            ::kill(Pid, SIGKILL);
            ::waitpid(Pid, nullptr, 0);
        }
        if (Out >= 0)
            ::close(Out);
    }
    TChild(const TChild &) = delete;
    TChild &operator=(const TChild &) = delete;

    bool Running() const { return Pid > 0; }
    // One line of the child's output, without its line break; nullopt at its end.
    std::optional<std::string> ReadLine() {
        std::string line;
        char c;
        for (;;) {
            const ssize_t n = ::read(Out, &c, 1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return line.empty() ? std::nullopt : std::optional<std::string>(line);
            if (c == '\n')
                return line;
            line += c;
        }
    }
    // SIGTERM and the exit status (-1: not a normal exit).
    int Terminate() {
        if (Pid <= 0)
            return -1;
        ::kill(Pid, SIGTERM);
        return Wait();
    }
    int Wait() {
        int status = 0;
        while (::waitpid(Pid, &status, 0) < 0 && errno == EINTR) {
        }
        Pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t Pid = -1;
    int Out = -1;
};

double CpuSeconds(const rusage &U) {
    return U.ru_utime.tv_sec + U.ru_utime.tv_usec / 1e6 + U.ru_stime.tv_sec +
           U.ru_stime.tv_usec / 1e6;
}

// A number from the emulator's report line that begins with Label.
std::optional<unsigned long long> ReportNumber(const std::string &Text, const std::string &Label) {
    std::istringstream in(Text);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(Label, 0) == 0)
            return std::strtoull(line.c_str() + Label.size(), nullptr, 10);
    return std::nullopt;
}

std::optional<std::string> ReadFile(const std::string &Path) {
    std::ifstream in(Path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The memory a run must leave: erased, but where a record of Form1->Programmer->RecordList was
// written.
tavemu::TMemory MemoryOfRecordList() {
    return tavemu::ProgrammedMemory(Form1->Programmer->RecordList);
}

struct TBenchImage {
    std::string Name;
    std::string File; // empty: the built-in image
};

struct TRow {
    std::string Name;
    size_t Records = 0;
    unsigned long long BytesIn = 0, BytesOut = 0;
    double Seconds = 0, FloorSeconds = 0, CpuSeconds = 0;
    long PeakKiB = 0;
    unsigned long long RecordRepeats = 0; // records the device took again
    unsigned long long Replies = 0;       // answers the device sent
    std::string Verdict;
};

// Deterministic filler so that the images do not compress into anything special.
uint8_t Filler(uint32_t &State) {
    State = State * 1103515245u + 12345u;
    return static_cast<uint8_t>(State >> 16);
}

std::string WriteImage(const std::string &Dir, const std::string &Name, int Records,
                       int DataBytes) {
    std::vector<imagebuilder::TChunk> chunks;
    uint32_t state = 7;
    for (int i = 0; i < Records; ++i) {
        imagebuilder::TChunk c;
        c.Address = static_cast<uint16_t>(i * 0x100);
        for (int j = 0; j < DataBytes; ++j)
            c.Data.push_back(Filler(state));
        chunks.push_back(std::move(c));
    }
    imagebuilder::TImageSettings settings;
    settings.Version = "215 PL"; // as the built-in image and the emulator: no question asked
    settings.Stamp = "1735689600";
    settings.Seed = 99;
    const std::string path = Dir + "/" + Name + ".bin";
    imagebuilder::WriteFileAtomically(path, imagebuilder::AssembleImage(settings, chunks));
    return path;
}

// One run of Image against a device whose every reply leaves ReplyDelayMs late.
std::optional<TRow> RunImage(const TSettings &S, const TBenchImage &Image, const std::string &Dir,
                             unsigned ReplyDelayMs = 0) {
    TRow row;
    row.Name = Image.Name;
    const std::string dump = Dir + "/" + Image.Name + ".dump";
    TChild emu({S.Emulator, "--rate", std::to_string(S.Rate), "--erase-time",
                std::to_string(S.EraseMs), "--version", "2.15", "--reply-delay",
                std::to_string(ReplyDelayMs), "--dump", dump});
    const std::optional<std::string> port = emu.ReadLine();
    if (!emu.Running() || !port) {
        std::fprintf(stderr, "%s: the emulator did not start\n", Image.Name.c_str());
        return std::nullopt;
    }
    std::string error;
    rundriver::TOutcome out;
    rusage before{}, after{};
    tavemu::TMemory expected{};
    {
        rundriver::TOperator op(QMessageBox::Yes);
        std::vector<std::string> args;
        if (!Image.File.empty())
            args.push_back("P=" + Image.File);
        if (!op.Start(args, error)) {
            std::fprintf(stderr, "%s: %s\n", Image.Name.c_str(), error.c_str());
            return std::nullopt;
        }
        row.Records = Form1->Programmer->RecordList.size();
        expected = MemoryOfRecordList();
        ::getrusage(RUSAGE_SELF, &before);
        if (!op.ChoosePort(*port, error)) {
            std::fprintf(stderr, "%s: %s\n", Image.Name.c_str(), error.c_str());
            return std::nullopt;
        }
        // The slowest image takes about 80 s at 9600 bit/s; a stuck run ends here. The end
        // is looked for whenever the program goes idle: a benchmark that woke the program
        // on a timer of its own would measure its own waiting as the program's CPU.
        out = op.WaitForEnd(600000, 0);
        ::getrusage(RUSAGE_SELF, &after);
    }
    const int status = emu.Terminate();
    const std::optional<std::string> report = ReadFile(dump + ".txt");
    const std::optional<std::string> memory = ReadFile(dump);
    if (status != 0 || !report || !memory || memory->size() != expected.size()) {
        std::fprintf(stderr, "%s: no dump from the emulator (exit %d)\n", Image.Name.c_str(),
                     status);
        return std::nullopt;
    }
    row.BytesIn = ReportNumber(*report, "bytes received: ").value_or(0);
    row.BytesOut = ReportNumber(*report, "bytes sent: ").value_or(0);
    row.RecordRepeats = ReportNumber(*report, "record repeats: ").value_or(0);
    row.Replies = ReportNumber(*report, "replies sent: ").value_or(0);
    row.Seconds = std::chrono::duration<double>(out.Elapsed).count();
    row.FloorSeconds = double(row.BytesIn + row.BytesOut) * wire::LineBitsPerByte / S.Rate +
                       2 * S.EraseMs / 1000.0;
    row.CpuSeconds = CpuSeconds(after) - CpuSeconds(before);
    row.PeakKiB = after.ru_maxrss;
    const bool same = std::equal(expected.begin(), expected.end(),
                                 reinterpret_cast<const uint8_t *>(memory->data()));
    if (out.End != rundriver::TEnd::Success)
        row.Verdict = std::string(rundriver::EndName(out.End)) + ": " + out.Message.toStdString();
    else
        row.Verdict = same ? "memory equal" : "MEMORY DIFFERS";
    return row;
}

double Median(std::vector<double> V) {
    std::sort(V.begin(), V.end());
    return V.empty() ? 0 : V[V.size() / 2];
}

// Milliseconds from the spawn to the child's first idle, and the second number the child
// printed (from its ProgramStart call, or the minimal program's QApplication), if any.
std::optional<std::pair<double, double>> TimeStartup(const std::vector<std::string> &Command) {
    std::vector<std::string> args = Command;
    args.push_back(std::to_string(NowNs()));
    TChild child(args);
    const std::optional<std::string> line = child.ReadLine();
    const int status = child.Wait();
    if (!line || status != 0)
        return std::nullopt;
    char *rest = nullptr;
    const double total = std::strtod(line->c_str(), &rest);
    return std::make_pair(total, std::strtod(rest, nullptr));
}

void Usage(const char *Me) {
    std::fprintf(stderr,
                 "usage: %s [--rate BPS] [--erase-time MS] [--repeats N] [--runs-only | "
                 "--startup-only] [--no-sweep]\n"
                 "       [--emulator PATH] [--minimal PATH]\n",
                 Me);
}

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    TSettings s;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char * {
            if (i + 1 >= argc) {
                Usage(argv[0]);
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--rate")
            s.Rate = static_cast<unsigned>(std::strtoul(value(), nullptr, 10));
        else if (a == "--erase-time")
            s.EraseMs = static_cast<unsigned>(std::strtoul(value(), nullptr, 10));
        else if (a == "--repeats")
            s.Repeats = std::max(1, std::atoi(value()));
        else if (a == "--emulator")
            s.Emulator = value();
        else if (a == "--minimal")
            s.Minimal = value();
        else if (a == "--runs-only")
            s.RunsOnly = true;
        else if (a == "--startup-only")
            s.StartupOnly = true;
        else if (a == "--no-sweep")
            s.Sweep = false;
        else {
            Usage(argv[0]);
            return 2;
        }
    }
    if (s.Rate == 0) {
        std::fprintf(stderr, "--rate must be above 0: the floor is line time\n");
        return 2;
    }
    bool allWell = true;

    if (!s.StartupOnly) {
        QApplication app(argc, argv);
        char dirPattern[] = "/tmp/tav-bench-XXXXXX";
        if (::mkdtemp(dirPattern) == nullptr) {
            std::perror("mkdtemp");
            return 1;
        }
        const std::string dir = dirPattern;
        std::vector<TBenchImage> images{{"built-in", ""}};
        try {
            images.push_back({"64 x 256 B", WriteImage(dir, "full", 64, 256)});
            images.push_back({"256 x 16 B", WriteImage(dir, "small", 256, 16)});
        } catch (const imagebuilder::BuildError &e) {
            std::fprintf(stderr, "image: %s\n", e.what());
            return 1;
        }
        std::printf("Runs at %u bit/s, erase time %u ms per phase; emulator: separate process "
                    "(CPU below is the programmer's alone)\n\n",
                    s.Rate, s.EraseMs);
        std::printf("| image | records | bytes out/in | run s | wire floor s | ratio | CPU s | "
                    "CPU %% of run | peak RSS MiB | result |\n");
        std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
        std::fflush(stdout);
        for (const TBenchImage &image : images) {
            const std::optional<TRow> row = RunImage(s, image, dir);
            if (!row) {
                allWell = false;
                continue;
            }
            // Bytes out of the programmer are the emulator's bytes received.
            std::printf("| %s | %zu | %llu/%llu | %.2f | %.2f | %.3f | %.2f | %.2f | %.1f | %s |\n",
                        row->Name.c_str(), row->Records, row->BytesIn, row->BytesOut, row->Seconds,
                        row->FloorSeconds, row->Seconds / row->FloorSeconds, row->CpuSeconds,
                        100.0 * row->CpuSeconds / row->Seconds, row->PeakKiB / 1024.0,
                        row->Verdict.c_str());
            std::fflush(stdout);
            if (row->Verdict != "memory equal")
                allWell = false;
            std::remove((dir + "/" + image.Name + ".dump").c_str());
            std::remove((dir + "/" + image.Name + ".dump.txt").c_str());
        }
        if (s.Sweep) {
            const TBenchImage &full = images[1];
            // The stop-and-wait floor of a late device: the line time of what one send of
            // every frame and answer takes (the run without latency), plus the latency once
            // per answer.
            std::printf("\nReply latency sweep, %s: every reply of the device leaves late\n\n"
                        "| reply latency ms | run s | stop-and-wait floor s | ratio | record "
                        "repeats | result |\n|---|---|---|---|---|---|\n",
                        full.Name.c_str());
            std::fflush(stdout);
            std::optional<TRow> prompt;
            for (const unsigned latency : SweepLatencies) {
                const std::optional<TRow> row = RunImage(s, full, dir, latency);
                if (!row) {
                    allWell = false;
                    continue;
                }
                if (latency == 0)
                    prompt = row;
                const TRow &base = prompt ? *prompt : *row;
                const double floor = base.FloorSeconds + double(base.Replies) * latency / 1000.0;
                std::printf("| %u | %.2f | %.2f | %.3f | %llu | %s |\n", latency, row->Seconds,
                            floor, row->Seconds / floor, row->RecordRepeats, row->Verdict.c_str());
                std::fflush(stdout);
                if (row->Verdict != "memory equal")
                    allWell = false;
                std::remove((dir + "/" + full.Name + ".dump").c_str());
                std::remove((dir + "/" + full.Name + ".dump.txt").c_str());
            }
        }
        std::remove((dir + "/full.bin").c_str());
        std::remove((dir + "/small.bin").c_str());
        ::rmdir(dir.c_str());
    }

    if (!s.RunsOnly) {
        std::vector<double> tool, toolInProcess, minimal, minimalInProcess;
        for (int r = 0; r < s.Repeats; ++r) {
            // Alternating, so that a slow moment of the machine hits both alike.
            const auto t = TimeStartup({s.Probe});
            const auto m = TimeStartup({s.Minimal});
            if (!t || !m) {
                std::fprintf(stderr, "a start-up child failed\n");
                return 1;
            }
            tool.push_back(t->first);
            toolInProcess.push_back(t->second);
            minimal.push_back(m->first);
            minimalInProcess.push_back(m->second);
        }
        const double tm = Median(tool), mm = Median(minimal);
        std::printf("\nStart-up from the spawn to the first idle with the window exposed, "
                    "median of %d:\n"
                    "| program | ms | ratio |\n|---|---|---|\n"
                    "| tav100 (built-in image) | %.1f | %.2f |\n| minimal Qt Widgets | %.1f | 1 |\n"
                    "tav100 from its ProgramStart call to that idle: %.1f ms, the minimal program "
                    "from its QApplication made: %.1f ms (medians)\n",
                    s.Repeats, tm, tm / mm, mm, Median(toolInProcess), Median(minimalInProcess));
    }
    return allWell ? 0 : 1;
}
