// The unit's loop: the timer's ticks, the progress and the interrupt.
#include "unitrun.h"

#include "handover.h"
#include "interrupt.h"

namespace cli {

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
        if (platform::Interrupted()) {
            // Ctrl+C: Stop answered Yes. A run that ended first keeps its outcome; a unit
            // still awaited never began.
            Programmer.Stop(false);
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
