// tav100-cli: programs a TAV-100 from the command line with the same engine as the
// windows, for technicians who program units in series, scripts and machines without a
// display. Each unit is one operation of the engine (unitrun.cpp leads it to its
// outcome); this file picks the command and turns the outcome into an exit status.
#include "accepted_image.h"
#include "console.h"
#include "files.h"
#include "handover.h"
#include "hooks.h"
#include "interrupt.h"
#include "options.h"
#include "portchoice.h"
#include "ports.h"
#include "portsjson.h"
#include "process_run.h"
#include "programmer.h"
#include "reportcommand.h"
#include "reportfile.h"
#include "runreport.h"
#include "station.h"
#include "terminalview.h"
#include "unitrun.h"
#include "versioncheck.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

extern const unsigned char BuiltInImage[];
extern const std::size_t BuiltInImageSize;

namespace {

using namespace cli;

int ListPorts(const TOptions &Options) {
    if (Options.Watch) {
        platform::InstallInterruptHandlers();
        return WatchPorts({}, Options.Json, stdout, stderr, platform::Interrupted);
    }
    const std::vector<platform::PortEntry> ports = SortedPorts();
    if (Options.Json) {
        for (const nlohmann::json &port : PortsJson(ports))
            platform::WriteText(stdout, JsonLine(port) + "\n");
        return ExitProgrammed;
    }
    for (const platform::PortEntry &port : ports)
        platform::WriteText(stdout, PortItemText(port) + "\n");
    return ExitProgrammed;
}

// One run on the programmer, ordered on the options' port; the exit status. With --json
// its result is the last object written.
int ProgramOnce(TProgrammer &Programmer, TTerminalView &View, const TOptions &Options,
                const TImageFacts &Image, THookQueue *Hooks) {
    if (platform::Interrupted()) {
        View.Error("Przerwano programowanie."); // before the port opened
        return ExitFailed;
    }
    if (!Programmer.ProgramUnit(UnitOrder(Options, std::nullopt, TUnitWait::None)))
        return ExitPortNotOpen; // the view said why
    const std::optional<TRunOutcome> outcome = LeadUnit(Programmer, View);
    if (!outcome)
        return ExitFailed;
    TUnitReport report = MakeUnitReport(*outcome, Image, 1);
    report.PortGiven = Options.PortGiven;
    StampUnitReport(report, Options);
    if (Hooks)
        Hooks->Push(UnitReportLine(report), report.Port, UnitResultKey(report.Result),
                    std::nullopt);
    nlohmann::json event = UnitReportJson(report);
    event["type"] = "result";
    View.Event(event);
    return ExitStatus(*outcome);
}

// How a series shows its ports: one port as a single run is shown; several in a panel
// kept at the foot of a terminal that takes escape codes and has the rows for it, else as
// lines that each name their port.
TPortShow SeriesShow(const TOptions &Options, const TTerminal &Terminal) {
    const int rows = static_cast<int>(Options.Ports.size()) + 1;
    if (Options.Ports.size() <= 1)
        return TPortShow::Lines;
    constexpr int RowsAbove = 6; // the prompts and the lines that scroll above the panel
    return Terminal.OutTakesEscapes && platform::TerminalSize(Terminal.Out).Rows >= rows + RowsAbove
               ? TPortShow::Panel
               : TPortShow::Prefixed;
}

int Program(TOptions Options, const platform::TConsoleStreams &Console,
            const std::vector<std::string> &Descriptions) {
    // With --json the operator's texts go to the error stream: stdout holds the objects.
    const bool outEscapes = Options.Json ? Console.ErrEscapes : Console.OutEscapes;
    const TTerminal terminal{
        Options.Json ? stderr : stdout, stderr, stdin, outEscapes, Console.InInteractive,
        Options.Json ? stdout : nullptr};
    TTerminalOutput output(terminal, Options.LogFile);
    std::string why;
    if (!Options.Hook.Path.empty() && !platform::IsRunnableProgram(Options.Hook.Path, why)) {
        output.Line(TTo::Err,
                    "Nie można użyć programu --on-unit " + Options.Hook.Path + ": " + why + ".");
        return ExitUsage;
    }
    // The image is checked before the port is opened: a damaged one, or another than the
    // pinned one, never reaches it.
    TImageAcceptance accepted = AcceptImage(Options.Image, [] {
        return std::optional<Bytes>(Bytes(BuiltInImage, BuiltInImage + BuiltInImageSize));
    });
    if (!accepted.Image) {
        output.Line(TTo::Err, (Options.Image.empty() ? std::string() : Options.Image + ": ") +
                                  accepted.Message);
        return ExitImageRefused;
    }
    if (!Options.ExpectSha256.empty()) {
        if (const std::optional<std::string> refused =
                PinRefusal(accepted.Image->Info, Options.ExpectSha256)) {
            output.Line(TTo::Err,
                        (Options.Image.empty() ? std::string() : Options.Image + ": ") + *refused);
            return ExitImageRefused;
        }
    }
    if (!Options.RunLimitGiven)
        Options.RunLimit = RunLimitFor(accepted.Image->RecordList);
    const bool series = Options.Command == TCommand::Series;
    std::vector<std::string> ports;
    for (const TPortOption &port : Options.Ports)
        ports.push_back(port.Port);
    if (!series)
        ports = {Options.Port};
    std::string portList;
    for (const std::string &port : ports)
        portList += (portList.empty() ? "" : ", ") + port;
    // Before the workers start: the log's first line reads the local time. The log is
    // never the image, a port or the report, and the report never the image, a port or
    // the log.
    std::vector<std::string> notLog{Options.Image, Options.ReportFile};
    std::vector<std::string> notReport{Options.Image, Options.LogFile};
    notLog.insert(notLog.end(), ports.begin(), ports.end());
    notReport.insert(notReport.end(), ports.begin(), ports.end());
    if (!output.OpenLog(notLog, RunStartLine(portList, Options.Image), why)) {
        output.Line(TTo::Err, why);
        return ExitUsage;
    }
    TReportFile report;
    if (!Options.ReportFile.empty() && !report.Open(Options.ReportFile, notReport, why)) {
        output.Line(TTo::Err, why);
        return ExitUsage;
    }
    platform::BecomeUiThread();
    const TImageFacts facts = ImageFactsOf(
        accepted.Image->Info, ImageTextShown(MakeFirmwareVersionText(accepted.Image->Info.Version)),
        Options.Image);
    // A hook's failure is told where the operator reads and kept in the log.
    std::optional<THookQueue> hooks;
    if (!Options.Hook.Path.empty())
        hooks.emplace(Options.Hook, [&output](const std::string &Text) {
            output.Line(TTo::Err, Text);
            output.LogLine(Text);
        });
    THookQueue *const hookQueue = hooks ? &*hooks : nullptr;
    int status = ExitFailed;
    if (series) {
        status = RunSeries(Options, *accepted.Image, facts, output, SeriesShow(Options, terminal),
                           Descriptions, report.IsOpen() ? &report : nullptr, hookQueue);
    } else {
        TTerminalView view(Options, output, Options.Port, TPortShow::Lines);
        TProgrammer programmer(std::move(*accepted.Image), view);
        status = ProgramOnce(programmer, view, Options, facts, hookQueue);
    } // the workers have ended: nothing more is logged but the hooks' failures
    // Every unit's hook has run (or failed) before the log is closed.
    if (hooks)
        hooks->Drain();
    // The units were programmed, but what a log, a report or the output was to keep of
    // them is not all there: a status of its own.
    bool kept = output.CloseLog();
    if (report.IsOpen() && !report.Close(why)) {
        output.Line(TTo::Err, why);
        kept = false;
    }
    // A required hook that failed did not hand a unit's record on: it was not kept.
    if (status == ExitProgrammed && (!kept || output.OutputLost() || (hooks && hooks->Failed())))
        status = ExitNotKept;
    platform::ReleaseHangUp(); // all is kept that will be: a held console close may end it
    return status;
}

} // namespace

int main(int argc, char **argv) {
    // Before anything is written: the Polish texts and the progress line need the console.
    const platform::TConsoleStreams console = platform::SetUpConsole();
    const std::vector<std::string> args = platform::ProgramArguments(argc, argv);
    std::string error;
    std::optional<TOptions> options = ParseOptions(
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
        return ListPorts(*options);
    case TCommand::Report:
        return ReportCommand(options->Files, options->Json, stdout, stderr);
    case TCommand::Program:
    case TCommand::Series:
        break;
    }
    // A port named by its adapter or socket is found before anything is opened.
    const std::vector<platform::PortEntry> listed = SortedPorts();
    const int resolved = options->Command == TCommand::Series
                             ? ResolvePortOptions(*options, listed, error)
                             : ResolvePortOption(*options, listed, error);
    if (resolved != ExitProgrammed) {
        platform::WriteText(stderr, "tav100-cli: " + error + "\n");
        return resolved;
    }
    // Each port's adapter, for a station's panel.
    std::vector<std::string> descriptions;
    for (const TPortOption &port : options->Ports) {
        const auto entry = std::find_if(listed.begin(), listed.end(),
                                        [&](const auto &E) { return E.Name == port.Port; });
        descriptions.push_back(entry == listed.end() ? std::string() : PortDescription(*entry));
    }
    platform::InstallInterruptHandlers();
    platform::ReportFileSizeLimitAsError();
    return Program(*options, console, descriptions);
}
