// The run's state: its changes, the attempt count and the failure texts.
#include "runstate.h"

#include "texts.h"

TState TRunState::GetState() const {
    return static_cast<TState>(State.load(std::memory_order_acquire));
}

// Every failure names what failed: each step that counts attempts has its text.
const char *TRunState::FailureText(uint8_t From) {
    switch (From) {
    case stIdentify:
    case stAskOlder:
    case stSameVersion:
    case stAskNewer:
    case 8: // never assigned, but counted with identification
    case stSwitchToLoader:
        return texts::NoDevice;
    case stLoaderFound:
    case stErase1:
    case stErase1Done:
    case stErase2:
    case stEraseDone:
    case 16:
        return texts::EraseFailed;
    case stSendEnd:
    case stFinish:
        return texts::EndFailed;
    case stFailed:
    case stHalted:
        return nullptr; // already failed: the text shown stays
    default:
        // Programming, and the states in which nothing is counted and so nothing fails
        // but by a direct SetState.
        return texts::ProgramFailed;
    }
}

void TRunState::SetState(TState Value) {
    if (Value == stFailed && OnFailure)
        OnFailure();
    {
        std::lock_guard<std::mutex> hold(StateLock);
        if (Value == stFailed) {
            const uint8_t from = State.load(std::memory_order_acquire);
            FailedFrom = from;
            if (const char *text = FailureText(from))
                ErrorText = text;
        }
        State.store(Value, std::memory_order_release);
        Attempts = 0;
        if (OnChange)
            OnChange();
    }
}

bool TRunState::MoveState(TState From, TState To) {
    {
        std::lock_guard<std::mutex> hold(StateLock);
        if (State.load(std::memory_order_acquire) != From)
            return false;
        if (To == stFailed) {
            FailedFrom = From;
            if (const char *text = FailureText(From))
                ErrorText = text;
        }
        State.store(To, std::memory_order_release);
        Attempts = 0;
    }
    // Outside the lock: closing waits for the port's event thread, which may be waiting
    // for the user-interface thread, which may be waiting for the lock.
    if (To == stFailed && OnFailure)
        OnFailure();
    if (OnChange)
        OnChange();
    return true;
}

void TRunState::CountAttempt(int32_t Limit) {
    CountAttempt(Limit, GetState());
}

void TRunState::CountAttempt(int32_t Limit, TState Counted) {
    if (Attempts > Limit)
        MoveState(Counted, stFailed);
    ++Attempts;
}
