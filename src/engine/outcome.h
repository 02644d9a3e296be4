// How a run ended, decided once by the engine (under the run state's lock) and handed to
// the view once: the one value from which every front end makes its report line, its
// JSON result, its counts and its exit status, and from which the summary line is made.
#pragma once

#include "runsummary.h"
#include "serial_port.h"
#include "states.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

// How a run ended, as the report names it.
enum class TRunResult : uint8_t {
    Programmed,   // every record written, the end command answered
    SkippedSame,  // a policy skipped a device that has the image's version
    SkippedNewer, // a device newer than the image, not programmed (a policy, or a No)
    WrongDevice,  // a device this program does not serve
    Failed,       // a command stayed unanswered too often
    Stopped,      // the operator, a No to the newer image, or the unit's time limit
};
// Whether nothing was attempted on the device (the counts call it skipped).
bool IsSkipped(TRunResult Result);
// Whether the device was attempted and not programmed (the counts call it failed).
bool IsFailure(TRunResult Result);

// Why a stopped run was stopped, where that matters to a front end.
enum class TStopCause : uint8_t {
    None,
    Operator,  // Stop (the windows' button, the command line's Ctrl+C)
    Declined,  // the operator answered No to the version question
    TimeLimit, // the unit took longer than its limit
};

// The serial line's first failure in a run: the serial seam's kind of error and the
// system's message; Kind None when every transfer went through.
struct TLineFailure {
    platform::PortErrorKind Kind = platform::PortErrorKind::None;
    std::string Message;
};

struct TRunOutcome {
    TRunResult Result = TRunResult::Failed;
    // Where a failed or stopped run ended; none for the others.
    std::optional<TRunStep> Step;
    int32_t Record = -1; // 0-based record being sent then (programming step), else -1
    // The device's version as it answered in this run; none when it did not.
    std::optional<std::string> DeviceVersion;
    // Whether the device answered the final command; none when the run never sent it.
    std::optional<bool> FinalConfirmed;
    TStopCause StoppedBy = TStopCause::None;
    std::chrono::steady_clock::time_point EndedAt; // when it was decided

    // Completed when it is handed over (TDataMod::CompleteOutcome): the port by the name
    // opened, what the line did, and the traffic and time of the run up to EndedAt.
    std::string Port;
    TLineFailure Line;
    TRunTraffic Traffic;
};

// The summary line ("Podsumowanie: ...") of the run that ended as Outcome.
std::string RunSummaryLine(const TRunOutcome &Outcome);
