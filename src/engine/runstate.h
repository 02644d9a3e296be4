// The state of one programming run without widgets: the state, the attempts at the
// current step, the record index, the failure text and the state a failure left. The
// main window and the command line hold one each.
#pragma once

#include "states.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

class TRunState {
public:
    // Every change goes through SetState, or MoveState.
    TState GetState() const;
    void SetState(TState Value);
    // SetState(To) only while the state is still From; false when another thread moved
    // it on first. The worker moves the state this way, so that an answer or the
    // operator's decision taken during its pass is not overwritten by the pass's step.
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

    // A failure closes the port (never under the state's lock: closing waits for the
    // port's event thread, which may be waiting for the lock).
    std::function<void()> OnFailure;
    // After every change: wakes the worker.
    std::function<void()> OnChange;

    std::atomic<uint8_t> State{stReset};
    std::atomic<int32_t> Attempts{0};
    std::atomic<int32_t> RecordIndex{0};
    std::atomic<uint8_t> FailedFrom{stReset}; // the state the last failure left
    // Written before State is stored (release), read after State is loaded (acquire).
    std::string ErrorText;

private:
    // Makes a change of State with its ErrorText and Attempts one step against
    // MoveState's test of the state. Never held while the port is closed or a window
    // is touched.
    std::mutex StateLock;
};
