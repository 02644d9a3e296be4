// tav100-cli: programs a TAV-100 from the command line with the same engine as the
// windows, for technicians who program units in series, scripts and machines without a
// display. The run's steps come from the engine (unitrun.cpp drives them as the buttons
// and the timer of the windows do); this file picks the command and turns the result into
// an exit status.
#include "accepted_image.h"
#include "console.h"
#include "files.h"
#include "handover.h"
#include "interrupt.h"
#include "options.h"
#include "ports.h"
#include "portsjson.h"
#include "programmer.h"
#include "reportfile.h"
#include "series.h"
#include "terminalview.h"
#include "unitrun.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

extern const unsigned char BuiltInImage[];
extern const std::size_t BuiltInImageSize;

namespace {

using namespace cli;

int ListPorts(bool Json) {
    std::vector<platform::PortEntry> ports;
    GetSerialPorts(ports);
    std::stable_sort(ports.begin(), ports.end(),
                     [](const auto &A, const auto &B) { return PortNameLess(A.Name, B.Name); });
    if (Json) {
        for (const nlohmann::json &port : PortsJson(ports))
            platform::WriteText(stdout, JsonLine(port) + "\n");
        return ExitProgrammed;
    }
    for (const platform::PortEntry &port : ports) {
        const std::string description = PortDescription(port);
        platform::WriteText(stdout,
                            port.Name + (description.empty() ? "" : "  ") + description + "\n");
    }
    return ExitProgrammed;
}

// One run on the programmer, from the DIP switches to its end; the exit status. With
// --json its result is the last object written.
int ProgramOnce(TProgrammer &Programmer, TTerminalView &View, const TOptions &Options) {
    if (!OpenUnit(Programmer, View))
        return ExitFailed;
    if (Programmer.GetState() != stIdentify)
        return ExitPortNotOpen; // the view said why
    const auto start = std::chrono::steady_clock::now();
    const TUnitEnd end = RunUnit(Programmer, View, Options, std::nullopt);
    if (View.JsonShown()) {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        nlohmann::json event = UnitReportJson(
            MakeUnitReport(Programmer, Options.Image, Options.Port, 1, end.Outcome, seconds));
        event["type"] = "result";
        View.Event(event);
    }
    return end.Status;
}

int Program(const TOptions &Options, const platform::TConsoleStreams &Console) {
    // With --json the operator's texts go to the error stream: stdout holds the objects.
    const bool outEscapes = Options.Json ? Console.ErrEscapes : Console.OutEscapes;
    TTerminalView view(Options, TTerminal{Options.Json ? stderr : stdout, stderr, stdin, outEscapes,
                                          Console.InInteractive, Options.Json ? stdout : nullptr});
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
    TReportFile report;
    if (!Options.ReportFile.empty() &&
        !report.Open(Options.ReportFile, {Options.Image, Options.Port, Options.LogFile}, why)) {
        view.Error(why);
        return ExitUsage;
    }
    platform::BecomeUiThread();
    int status = ExitFailed;
    {
        TProgrammer programmer(std::move(*accepted.Image), view);
        status = Options.Command == TCommand::Series
                     ? RunSeries(programmer, view, Options, report.IsOpen() ? &report : nullptr)
                     : ProgramOnce(programmer, view, Options);
    } // the worker has ended: nothing more is logged
    // A log or report that could not be written whole fails a run that would have
    // succeeded.
    if (!view.CloseLog() && status == ExitProgrammed)
        status = ExitFailed;
    if (report.IsOpen() && !report.Close(why)) {
        view.Error(why);
        if (status == ExitProgrammed)
            status = ExitFailed;
    }
    return status;
}

} // namespace

int main(int argc, char **argv) {
    // Before anything is written: the Polish texts and the progress line need the console.
    const platform::TConsoleStreams console = platform::SetUpConsole();
    const std::vector<std::string> args = platform::ProgramArguments(argc, argv);
    std::string error;
    const std::optional<TOptions> options = ParseOptions(
        args.empty() ? args : std::vector<std::string>(args.begin() + 1, args.end()), error);
    if (!options) {
        platform::WriteText(stderr, "tav100-cli: " + error + "\n\n" + UsageText());
        return ExitUsage;
    }
    switch (options->Command) {
    case TCommand::Help:
        platform::WriteText(stdout, UsageText());
        return ExitProgrammed;
    case TCommand::Version:
        platform::WriteText(stdout, std::string("tav100-cli ") + TAV_VERSION + "\n");
        return ExitProgrammed;
    case TCommand::Ports:
        return ListPorts(options->Json);
    case TCommand::Program:
    case TCommand::Series:
        break;
    }
    platform::InstallInterruptHandlers();
    platform::ReportFileSizeLimitAsError();
    return Program(*options, console);
}
