// One unit on the programmer, from its identification to its end, as the windows' timer
// leads a run: shared by tav100-cli's program and series. The version question is asked
// on the terminal (program) or answered by the series' policy.
#pragma once

#include "options.h"
#include "programmer.h"
#include "runreport.h"
#include "terminalview.h"
#include "unitreport.h"

#include <chrono>
#include <functional>
#include <optional>

namespace cli {

// Exit statuses.
constexpr int ExitProgrammed = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;
constexpr int ExitImageRefused = 3;
constexpr int ExitPortNotOpen = 4;
constexpr int ExitDeclined = 5;
// The units were programmed, but a record of them (the log, the report) or the output
// could not be kept.
constexpr int ExitNotKept = 6;

constexpr auto TickInterval = std::chrono::milliseconds(300); // the windows' timer
constexpr auto ResetLimit = std::chrono::seconds(10);

// How a unit ended: the single run's exit status and what the report says of it.
struct TUnitEnd {
    int Status = ExitFailed;
    TUnitOutcome Outcome;
};

// Waits, serving the worker's and the port's hand-overs, until Done, an interrupt or the
// limit.
bool ServeUntil(const std::function<bool()> &Done, std::chrono::milliseconds Limit);

// Brings the programmer to the port step's end: waits for the worker's reset, then Next
// twice (the switches set, the port named); the run is in identification when the port
// opened. False when interrupted first (the operator is told).
bool OpenUnit(TProgrammer &Programmer, TTerminalView &View);

// Leads the unit in identification to its end, within the options' time limit. Policy:
// none asks the version question (the view), else the series answers it once for all.
TUnitEnd RunUnit(TProgrammer &Programmer, TTerminalView &View, const TOptions &Options,
                 std::optional<TPolicy> Policy);

} // namespace cli
