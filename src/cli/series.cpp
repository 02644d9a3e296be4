// The series' loop: the next unit by Enter or, with --wait, by the line (silent once the
// last unit is unplugged, then a device answering), the policy's answer, one report line
// per unit, and the counts.
#include "series.h"

#include "format.h"
#include "interrupt.h"
#include "unitrun.h"

#include <nlohmann/json.hpp>

#include <chrono>

namespace cli {

namespace {

using Clock = std::chrono::steady_clock;

// With --wait, the line must have been silent this long while identification went out
// (ten times a second) before a new unit is taken: the last one is unplugged.
constexpr auto SilenceBeforeNextUnit = std::chrono::seconds(2);

struct TCounts {
    int Programmed = 0, Skipped = 0, Failed = 0;
};

std::string CountsText(const TCounts &C) {
    return Format("zaprogramowane: %d, pominięte: %d, nieudane: %d", C.Programmed, C.Skipped,
                  C.Failed);
}

const char *ResultText(TUnitResult Result) {
    switch (Result) {
    case TUnitResult::Programmed:
        return "zaprogramowane";
    case TUnitResult::SkippedSame:
        return "pominięte (ta sama wersja)";
    case TUnitResult::SkippedNewer:
        return "pominięte (nowsza wersja)";
    case TUnitResult::WrongDevice:
        return "pominięte (inne urządzenie)";
    case TUnitResult::Failed:
        return "nieudane";
    case TUnitResult::Stopped:
        return "przerwane";
    }
    return "?";
}

std::string Duration(double Seconds) {
    const long s = Seconds < 0 ? 0 : static_cast<long>(Seconds + 0.5);
    return Format("%ld:%02ld", s / 60, s % 60);
}

// Identification goes on without its limit until Done: Next clears its attempts on every
// tick. Should the limit run out all the same (a busy machine) or the port fail, the port
// is opened again. False when interrupted or the port does not open again.
bool IdentifyUntil(TProgrammer &Programmer, TTerminalView &View,
                   const std::function<bool()> &Done) {
    while (!platform::Interrupted()) {
        if (Done())
            return true;
        const TState state = Programmer.GetState();
        if (state == stFailed || state == stHalted) {
            Programmer.Stop(false);
            if (!OpenUnit(Programmer, View) || Programmer.GetState() != stIdentify)
                return false;
        } else if (state != stIdentify) {
            return false;
        }
        Programmer.Next();
        ServeUntil(Done, TickInterval);
    }
    return false;
}

// A device answered identification: the run moved on to the version or the loader.
bool Answered(TProgrammer &Programmer) {
    const TState state = Programmer.GetState();
    return state != stIdentify && state != stFailed && state != stHalted;
}

// --wait: the unit is the next device to answer after the line was silent (the last unit
// unplugged; not for the first). The run is in identification; false when interrupted.
// Before: the traffic until the device answered (the waits), which the unit's report
// leaves out.
bool WaitForUnit(TProgrammer &Programmer, TTerminalView &View, int Unit, TRunFigures &Before) {
    if (Unit > 1) {
        View.Prompt(Format("Odłącz urządzenie nr %d: czekam, aż linia ucichnie.", Unit - 1));
        View.Event({{"type", "waiting"}, {"unit", Unit}, {"for", "unplug"}});
        Programmer.Watching = true;
        uint64_t heard = Programmer.DataMod.BytesReceived();
        auto lastHeard = Clock::now();
        const bool silent = IdentifyUntil(Programmer, View, [&] {
            if (Programmer.DataMod.BytesReceived() != heard) {
                heard = Programmer.DataMod.BytesReceived();
                lastHeard = Clock::now();
            }
            return Clock::now() - lastHeard >= SilenceBeforeNextUnit;
        });
        Programmer.Watching = false;
        if (!silent)
            return false;
    }
    View.Prompt(Format("Podłącz urządzenie nr %d: czekam na jego odpowiedź.", Unit));
    View.Event({{"type", "waiting"}, {"unit", Unit}, {"for", "device"}});
    // The answer moves the run on from identification (the receive path).
    if (!IdentifyUntil(Programmer, View, [&] { return Answered(Programmer); }))
        return false;
    Before = Programmer.Traffic();
    return true;
}

// Brings a run that ended back to the worker's reset, the port kept open unless the run
// failed (a failure closed it).
void EndRun(TProgrammer &Programmer) {
    const TState state = Programmer.GetState();
    if (state == stDone)
        Programmer.Next();
    else if (state != stReset && state != stDipSwitch)
        Programmer.Stop(false);
}

} // namespace

int RunSeries(TProgrammer &Programmer, TTerminalView &View, const TOptions &Options,
              TReportFile *Report) {
    Programmer.KeepPortOpen = true;
    TCounts counts;
    bool lastFailed = false;
    bool portClosed = false; // the port did not open (again): the series ends
    const auto began = Clock::now();
    for (int unit = 1; Options.Count == 0 || unit <= Options.Count; ++unit) {
        EndRun(Programmer);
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
            if (!platform::ReadAnswerLine(stdin))
                break; // the end of the input, or Ctrl+C
        }
        if (platform::Interrupted())
            break;
        View.BeginUnit();
        if (!OpenUnit(Programmer, View))
            break;
        if (Programmer.GetState() != stIdentify) {
            portClosed = true; // the view said why
            break;
        }
        TRunFigures before;
        if (Options.Wait && !WaitForUnit(Programmer, View, unit, before))
            break;
        View.Event({{"type", "unit"}, {"unit", unit}});
        const auto start = Clock::now();
        const TUnitEnd end = RunUnit(Programmer, View, Options, Options.Policy);
        TUnitReport report =
            MakeUnitReport(Programmer, Options.Image, Options.Port, unit, end.Outcome,
                           std::chrono::duration<double>(Clock::now() - start).count(), before);
        report.PortGiven = Options.PortGiven;
        if (Report) {
            std::string why;
            if (!Report->Append(report, why)) {
                View.Error(why); // a series whose report is incomplete ends here
                ++counts.Failed;
                break;
            }
        }
        nlohmann::json event = UnitReportJson(report);
        event["type"] = "result";
        View.Event(event);
        lastFailed = false;
        if (end.Outcome.Result == TUnitResult::Programmed) {
            ++counts.Programmed;
        } else if (IsSkipped(end.Outcome.Result)) {
            ++counts.Skipped;
        } else {
            ++counts.Failed;
            lastFailed = true;
        }
        View.Say(Format("Urządzenie nr %d: %s.", unit, ResultText(end.Outcome.Result)), true);
        if (end.Outcome.Result == TUnitResult::Stopped && platform::Interrupted())
            break;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    View.Say("Seria: " + CountsText(counts) + ", czas " + Duration(seconds) + ".", true);
    View.Event({{"type", "summary"},
                {"programmed", counts.Programmed},
                {"skipped", counts.Skipped},
                {"failed", counts.Failed},
                {"seconds", seconds}});
    if (portClosed)
        return ExitPortNotOpen;
    return counts.Failed == 0 ? ExitProgrammed : ExitFailed;
}

} // namespace cli
