// tav100-emulator: runs the TAV-100 device emulator until SIGINT or SIGTERM. The first
// line on standard output is the port to open; scripts/run.sh reads it.
#include "cli.h"
#include "expected.h"

#include <csignal>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace {

// Starts one emulator from the command line, prints its port path, then looks at its report about
// ten times a second until a stop signal or a line error ends the loop. The main thread only waits
// and reports, while the emulator's own thread serves the line. After Stop it writes the final
// dump, prints the report to standard error and, if nothing has failed so far, compares the
// device's memory with the expected image. The exit status carries the outcome: an earlier failure
// keeps the comparison from running.
constexpr int ExitOk = 0;
constexpr int ExitFailure = 1;
constexpr int ExitUsage = 2;
constexpr int ExitNotExpected = 3;
constexpr long PollNanoseconds = 100'000'000; // how often the finish count is looked at

bool Dump(const tavemu::TEmulator &Emulator, const std::string &File) {
    std::string error;
    if (!Emulator.WriteDump(File, error)) {
        std::fprintf(stderr, "tav100-emulator: %s\n", error.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    std::string error;
    const auto cl = tavemu::ParseCommandLine(args, error);
    if (!cl) {
        std::fprintf(stderr, "tav100-emulator: %s\nTry 'tav100-emulator --help'.\n", error.c_str());
        return ExitUsage;
    }
    if (cl->Help) {
        std::fputs(tavemu::UsageText().c_str(), stdout);
        return ExitOk;
    }

    // The signals are taken by sigtimedwait below; blocked before the device's thread
    // starts, so that thread inherits the mask and never receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    tavemu::TEmulator emulator(cl->Options);
    if (!emulator.Start(error)) {
        std::fprintf(stderr, "tav100-emulator: cannot open a pseudo-terminal: %s\n", error.c_str());
        return ExitFailure;
    }
    // Standard output to a pipe is fully buffered, so without the flush a script reading the port
    // would wait while the program already sits in its loop.
    std::printf("%s\n", emulator.PortPath().c_str());
    std::fflush(stdout);
    const auto &d = cl->Options.Device;
    std::fprintf(stderr, "tav100-emulator: %s, version %s, %u bit/s; SIGINT or SIGTERM stops it\n",
                 d.StartInLoader ? "loader" : "application", tavemu::VersionText(d.Version).c_str(),
                 cl->Options.Rate);

    uint64_t finishesDumped = 0;
    int status = ExitOk;
    for (;;) {
        // The whole interval goes into the nanoseconds field, which must stay below 1,000,000,000;
        // a second or more needs the seconds field.
        const timespec wait{0, PollNanoseconds};
        // A timeout returns -1, which matches neither signal, so the loop goes on to look at the
        // report.
        const int sig = sigtimedwait(&stopSignals, nullptr, &wait);
        if (sig == SIGINT || sig == SIGTERM)
            break;
        const tavemu::TEmulatorReport report = emulator.Report();
        if (!report.Error.empty()) {
            std::fprintf(stderr, "tav100-emulator: %s\n", report.Error.c_str());
            status = ExitFailure;
            break;
        }
        // Finishes is a running count, so two final commands within one poll interval share a
        // single dump.
        if (cl->DumpAfterFinish && report.Device.Finishes > finishesDumped) {
            finishesDumped = report.Device.Finishes;
            // A failed dump marks the exit status but leaves the emulator running, and no later
            // success resets it.
            if (!Dump(emulator, cl->DumpFile))
                status = ExitFailure;
        }
    }
    emulator.Stop();
    if (!cl->DumpFile.empty() && !Dump(emulator, cl->DumpFile))
        status = ExitFailure;
    std::fputs(emulator.ReportText().c_str(), stderr);
    if (!cl->ExpectImage.empty() && status == ExitOk) {
        const std::optional<tavemu::TMemory> expected =
            tavemu::ProgrammedMemory(cl->ExpectImage, error);
        // A result of zero or more is the first differing address and a negative one means equal.
        // The 0 for a missing image is never printed as an address, because !expected is tested
        // first.
        const long at = expected ? tavemu::FirstDifference(emulator.Memory(), *expected) : 0;
        if (!expected)
            std::fprintf(stderr, "tav100-emulator: %s\n", error.c_str());
        else if (at >= 0)
            std::fprintf(stderr, "memory: differs from %s at %04lX\n", cl->ExpectImage.c_str(), at);
        else
            std::fprintf(stderr, "memory: equal to %s\n", cl->ExpectImage.c_str());
        if (!expected || at >= 0)
            status = ExitNotExpected;
    }
    return status;
}
