// The state of one programming run without widgets: the state, the attempts at the
// current step, the record index, the failure text, the device's answer to identification
// and how the run ended (decided here, under the state's lock, once per run). The
// programmer holds one; who moves the state is in states.h. The data module's receive
// path reaches it through TRunReplies.
#pragma once

#include "outcome.h"
#include "runreplies.h"
#include "states.h"
#include "unitorder.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

class TRunState : public TRunReplies {
public:
    // ImageVersion: the image's version as a number, for the version check.
    explicit TRunState(int32_t ImageVersion = 0);

    TState GetState() const override;
    // To, whatever the state is now (the operator's buttons and the timer, which act on
    // the state they read on the only thread that moves these states).
    void SetState(TState Value);
    // To only while the state is still From; false when another thread moved it on
    // first. The worker and the receive path move the state this way, so that an answer
    // or the operator's decision taken meanwhile is not overwritten.
    bool MoveState(TState From, TState To) override;
    // Counts one send of the current state's command; fails the run once more than
    // Limit were counted. The second form fails only the state Counted, the one whose
    // command was sent (the worker's pass): if an answer moved the state on meanwhile,
    // the run goes on. While a unit is awaited nothing is counted.
    void CountAttempt(int32_t Limit);
    void CountAttempt(int32_t Limit, TState Counted);
    // The failure message after a failure in the state From; none for the states that
    // are already failed (the text shown stays).
    static const char *FailureText(uint8_t From);

    // ---- The receive path's identification replies (user-interface thread) ----------
    // A version reply: the device's version is kept, and identification moves on by the
    // version check. Ignored while the line is watched for silence, unless it is another
    // version than the last unit was left with (TUnitWait::Silence): the unit begins.
    void CheckVersion(const uint8_t *Reply, int32_t Count) override;
    // The loader answered the handshake: on to clearing, from identification or the
    // switch. Ignored while the line is watched for silence.
    void LoaderAnswered(const uint8_t *Reply, int32_t Count) override;

    // ---- A run's beginning and end ----------------------------------------------------
    // The port opened for a run: identification begins. Without a wait the run is under
    // way at once; with one it begins when a device answers (Silence: once the line was
    // silent and the wait became Device, or at once when a device answers another version
    // than the last run left on the line).
    void BeginRun(TUnitWait Wait = TUnitWait::None);
    // The version the unit of the last decided run answers now, as far as it is known:
    // the image's after it was programmed, its own after it was skipped (a policy, a No,
    // the wrong device); none after a failure or a stop, and before any run.
    std::optional<int32_t> VersionLeftOnLine() const;
    // Ends the run as Result (Cause: why a stopped run stopped) and moves to To (only from
    // From, when given); false when From no longer held. The outcome is decided only if
    // the run is under way and nothing decided it first: a success or failure decided
    // meanwhile stands. A failure (to stFailed) and the final command's answer (stFinish
    // to stDone) decide the outcome by themselves.
    bool EndRun(std::optional<TState> From, TState To, TRunResult Result,
                TStopCause Cause = TStopCause::None);
    // The worker's end of a run whose final command went unanswered up to its limit: a
    // success all the same (the end command's answer confirmed the memory).
    bool FinishUnconfirmed();
    // The outcome decided and not yet handed to the view; each outcome is taken once.
    std::optional<TRunOutcome> TakeOutcome();
    // When the run under way began; none when no run is under way (not begun, still
    // waiting for its unit, or its outcome decided).
    std::optional<std::chrono::steady_clock::time_point> RunBeganAt() const;
    // The run's number, one more at every BeginRun: the worker starts its per-run pacing
    // afresh when it changes.
    uint32_t RunNumber() const { return Runs.load(); }

    // The device's version from its last accepted version reply (b6 * 100 + b7 * 10 +
    // b8) and as the questions show it; kept from one run to the next. User-interface
    // thread, which alone writes them.
    int32_t DeviceVersion() const;
    std::string DeviceVersionText() const;
    // The device's version as it answered identification in this run; none when it did
    // not (yet).
    std::optional<std::string> VersionOfRun() const;

    // Every change runs these after the state is stored, outside the state's lock and
    // in this order: OnUnitBegun when a device answering ended a wait (the traffic of the
    // unit begins), OnFailure on a change to stFailed (the port closes: closing waits
    // for the port's event thread, which may be waiting for the lock), then OnChange
    // (the worker wakes).
    std::function<void()> OnUnitBegun;
    std::function<void()> OnFailure;
    std::function<void()> OnChange;

    const int32_t ImageVersion;
    // What the unit waits for (TUnitWait::None: nothing, or no unit was ordered).
    std::atomic<TUnitWait> Wait{TUnitWait::None};
    std::atomic<uint8_t> State{stReset};
    std::atomic<int32_t> Attempts{0};
    std::atomic<int32_t> RecordIndex{-1};     // the record being sent; -1 while none is
    std::atomic<uint8_t> FailedFrom{stReset}; // the state the last failure left
    // Written before State is stored (release), read after State is loaded (acquire).
    std::string ErrorText;

private:
    struct TEnd {
        TRunResult Result;
        TStopCause Cause;
        std::optional<bool> FinalConfirmed;
    };
    // The one way the state changes: from From when given (else from any state) to To,
    // with the failure's bookkeeping, the attempts cleared, the unit's beginning and the
    // run's outcome (End, or the one the move itself decides) in one step under
    // StateLock, the callbacks after it. False when From was given and no longer holds.
    bool Change(std::optional<TState> From, TState To, const TEnd *End = nullptr);
    // Decides the outcome of the run under way, left in the state Left. StateLock held.
    void DecideLocked(const TEnd &End, uint8_t Left);

    mutable std::mutex StateLock;
    // Guarded by StateLock.
    bool RunUnderWay = false; // begun, its outcome not yet decided
    std::chrono::steady_clock::time_point BeganAt;
    std::optional<TRunOutcome> Decided; // decided, not yet taken
    int32_t LastDeviceVersion = 0;
    std::string LastDeviceVersionText;
    std::optional<std::string> RunVersion;
    std::optional<int32_t> LeftOnLine; // VersionLeftOnLine
    std::atomic<uint32_t> Runs{0};
    // While a unit waits for silence: the version the last unit was left with, whose
    // answers the wait ignores (NoVersion: none known, every answer is ignored).
    // User-interface thread, as are the waits' changes.
    static constexpr int32_t NoVersion = -1;
    std::atomic<int32_t> SilenceUnless{NoVersion};
};
