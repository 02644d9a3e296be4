// The series' loop: the next unit by Enter or, with --wait, by the line (the engine waits
// until it is silent once the last unit is unplugged, then for a device answering), one
// report line per unit from its outcome, and the counts.
#include "series.h"

#include "format.h"
#include "interrupt.h"
#include "runreport.h"
#include "unitrun.h"

#include <nlohmann/json.hpp>

#include <chrono>

namespace cli {

namespace {

using Clock = std::chrono::steady_clock;

struct TCounts {
    int Programmed = 0, Skipped = 0, Failed = 0;
};

std::string CountsText(const TCounts &C) {
    return Format("zaprogramowane: %d, pominięte: %d, nieudane: %d", C.Programmed, C.Skipped,
                  C.Failed);
}

const char *ResultText(TRunResult Result) {
    switch (Result) {
    case TRunResult::Programmed:
        return "zaprogramowane";
    case TRunResult::SkippedSame:
        return "pominięte (ta sama wersja)";
    case TRunResult::SkippedNewer:
        return "pominięte (nowsza wersja)";
    case TRunResult::WrongDevice:
        return "pominięte (inne urządzenie)";
    case TRunResult::Failed:
        return "nieudane";
    case TRunResult::Stopped:
        return "przerwane";
    }
    return "?";
}

std::string Duration(double Seconds) {
    const long s = Seconds < 0 ? 0 : static_cast<long>(Seconds + 0.5);
    return Format("%ld:%02ld", s / 60, s % 60);
}

} // namespace

int RunSeries(TProgrammer &Programmer, TTerminalView &View, const TOptions &Options,
              const TImageFacts &Image, TReportFile *Report, THookQueue *Hooks) {
    TCounts counts;
    bool lastFailed = false;
    bool portClosed = false; // the port did not open (again): the series ends
    bool notKept = false;    // a unit's report line could not be kept: the series ends
    int done = 0;            // the last unit that ended
    const auto began = Clock::now();
    for (int unit = 1; Options.Count == 0 || unit <= Options.Count; ++unit) {
        if (!Options.Wait) {
            const std::string counted = " (" + CountsText(counts) + ")";
            View.Prompt(lastFailed
                            ? Format("Urządzenie nr %d nie zostało zaprogramowane. Odłącz je, "
                                     "podłącz urządzenie nr %d i naciśnij Enter",
                                     unit - 1, unit) +
                                  counted + "."
                            : Format("Podłącz urządzenie nr %d i naciśnij Enter", unit) + counted +
                                  ".");
            View.Event({{"type", "prompt"}, {"unit", unit}});
            // The end of the input, Ctrl+C, a hang-up or a line no operator typed.
            const platform::TInputLine input = platform::ReadInputLine(stdin);
            if (input.End == platform::TInputEnd::TooLong)
                View.TellInputTooLong();
            if (input.End != platform::TInputEnd::Line)
                break;
        }
        if (platform::Interrupted() || platform::HungUp() || (Hooks && Hooks->Failed()))
            break;
        // With --wait the first unit is the first device to answer, each later one the
        // next device to answer once the line fell silent (the last unit unplugged), or
        // at once when it answers another version than the last unit was left with.
        const TUnitWait wait = !Options.Wait ? TUnitWait::None
                               : unit == 1   ? TUnitWait::Device
                                             : TUnitWait::Silence;
        View.BeginUnit(unit);
        if (!Programmer.ProgramUnit(UnitOrder(Options, Options.Policy, wait))) {
            portClosed = true; // the view said why
            break;
        }
        const std::optional<TRunOutcome> outcome = LeadUnit(Programmer, View);
        if (!outcome) {
            portClosed = View.PortLost();
            break; // Ctrl+C or a hang-up while the unit was awaited
        }
        done = unit;
        TUnitReport report = MakeUnitReport(*outcome, Image, unit);
        report.PortGiven = Options.PortGiven;
        if (Hooks)
            Hooks->Push(UnitReportLine(report), report.Port, UnitResultKey(report.Result),
                        std::nullopt);
        // The unit's line is on the disk before anything else happens: a line that cannot
        // be kept ends the series, since every later unit would go unrecorded. The unit
        // itself keeps its result.
        if (Report) {
            std::string why;
            if (!Report->Append(report, why) || !Report->Keep(why)) {
                View.Error(why);
                notKept = true;
            }
        }
        View.KeepLog(); // a failure is told, and the series goes on without the log
        nlohmann::json event = UnitReportJson(report);
        event["type"] = "result";
        View.Event(event);
        lastFailed = false;
        if (outcome->Result == TRunResult::Programmed) {
            ++counts.Programmed;
        } else if (IsSkipped(outcome->Result)) {
            ++counts.Skipped;
        } else {
            ++counts.Failed;
            lastFailed = true;
        }
        View.Say(Format("Urządzenie nr %d: %s.", unit, ResultText(outcome->Result)), true);
        platform::ReleaseHangUp(); // the unit's record is kept: a held hang-up may end us
        if (notKept) {
            View.Error(Format("Seria przerwana: wiersz raportu o urządzeniu nr %d nie został "
                              "zapisany, więc następne urządzenia nie miałyby zapisu.",
                              unit));
            break;
        }
        if (outcome->Result == TRunResult::Stopped && platform::Interrupted())
            break;
        if (platform::HungUp())
            break;
    }
    if (platform::HungUp())
        View.Error(done > 0 ? Format("Sesja operatora została zamknięta: seria kończy się po "
                                     "urządzeniu nr %d.",
                                     done)
                            : std::string("Sesja operatora została zamknięta: seria kończy się."));
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    View.Say("Seria: " + CountsText(counts) + ", czas " + Duration(seconds) + ".", true);
    View.Event({{"type", "summary"},
                {"programmed", counts.Programmed},
                {"skipped", counts.Skipped},
                {"failed", counts.Failed},
                {"seconds", seconds}});
    if (portClosed)
        return ExitPortNotOpen;
    if (counts.Failed > 0)
        return ExitFailed;
    return notKept ? ExitNotKept : ExitProgrammed;
}

} // namespace cli
