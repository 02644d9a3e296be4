// tav100-cli: programs a TAV-100 from the command line with the same engine as the
// windows, for technicians who program units in series, scripts and machines without a
// display. The run's steps come from the engine; this file drives them as the buttons
// and the timer of the windows do, and turns the result into an exit status.
#include "accepted_image.h"
#include "files.h"
#include "handover.h"
#include "interrupt.h"
#include "options.h"
#include "ports.h"
#include "programmer.h"
#include "terminalview.h"

#include <atomic>
#include <chrono>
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

// Waits, serving the worker's and the port's hand-overs, until Done, an interrupt or the
// limit.
bool ServeUntil(const std::function<bool()> &Done, std::chrono::milliseconds Limit) {
    const auto until = std::chrono::steady_clock::now() + Limit;
    platform::WaitServingHandovers([&] {
        return Done() || platform::Interrupted() || std::chrono::steady_clock::now() >= until;
    });
    return Done();
}

// One run on the programmer, from the DIP switches to its end, as the windows' buttons
// and timer lead it; the exit status.
int Run(TProgrammer &Programmer, cli::TTerminalView &View, const cli::TOptions &Options) {
    // The worker resets the run and waits at the DIP switches; on a command line the
    // operator has set them already, and the port is the one the options name.
    ServeUntil([&] { return Programmer.GetState() == stDipSwitch; }, ResetLimit);
    if (platform::Interrupted()) {
        View.Error("Przerwano programowanie."); // before the port opened
        return ExitFailed;
    }
    Programmer.Next();
    Programmer.Next();
    if (Programmer.GetState() != stIdentify)
        return ExitPortNotOpen; // the view said why
    const auto deadline = std::chrono::steady_clock::now() + Options.RunLimit;
    while (true) {
        ServeUntil([&] { return View.Outcome != cli::TOutcome::Running; }, TickInterval);
        if (!platform::Interrupted())
            Programmer.Tick();
        if (platform::Interrupted()) {
            Programmer.Stop(false); // Ctrl+C: Stop answered Yes
            View.Error("Przerwano programowanie.");
            return ExitFailed;
        }
        const TState state = Programmer.GetState();
        if (IsSendingRecords(state)) {
            const TRunFigures traffic = Programmer.Traffic();
            View.ShowProgress(Programmer.RecordIndex(), static_cast<int32_t>(traffic.Records),
                              traffic.BytesOut, traffic.Seconds);
        }
        switch (View.Outcome.load()) {
        case cli::TOutcome::Programmed:
            return ExitProgrammed;
        case cli::TOutcome::Failed:
            return ExitFailed;
        case cli::TOutcome::Declined:
            return ExitDeclined;
        case cli::TOutcome::Running:
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            Programmer.Stop(false); // the summary names the step
            View.Error("Przekroczono czas programowania (" +
                       std::to_string(Options.RunLimit.count()) + " s) na etapie " +
                       RunStepName(StepOf(state).value_or(TRunStep::Identify)) + ".");
            return ExitFailed;
        }
    }
}

int Program(const cli::TOptions &Options) {
    cli::TTerminalView view(Options,
                            cli::TTerminal{stdout, stderr, stdin, isatty(fileno(stdout)) != 0,
                                           isatty(fileno(stdin)) != 0});
    // The image is checked before the port is opened: a damaged one never reaches it.
    TImageAcceptance accepted = AcceptImage(Options.Image, [] {
        return std::optional<Bytes>(Bytes(BuiltInImage, BuiltInImage + BuiltInImageSize));
    });
    if (!accepted.Image) {
        view.Error((Options.Image.empty() ? std::string() : Options.Image + ": ") +
                   accepted.Message);
        return ExitImageRefused;
    }
    // Before the worker starts: the log's first line reads the local time.
    std::string why;
    if (!view.OpenLog(why)) {
        view.Error(why);
        return ExitUsage;
    }
    platform::BecomeUiThread();
    int status = ExitFailed;
    {
        TProgrammer programmer(std::move(*accepted.Image), view);
        status = Run(programmer, view, Options);
    } // the worker has ended: nothing more is logged
    // A log that could not be written whole fails a run that would have succeeded.
    if (!view.CloseLog() && status == ExitProgrammed)
        status = ExitFailed;
    return status;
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
    platform::InstallInterruptHandlers();
    platform::ReportFileSizeLimitAsError();
    return Program(*options);
}
