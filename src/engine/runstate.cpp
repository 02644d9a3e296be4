// The run's state: its changes, the attempt count and the failure texts.
#include "runstate.h"

#include "texts.h"

TState TRunState::GetState() const {
    return static_cast<TState>(State.load(std::memory_order_acquire));
}

// Every failure names what failed, by the step it failed in. The states in which
// nothing is counted fail only by a direct change, and read as a programming failure.
const char *TRunState::FailureText(uint8_t From) {
    if (From == stFailed || From == stHalted)
        return nullptr; // already failed: the text shown stays
    switch (StepOf(From).value_or(TRunStep::Program)) {
    case TRunStep::Identify:
        return texts::NoDevice;
    case TRunStep::Erase:
        return texts::EraseFailed;
    case TRunStep::End:
        return texts::EndFailed;
    case TRunStep::Program:
        break;
    }
    return texts::ProgramFailed;
}

bool TRunState::Change(std::optional<TState> From, TState To) {
    {
        std::lock_guard<std::mutex> hold(StateLock);
        const uint8_t now = State.load(std::memory_order_acquire);
        if (From && now != *From)
            return false;
        if (To == stFailed) {
            FailedFrom = now;
            if (const char *text = FailureText(now))
                ErrorText = text;
        }
        State.store(To, std::memory_order_release);
        Attempts = 0;
    }
    if (To == stFailed && OnFailure)
        OnFailure();
    if (OnChange)
        OnChange();
    return true;
}

void TRunState::SetState(TState Value) {
    Change(std::nullopt, Value);
}

bool TRunState::MoveState(TState From, TState To) {
    return Change(From, To);
}

void TRunState::CountAttempt(int32_t Limit) {
    CountAttempt(Limit, GetState());
}

void TRunState::CountAttempt(int32_t Limit, TState Counted) {
    if (Attempts > Limit)
        MoveState(Counted, stFailed);
    ++Attempts;
}
