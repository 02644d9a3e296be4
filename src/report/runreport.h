// A run's report line from the programmer that ran it: the image it holds, the device's
// version, the traffic, with the station and the time. The command line's units and the
// windows' runs are reported through it alike.
#pragma once

#include "programmer.h"
#include "unitreport.h"

#include <optional>
#include <string>

// How a run ended, as the front end saw it.
struct TUnitOutcome {
    TUnitResult Result = TUnitResult::Failed;
    std::optional<TRunStep> Step; // where a failed or stopped run ended
    int32_t Record = -1;          // 0-based record then, -1 when none
};

// The report of the run that just ended on Programmer: Unit (1 for the first), the image
// as ImagePath names it (empty: built-in), Seconds from its start, the traffic less
// Before (what crossed the line before the unit began: a series' waits).
TUnitReport MakeUnitReport(const TProgrammer &Programmer, const std::string &ImagePath,
                           const std::string &Port, int32_t Unit, const TUnitOutcome &Outcome,
                           double Seconds, const TRunFigures &Before = {});
