// tav100-cli: programs a TAV-100 from the command line with the same engine as the
// windows, for technicians who program units in series, scripts and machines without a
// display. The run's steps come from the engine; this file drives them as the buttons
// and the timer of the windows do, and turns the result into an exit status.
#include "accepted_image.h"
#include "handover.h"
#include "options.h"
#include "ports.h"
#include "programmer.h"
#include "terminalview.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

extern const unsigned char BuiltInImage[];
extern const std::size_t BuiltInImageSize;

namespace {

// Exit statuses.
constexpr int ExitProgrammed = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;
constexpr int ExitImageRefused = 3;
constexpr int ExitPortNotOpen = 4;
constexpr int ExitDeclined = 5;

constexpr auto TickInterval = std::chrono::milliseconds(300); // the windows' timer
constexpr auto ResetLimit = std::chrono::seconds(10);

std::atomic<bool> Interrupted{false};

extern "C" void OnInterrupt(int) {
    Interrupted = true;
}

int ListPorts() {
    std::vector<platform::PortEntry> ports;
    GetSerialPorts(ports);
    std::stable_sort(ports.begin(), ports.end(),
                     [](const auto &A, const auto &B) { return PortNameLess(A.Name, B.Name); });
    for (const platform::PortEntry &port : ports) {
        const std::string description = PortDescription(port);
        std::printf("%s%s%s\n", port.Name.c_str(), description.empty() ? "" : "  ",
                    description.c_str());
    }
    return ExitProgrammed;
}

// Waits, serving the worker's and the port's hand-overs, until Done or the limit.
bool ServeUntil(const std::function<bool()> &Done, std::chrono::milliseconds Limit) {
    const auto until = std::chrono::steady_clock::now() + Limit;
    platform::WaitServingHandovers(
        [&] { return Done() || Interrupted || std::chrono::steady_clock::now() >= until; });
    return Done();
}

int Program(const cli::TOptions &Options) {
    cli::TTerminalView view(Options,
                            cli::TTerminal{stdout, stderr, stdin, isatty(fileno(stdout)) != 0,
                                           isatty(fileno(stdin)) != 0});
    // The image is checked before the port is opened: a damaged one never reaches it.
    // A file that is named must be the image: the built-in one never stands in for it.
    if (!Options.Image.empty() && !IsRegularFile(Options.Image)) {
        view.Error(Options.Image + ": " + InvalidImageText);
        return ExitImageRefused;
    }
    TImageAcceptance accepted = AcceptImage(Options.Image, [] {
        return std::optional<Bytes>(Bytes(BuiltInImage, BuiltInImage + BuiltInImageSize));
    });
    if (!accepted.Image) {
        view.Error((Options.Image.empty() ? std::string() : Options.Image + ": ") +
                   accepted.Message);
        return ExitImageRefused;
    }
    std::string why;
    if (!view.OpenLog(why)) {
        view.Error(why);
        return ExitUsage;
    }

    platform::BecomeUiThread();
    TProgrammer programmer(std::move(*accepted.Image), view);
    // The worker resets the run and waits at the DIP switches; on a command line the
    // operator has set them already, and the port is the one the options name.
    ServeUntil([&] { return programmer.GetState() == stDipSwitch; }, ResetLimit);
    programmer.Next();
    programmer.Next();
    if (programmer.GetState() != stIdentify)
        return ExitPortNotOpen; // the view said why
    while (true) {
        ServeUntil([&] { return view.Outcome != cli::TOutcome::Running; }, TickInterval);
        if (Interrupted) {
            programmer.Stop(false); // Ctrl+C: Stop answered Yes
            view.Error("Przerwano programowanie.");
            return ExitFailed;
        }
        programmer.Tick();
        if (IsSendingRecords(programmer.GetState())) {
            const TRunFigures traffic = programmer.Traffic();
            view.ShowProgress(programmer.RecordIndex(), static_cast<int32_t>(traffic.Records),
                              traffic.BytesOut, traffic.Seconds);
        }
        switch (view.Outcome.load()) {
        case cli::TOutcome::Programmed:
            return ExitProgrammed;
        case cli::TOutcome::Failed:
            return ExitFailed;
        case cli::TOutcome::Declined:
            return ExitDeclined;
        case cli::TOutcome::Running:
            break;
        }
    }
}

} // namespace

int main(int argc, char **argv) {
    std::string error;
    const std::optional<cli::TOptions> options =
        cli::ParseOptions(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!options) {
        std::fprintf(stderr, "tav100-cli: %s\n\n%s", error.c_str(), cli::UsageText());
        return ExitUsage;
    }
    switch (options->Command) {
    case cli::TCommand::Help:
        std::fputs(cli::UsageText(), stdout);
        return ExitProgrammed;
    case cli::TCommand::Version:
        std::printf("tav100-cli %s\n", TAV_VERSION);
        return ExitProgrammed;
    case cli::TCommand::Ports:
        return ListPorts();
    case cli::TCommand::Program:
        break;
    }
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    return Program(*options);
}
