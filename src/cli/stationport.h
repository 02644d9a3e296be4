// One port of a station (tav100-cli series): its programmer and view, its units one after
// another (each numbered on its own, retried when it failed), the counts, and what the
// port is doing. The station's loop drives every port from the main thread.
#pragma once

#include "options.h"
#include "programmer.h"
#include "terminalview.h"
#include "unitreport.h"

#include <memory>
#include <optional>
#include <string>

namespace cli {

struct TCounts {
    int Programmed = 0, Skipped = 0, Failed = 0;
    TCounts &operator+=(const TCounts &Other);
};
// "zaprogramowane: 1, pominięte: 0, nieudane: 2"
std::string CountsText(const TCounts &Counts);
// A unit's result as a series tells it: "zaprogramowane", "nieudane", ...
const char *ResultText(TRunResult Result);

enum class TPortPhase {
    Idle,         // between units: the next one waits for the operator's Enter
    Running,      // a unit is ordered: awaited, or under way
    Absent,       // the port went away (an adapter pulled out): tried until it opens again
    Done,         // --count units done
    OutOfService, // never opened, or too many units failed in a row
};

class TStationPort {
public:
    // Port: the name to open and what --port said; Description: the adapter as the port
    // list describes it (may be empty). Image: the station's image, accepted.
    TStationPort(const TOptions &Options, const TPortOption &Port, std::string Description,
                 TFirmwareImage Image, const TImageFacts &Facts, TTerminalOutput &Output,
                 TPortShow Show);
    ~TStationPort();
    TStationPort(const TStationPort &) = delete;
    TStationPort &operator=(const TStationPort &) = delete;

    // Orders the next unit (UnitId: as typed or scanned) after Wait. A port that never
    // opened is taken out of service; one that opened before is tried again until it
    // comes back, and then the unit is ordered.
    void Begin(TUnitWait Wait, std::optional<std::string> UnitId = std::nullopt);
    // The station's timer (every TickInterval): the programmer's tick and the progress
    // shown; an absent port tried.
    void Tick();
    // Ctrl+C: the unit under way is stopped (its outcome still comes); one still awaited
    // ends at once, reporting nothing.
    void Stop();
    // The report of the attempt that ended since the last call, once its outcome came
    // (Running); none otherwise. A unit's wait that ended because the port went away
    // makes the port absent and reports nothing: no unit began.
    std::optional<TUnitReport> TakeEnded();
    // After the attempt's line was written: a failed unit is tried again (--retry) while
    // Retry allows; else the unit counts by this attempt and the port goes on to its next
    // unit (--wait: ordered at once when TakeUnits; without it: Idle, for the Enter), is
    // done after --count units, or out of service after --port-fail-limit failures in a
    // row.
    void Continue(bool TakeUnits);

    TPortPhase Phase() const { return Now; }
    // The port takes more units (not done, not out of service).
    bool TakesUnits() const { return Now != TPortPhase::Done && Now != TPortPhase::OutOfService; }
    // The port did not open for its first unit: it is out of service.
    bool NeverOpened() const { return Now == TPortPhase::OutOfService && !EverOpened; }
    const std::string &Name() const { return Port.Port; }
    const std::string &Description() const { return Adapter; }
    int Unit() const { return UnitNumber; }
    int Attempt() const { return AttemptNumber; }
    const TCounts &Counts() const { return Counted; }
    // The last unit's result, once one ended.
    const std::optional<TRunResult> &LastResult() const { return Last; }
    bool LastFailed() const { return Last && IsFailure(*Last); }
    TTerminalView &View() { return *PortView; }
    const TTerminalView &View() const { return *PortView; }

private:
    // Orders the unit on the open port; false when it did not open (the view said why).
    bool Order(TUnitWait Wait);
    // The port went away: tried at each tick until it opens again (told, and a "port"
    // event).
    void GoAbsent();
    // The port takes no more units, for Why (told, and a "port" event).
    void TakeOutOfService(const std::string &Why);

    const TOptions &Options;
    const TPortOption Port;
    const std::string Adapter;
    const TImageFacts &Facts;
    std::unique_ptr<TTerminalView> PortView;
    std::unique_ptr<TProgrammer> Programmer;
    TPortPhase Now = TPortPhase::Idle;
    bool EverOpened = false;
    int UnitNumber = 1;
    int AttemptNumber = 1;
    std::optional<std::string> UnitId;
    TUnitWait Awaited = TUnitWait::None; // what the unit ordered (or to order) waits for
    std::optional<TRunOutcome> Ended;    // the attempt that ended, until Continue
    std::optional<TRunResult> Last;
    int FailedInRow = 0;
    TCounts Counted;
};

} // namespace cli
