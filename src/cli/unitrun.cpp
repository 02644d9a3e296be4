// The unit's loop: the timer's ticks, the progress, the version rule of a series, the
// interrupt and the time limit.
#include "unitrun.h"

#include "handover.h"
#include "interrupt.h"
#include "runsummary.h"

#include <nlohmann/json.hpp>

namespace cli {

namespace {

// The version rule's answer, told to the operator and on the --json stream.
void TellAnswer(TProgrammer &Programmer, TTerminalView &View, TPolicy Policy, TUnitAction Action) {
    const std::string by = std::string("--policy ") + PolicyKey(Policy);
    const bool yes = Action == TUnitAction::Program;
    View.Event({{"type", "answer"},
                {"question", "version"},
                {"device_version", Programmer.DeviceVersionText},
                {"image_version", Programmer.FirmwareVersionText},
                {"answer", yes ? "yes" : "no"},
                {"by", by}});
    if (Action == TUnitAction::SkipSame)
        View.Say("Pominięto: urządzenie ma już wersję " + Programmer.DeviceVersionText +
                     " obrazu (" + by + ").",
                 true);
    else if (Action == TUnitAction::SkipNewer)
        View.Say("Pominięto: urządzenie ma nowszą wersję (" + Programmer.DeviceVersionText +
                     ") niż obraz (" + Programmer.FirmwareVersionText + ") (" + by + ").",
                 true);
}

} // namespace

bool ServeUntil(const std::function<bool()> &Done, std::chrono::milliseconds Limit) {
    const auto until = std::chrono::steady_clock::now() + Limit;
    platform::WaitServingHandovers([&] {
        return Done() || platform::Interrupted() || std::chrono::steady_clock::now() >= until;
    });
    return Done();
}

bool OpenUnit(TProgrammer &Programmer, TTerminalView &View) {
    // The worker resets the run and waits at the DIP switches; on a command line the
    // operator has set them already, and the port is the one the options name.
    ServeUntil([&] { return Programmer.GetState() == stDipSwitch; }, ResetLimit);
    if (platform::Interrupted()) {
        View.Error("Przerwano programowanie."); // before the port opened
        return false;
    }
    Programmer.Next();
    Programmer.Next();
    return true;
}

TUnitEnd RunUnit(TProgrammer &Programmer, TTerminalView &View, const TOptions &Options,
                 std::optional<TPolicy> Policy) {
    const auto deadline = std::chrono::steady_clock::now() + Options.RunLimit;
    while (true) {
        ServeUntil([&] { return View.Outcome != TOutcome::Running; }, TickInterval);
        if (platform::Interrupted()) {
            const TState state = Programmer.GetState();
            Programmer.Stop(false); // Ctrl+C: Stop answered Yes
            View.Error("Przerwano programowanie.");
            return {ExitFailed, {TUnitResult::Stopped, StepOf(state), Programmer.RecordIndex()}};
        }
        // The receive path runs on this thread only while hand-overs are served: the
        // version state read here is the one the tick would act on.
        TState state = Programmer.GetState();
        const std::optional<TUnitAction> action =
            Policy ? UnitActionFor(*Policy, state) : std::nullopt;
        if (action && *action != TUnitAction::WrongDevice) {
            TellAnswer(Programmer, View, *Policy, *action);
            if (*action == TUnitAction::Program) {
                Programmer.MoveState(state, stSwitchToLoader);
                continue;
            }
            // Skipped as a No to the question is: the port stays open for the next unit.
            Programmer.LogRunSummary(TRunEnd::Stopped, state);
            Programmer.MoveState(state, stReset);
            return {ExitDeclined,
                    {*action == TUnitAction::SkipSame ? TUnitResult::SkippedSame
                                                      : TUnitResult::SkippedNewer,
                     std::nullopt, -1}};
        }
        Programmer.Tick();
        state = Programmer.GetState();
        if (IsSendingRecords(state)) {
            const TRunFigures traffic = Programmer.Traffic();
            View.ShowProgress(Programmer.RecordIndex(), static_cast<int32_t>(traffic.Records),
                              traffic.BytesOut, traffic.Seconds);
        }
        switch (View.Outcome.load()) {
        case TOutcome::Programmed:
            return {ExitProgrammed, {TUnitResult::Programmed, std::nullopt, -1}};
        case TOutcome::Failed: {
            if (View.WrongDevice)
                return {ExitFailed, {TUnitResult::WrongDevice, std::nullopt, -1}};
            const auto from = static_cast<TState>(Programmer.RunState.FailedFrom.load());
            return {ExitFailed, {TUnitResult::Failed, StepOf(from), Programmer.RecordIndex()}};
        }
        case TOutcome::Declined:
            return {ExitDeclined, {TUnitResult::Stopped, TRunStep::Identify, -1}};
        case TOutcome::Running:
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            Programmer.Stop(false); // the summary names the step
            const std::optional<TRunStep> step = StepOf(state);
            View.Error("Przekroczono czas programowania (" +
                       std::to_string(Options.RunLimit.count()) + " s) na etapie " +
                       RunStepName(step.value_or(TRunStep::Identify)) + ".");
            return {ExitFailed, {TUnitResult::Stopped, step, Programmer.RecordIndex()}};
        }
    }
}

} // namespace cli
