// The state of one programming run without widgets: the state, the attempts at the
// current step, the record index, the failure text and the state a failure left. The
// programmer (TProgrammer) holds one; who moves the state is in states.h.
#pragma once

#include "states.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

class TRunState {
public:
    TState GetState() const;
    // To, whatever the state is now (the operator's buttons and the timer, which act on
    // the state they read on the only thread that moves these states).
    void SetState(TState Value);
    // To only while the state is still From; false when another thread moved it on
    // first. The worker and the receive path move the state this way, so that an answer
    // or the operator's decision taken meanwhile is not overwritten.
    bool MoveState(TState From, TState To);
    // Counts one send of the current state's command; fails the run once more than
    // Limit were counted. The second form fails only the state Counted, the one whose
    // command was sent (the worker's pass): if an answer moved the state on meanwhile,
    // the run goes on.
    void CountAttempt(int32_t Limit);
    void CountAttempt(int32_t Limit, TState Counted);
    // The failure message after a failure in the state From; none for the states that
    // are already failed (the text shown stays).
    static const char *FailureText(uint8_t From);

    // Every change runs these after the state is stored, outside the state's lock and
    // in this order: OnFailure on a change to stFailed (the port closes: closing waits
    // for the port's event thread, which may be waiting for the lock), then OnChange
    // (the worker wakes).
    std::function<void()> OnFailure;
    std::function<void()> OnChange;

    std::atomic<uint8_t> State{stReset};
    std::atomic<int32_t> Attempts{0};
    std::atomic<int32_t> RecordIndex{-1};     // the record being sent; -1 while none is
    std::atomic<uint8_t> FailedFrom{stReset}; // the state the last failure left
    // Written before State is stored (release), read after State is loaded (acquire).
    std::string ErrorText;

private:
    // The one way the state changes: from From when given (else from any state) to To,
    // with the failure's bookkeeping and the attempts cleared in one step under
    // StateLock, the callbacks after it. False when From was given and no longer holds.
    bool Change(std::optional<TState> From, TState To);

    std::mutex StateLock;
};
