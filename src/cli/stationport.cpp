// One port of a station: its units, their attempts and what the port does between them.
#include "stationport.h"

#include "format.h"
#include "runreport.h"
#include "unitrun.h"

#include <nlohmann/json.hpp>

namespace cli {

TCounts &TCounts::operator+=(const TCounts &Other) {
    Programmed += Other.Programmed;
    Skipped += Other.Skipped;
    Failed += Other.Failed;
    return *this;
}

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

TStationPort::TStationPort(const TOptions &O, const TPortOption &P, std::string Description,
                           TFirmwareImage Image, const TImageFacts &F, TTerminalOutput &Output,
                           TPortShow Show)
    : Options(O), Port(P), Adapter(std::move(Description)), Facts(F),
      PortView(std::make_unique<TTerminalView>(O, Output, P.Port, Show)),
      Programmer(std::make_unique<TProgrammer>(std::move(Image), *PortView)) {}

// The programmer goes first: it waits for its worker, which may still hand a step to the
// view.
TStationPort::~TStationPort() {
    Programmer.reset();
}

void TStationPort::GoAbsent() {
    Now = TPortPhase::Absent;
    PortView->Error(
        Format("Czekam, aż port wróci; urządzenie nr %d zacznie się wtedy.", UnitNumber));
    PortView->Event({{"type", "port"}, {"state", "absent"}, {"unit", UnitNumber}});
}

void TStationPort::TakeOutOfService(const std::string &Why) {
    Now = TPortPhase::OutOfService;
    PortView->Error("Port wyłączony z pracy: " + Why + ".");
    PortView->Event({{"type", "port"}, {"state", "out-of-service"}, {"unit", UnitNumber}});
}

bool TStationPort::Order(TUnitWait Wait) {
    Awaited = Wait;
    PortView->BeginUnit(UnitNumber);
    TUnitOrder order = UnitOrder(Options, Options.Policy, Wait);
    order.Port = Port.Port;
    if (!Programmer->ProgramUnit(order))
        return false; // the view said why
    EverOpened = true;
    Now = TPortPhase::Running;
    return true;
}

void TStationPort::Begin(TUnitWait Wait, std::optional<std::string> Id) {
    UnitId = std::move(Id);
    AttemptNumber = 1;
    if (Order(Wait))
        return;
    if (!EverOpened) {
        // A port that never opened is no port of this station: the others go on.
        TakeOutOfService("nie otworzył się");
        return;
    }
    GoAbsent();
}

void TStationPort::Tick() {
    switch (Now) {
    case TPortPhase::Running: {
        Programmer->Tick();
        const TRunProgress progress = Programmer->Progress();
        if (progress.SendingRecords)
            PortView->ShowProgress(progress.Record, static_cast<int32_t>(progress.Records),
                                   progress.BytesOut, progress.Seconds);
        break;
    }
    case TPortPhase::Absent:
        // The adapter is back when its port opens: the unit it waited for is ordered.
        if (Programmer->TryPort(Port.Port)) {
            PortView->Say("Port jest znów dostępny.", true);
            PortView->Event({{"type", "port"}, {"state", "back"}, {"unit", UnitNumber}});
            (void)Order(Awaited); // a port gone again at once is tried again
        }
        break;
    default:
        break;
    }
}

void TStationPort::Stop() {
    if (Now == TPortPhase::Absent) {
        Now = TPortPhase::Idle;
        return;
    }
    if (Now != TPortPhase::Running)
        return;
    const bool begun = PortView->UnitBegun();
    Programmer->Stop(false);
    // A unit under way has its outcome decided now: the stop's, or the one decided just
    // before it, which the worker may still be handing over. A unit still awaited never
    // began.
    if (!begun && !PortView->Ended())
        Now = TPortPhase::Idle;
}

std::optional<TUnitReport> TStationPort::TakeEnded() {
    if (Now != TPortPhase::Running)
        return std::nullopt;
    const std::optional<TRunOutcome> &outcome = PortView->Ended();
    if (!outcome) {
        if (PortView->PortLost()) {
            // The wait for the unit ended with its port: no unit began.
            GoAbsent();
        }
        return std::nullopt;
    }
    Ended = outcome;
    Now = TPortPhase::Idle;
    TUnitReport report = MakeUnitReport(*outcome, Facts, UnitNumber);
    report.PortGiven = Port.Given;
    report.UnitId = UnitId;
    StampUnitReport(report, Options);
    report.Attempt = AttemptNumber;
    return report;
}

void TStationPort::Continue(bool TakeUnits) {
    if (!Ended)
        return;
    const TRunResult result = Ended->Result;
    // A unit that failed, or outran its time limit, is still on its port: it is tried
    // again before the port waits for it to be pulled. One the operator stopped is not.
    const bool failed = result == TRunResult::Failed || (result == TRunResult::Stopped &&
                                                         Ended->StoppedBy == TStopCause::TimeLimit);
    Ended.reset();
    if (failed && AttemptNumber <= Options.Retry && TakeUnits) {
        ++AttemptNumber;
        PortView->Say(Format("Urządzenie nr %d: próba %d z %d.", UnitNumber, AttemptNumber,
                             Options.Retry + 1),
                      true);
        if (!Order(TUnitWait::None)) {
            GoAbsent();
        }
        return;
    }
    // The unit counts by its last attempt.
    Last = result;
    if (result == TRunResult::Programmed)
        ++Counted.Programmed;
    else if (IsSkipped(result))
        ++Counted.Skipped;
    else
        ++Counted.Failed;
    FailedInRow = LastFailed() ? FailedInRow + 1 : 0;
    ++UnitNumber;
    AttemptNumber = 1;
    UnitId.reset();
    if (Options.Count > 0 && UnitNumber > Options.Count) {
        Now = TPortPhase::Done;
        return;
    }
    if (FailedInRow >= Options.PortFailLimit) {
        TakeOutOfService(
            Format("kolejne urządzenia (%d z rzędu) nie zostały zaprogramowane", FailedInRow));
        return;
    }
    if (TakeUnits && Options.Wait)
        Begin(TUnitWait::Silence);
    else
        Now = TPortPhase::Idle;
}

} // namespace cli
