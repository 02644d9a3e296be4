// One programmer's engine: the run's state, the data module it speaks through, the worker
// that drives it, and the steps its front end triggers (the timer's tick, opening the
// port, Stop). The main window and the command line each hold one and implement its view.
#pragma once

#include "runstate.h"
#include "runsummary.h"
#include "runview.h"
#include "states.h"

#include <atomic>
#include <cstdint>
#include <string>

class TDataMod;
class TMyThr;

// What the receive path needs of the programming run.
class TRunControl {
public:
    virtual ~TRunControl() = default;
    virtual TState GetState() = 0;
    virtual void SetState(TState Value) = 0;
    // SetState(To) only while the state is still From: the receive path acts on the
    // state it read, and must not undo a failure that the worker set meanwhile.
    virtual bool MoveState(TState From, TState To) {
        if (GetState() != From)
            return false;
        SetState(To);
        return true;
    }
    // A version reply, the whole frame from its first FF (Count bytes, at least 9).
    virtual void CheckVersion(const uint8_t *Reply, int32_t Count) = 0;
    // The loader's handshake answer, from the awaited bytes on (not read).
    virtual void LoaderAnswered(const uint8_t *Reply, int32_t Count) = 0;
};

// The device's version number from the last accepted version reply (b6 * 100 + b7 * 10
// + b8); kept from one run to the next. User-interface thread only.
extern int32_t DeviceVersion;

class TEngine : public TRunControl {
public:
    explicit TEngine(TRunView &View);
    TEngine(const TEngine &) = delete;
    TEngine &operator=(const TEngine &) = delete;

    TRunView &View;
    TRunState RunState;
    // Set by the front end once they exist. The worker may start before the data module
    // does: it reaches Data only in the states after the port opened, which Next enters
    // once the front end has set it. A failure closes Data's port; a change of state
    // made on the user-interface thread wakes Worker (which clears it when it ends).
    std::atomic<TDataMod *> Data{nullptr};
    std::atomic<TMyThr *> Worker{nullptr};

    // The image's version as the questions show it, and as a number.
    std::string FirmwareVersionText;
    int32_t ImageVersion = 0;
    // The device's version as the questions show it (from its last version reply).
    std::string DeviceVersionText;

    // The run's state, for the receive path and the front end.
    TState GetState() override;
    void SetState(TState Value) override;
    bool MoveState(TState From, TState To) override;
    void CheckVersion(const uint8_t *Reply, int32_t Count) override;
    void LoaderAnswered(const uint8_t *Reply, int32_t Count) override;

    // The front end's timer (every 300 ms, user-interface thread): asks the version
    // questions, goes on after an equal version, tells of a wrong device and shows a
    // failure. A question or notice holds the tick until it is answered.
    void Tick();
    // Next at the port step: opens the port Name and begins identification; false, with
    // the system's reason and a hint in the log and in OpenFailure, when it does not open.
    bool OpenPort(const std::string &Name);
    std::string OpenFailure;
    // Stop: a run in progress is stopped only after the operator's Yes when Confirm is
    // set; the port closes and a new run begins. False when the operator said No.
    bool Stop(bool Confirm);
    // Writes the run's summary line to the log: how it ended, and the step it was in
    // (At: the state left for stFailed, or the state it was stopped in). Any thread.
    void LogRunSummary(TRunEnd End, TState At);

private:
    void ClosePort();
};
