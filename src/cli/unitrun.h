// One unit on the programmer, ordered and led to its outcome: shared by tav100-cli's
// program and series. The engine runs the unit; this drives its 300 ms timer, shows the
// progress and turns Ctrl+C into Stop.
#pragma once

#include "options.h"
#include "programmer.h"
#include "terminalview.h"
#include "unitorder.h"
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

// Waits, serving the worker's and the port's hand-overs, until Done, an interrupt or the
// limit.
bool ServeUntil(const std::function<bool()> &Done, std::chrono::milliseconds Limit);

// The unit the options order on their port: Policy answers the version question (none:
// the operator is asked), Wait says what the unit waits for first.
TUnitOrder UnitOrder(const TOptions &Options, std::optional<TPolicy> Policy, TUnitWait Wait);

// Leads the unit ordered on Programmer to its end; its outcome, or none when the unit
// never began (Ctrl+C or a hang-up during its wait, or the port did not open again:
// View.PortLost()). A hang-up lets a unit under way run to its own end.
std::optional<TRunOutcome> LeadUnit(TProgrammer &Programmer, TTerminalView &View);

// Stamps Report with what the options say of every unit: the operator and the lot (none
// when not given).
void StampUnitReport(TUnitReport &Report, const TOptions &Options);

// The exit status of a single run that ended as Outcome.
int ExitStatus(const TRunOutcome &Outcome);

} // namespace cli
