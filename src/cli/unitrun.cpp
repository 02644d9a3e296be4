// The unit's loop: the timer's ticks, the progress and the interrupt.
#include "unitrun.h"

#include "handover.h"
#include "interrupt.h"

namespace cli {

namespace {

// How long a stopped unit's outcome may take to arrive: the worker hands the success over
// within one pass; only a program gone wrong waits this long.
constexpr auto OutcomeHandOverLimit = std::chrono::seconds(10);

} // namespace

bool ServeUntil(const std::function<bool()> &Done, std::chrono::milliseconds Limit) {
    const auto until = std::chrono::steady_clock::now() + Limit;
    platform::WaitServingHandovers([&] {
        return Done() || platform::Interrupted() || std::chrono::steady_clock::now() >= until;
    });
    return Done();
}

TUnitOrder UnitOrder(const TOptions &Options, std::optional<TPolicy> Policy, TUnitWait Wait) {
    TUnitOrder order;
    order.Port = Options.Port;
    order.Policy = Policy;
    order.TimeLimit = Options.RunLimit;
    order.Wait = Wait;
    return order;
}

std::optional<TRunOutcome> LeadUnit(TProgrammer &Programmer, TTerminalView &View) {
    const auto over = [&] { return View.Ended() || View.PortLost(); };
    while (!over()) {
        ServeUntil(over, TickInterval);
        if (over())
            break;
        // Ctrl+C: Stop answered Yes. A hang-up stops only a unit still awaited: no unit
        // starts after it.
        if (platform::Interrupted() || (platform::HungUp() && !View.UnitBegun())) {
            const bool begun = View.UnitBegun();
            Programmer.Stop(false);
            // A unit that began has its outcome now: the stop's, or the one decided
            // before it (the final answer in the same instant), which the worker may
            // still be handing over. A unit still awaited never began.
            if (begun) {
                const auto until = std::chrono::steady_clock::now() + OutcomeHandOverLimit;
                platform::WaitServingHandovers(
                    [&] { return View.Ended() || std::chrono::steady_clock::now() >= until; });
            }
            break;
        }
        Programmer.Tick();
        const TRunProgress progress = Programmer.Progress();
        if (progress.SendingRecords)
            View.ShowProgress(progress.Record, static_cast<int32_t>(progress.Records),
                              progress.BytesOut, progress.Seconds);
    }
    return View.Ended();
}

void StampUnitReport(TUnitReport &Report, const TOptions &Options) {
    const auto given = [](const std::string &Text) {
        return Text.empty() ? std::nullopt : std::optional(Text);
    };
    Report.Operator = given(Options.Operator);
    Report.Lot = given(Options.Lot);
}

int ExitStatus(const TRunOutcome &Outcome) {
    // A run whose final answer came is programmed, whenever Ctrl+C came.
    if (Outcome.Result == TRunResult::Programmed)
        return ExitProgrammed;
    // A No (or a policy's) leaves the device as it was; a No that Ctrl+C gave is a stop.
    const bool answeredNo = Outcome.Result == TRunResult::SkippedSame ||
                            Outcome.Result == TRunResult::SkippedNewer ||
                            Outcome.StoppedBy == TStopCause::Declined;
    return answeredNo && !platform::Interrupted() ? ExitDeclined : ExitFailed;
}

} // namespace cli
