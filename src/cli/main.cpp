// tav100-cli: programs a TAV-100 from the command line with the same engine as the
// windows, for technicians who program units in series, scripts and machines without a
// display. The run's steps come from the engine (unitrun.cpp drives them as the buttons
// and the timer of the windows do); this file picks the command and turns the result into
// an exit status.
#include "accepted_image.h"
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
#include <unistd.h>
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
            std::printf("%s\n", JsonLine(port).c_str());
        return ExitProgrammed;
    }
    for (const platform::PortEntry &port : ports) {
        const std::string description = PortDescription(port);
        std::printf("%s%s%s\n", port.Name.c_str(), description.empty() ? "" : "  ",
                    description.c_str());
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

int Program(TOptions Options) {
    // With --json the operator's texts go to the error stream: stdout holds the objects.
    const bool outIsTerminal = isatty(fileno(Options.Json ? stderr : stdout)) != 0;
    TTerminalView view(Options,
                       TTerminal{Options.Json ? stderr : stdout, stderr, stdin, outIsTerminal,
                                 isatty(fileno(stdin)) != 0, Options.Json ? stdout : nullptr});
    // The image is checked before the port is opened: a damaged one never reaches it.
    TImageAcceptance accepted = AcceptImage(Options.Image, [] {
        return std::optional<Bytes>(Bytes(BuiltInImage, BuiltInImage + BuiltInImageSize));
    });
    if (!accepted.Image) {
        view.Error((Options.Image.empty() ? std::string() : Options.Image + ": ") +
                   accepted.Message);
        return ExitImageRefused;
    }
    if (!Options.RunLimitGiven)
        Options.RunLimit = RunLimitFor(accepted.Image->RecordList);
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
    // The units were programmed, but what a log, a report or the output was to keep of
    // them is not all there: a status of its own.
    bool kept = view.CloseLog();
    if (report.IsOpen() && !report.Close(why)) {
        view.Error(why);
        kept = false;
    }
    if (status == ExitProgrammed && (!kept || view.OutputLost()))
        status = ExitNotKept;
    platform::ReleaseHangUp(); // all is kept that will be: a held console close may end it
    return status;
}

} // namespace

int main(int argc, char **argv) {
    std::string error;
    const std::optional<TOptions> options =
        ParseOptions(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!options) {
        std::fprintf(stderr, "tav100-cli: %s\n\n%s", error.c_str(), UsageText());
        return ExitUsage;
    }
    switch (options->Command) {
    case TCommand::Help:
        std::fputs(UsageText(), stdout);
        return ExitProgrammed;
    case TCommand::Version:
        std::printf("tav100-cli %s\n", TAV_VERSION);
        return ExitProgrammed;
    case TCommand::Ports:
        return ListPorts(options->Json);
    case TCommand::Program:
    case TCommand::Series:
        break;
    }
    platform::InstallInterruptHandlers();
    platform::ReportFileSizeLimitAsError();
    return Program(*options);
}
