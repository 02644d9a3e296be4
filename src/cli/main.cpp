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
    if (Hooks)
        Hooks->Push(UnitReportLine(report), report.Port, UnitResultKey(report.Result),
                    std::nullopt);
    nlohmann::json event = UnitReportJson(report);
    event["type"] = "result";
    View.Event(event);
    return ExitStatus(*outcome);
}

int Program(TOptions Options, const platform::TConsoleStreams &Console) {
    // With --json the operator's texts go to the error stream: stdout holds the objects.
    const bool outEscapes = Options.Json ? Console.ErrEscapes : Console.OutEscapes;
    TTerminalView view(Options, TTerminal{Options.Json ? stderr : stdout, stderr, stdin, outEscapes,
                                          Console.InInteractive, Options.Json ? stdout : nullptr});
    std::string why;
    if (!Options.Hook.Path.empty() && !platform::IsRunnableProgram(Options.Hook.Path, why)) {
        view.Error("Nie można użyć programu --on-unit " + Options.Hook.Path + ": " + why + ".");
        return ExitUsage;
    }
    // The image is checked before the port is opened: a damaged one, or another than the
    // pinned one, never reaches it.
    TImageAcceptance accepted = AcceptImage(Options.Image, [] {
        return std::optional<Bytes>(Bytes(BuiltInImage, BuiltInImage + BuiltInImageSize));
    });
    if (!accepted.Image) {
        view.Error((Options.Image.empty() ? std::string() : Options.Image + ": ") +
                   accepted.Message);
        return ExitImageRefused;
    }
    if (!Options.ExpectSha256.empty()) {
        if (const std::optional<std::string> refused =
                PinRefusal(accepted.Image->Info, Options.ExpectSha256)) {
            view.Error((Options.Image.empty() ? std::string() : Options.Image + ": ") + *refused);
            return ExitImageRefused;
        }
    }
    if (!Options.RunLimitGiven)
        Options.RunLimit = RunLimitFor(accepted.Image->RecordList);
    // Before the worker starts: the log's first line reads the local time.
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
    // A hook's failure is told where the operator reads and kept in the log.
    std::optional<THookQueue> hooks;
    if (!Options.Hook.Path.empty())
        hooks.emplace(Options.Hook, [&view](const std::string &Text) {
            view.Error(Text);
            view.Log(Text);
        });
    THookQueue *const hookQueue = hooks ? &*hooks : nullptr;
    int status = ExitFailed;
    {
        TProgrammer programmer(std::move(*accepted.Image), view);
        const TImageFacts image =
            ImageFactsOf(programmer.ImageInfo, programmer.FirmwareVersionText, Options.Image);
        status = Options.Command == TCommand::Series
                     ? RunSeries(programmer, view, Options, image,
                                 report.IsOpen() ? &report : nullptr, hookQueue)
                     : ProgramOnce(programmer, view, Options, image, hookQueue);
    } // the worker has ended: nothing more is logged but the hooks' failures
    // Every unit's hook has run (or failed) before the log is closed.
    if (hooks)
        hooks->Drain();
    // The units were programmed, but what a log, a report or the output was to keep of
    // them is not all there: a status of its own.
    bool kept = view.CloseLog();
    if (report.IsOpen() && !report.Close(why)) {
        view.Error(why);
        kept = false;
    }
    // A required hook that failed did not hand a unit's record on: it was not kept.
    if (status == ExitProgrammed && (!kept || view.OutputLost() || (hooks && hooks->Failed())))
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
    if (const int status = ResolvePortOption(*options, SortedPorts(), error);
        status != ExitProgrammed) {
        platform::WriteText(stderr, "tav100-cli: " + error + "\n");
        return status;
    }
    platform::InstallInterruptHandlers();
    platform::ReportFileSizeLimitAsError();
    return Program(*options, console);
}
