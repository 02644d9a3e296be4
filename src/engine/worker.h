// The worker thread MyThr, which drives a run: it reads the programming state once per
// pass and does that state's work (sends the state's command, paces repeats by the tick
// count, counts unanswered sends, moves on where no answer is needed). Window work is
// handed over to the user-interface thread and waited for. It is given what it works on:
// the run's state, the data module, the image's records and the view.
#pragma once

#include "firmware.h"
#include "repeatpacer.h"
#include "runstate.h"
#include "states.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class TDataMod;
class TRunView;

class TMyThr {
public:
    // Starts the thread at once, driving Run through Data with Records, showing its steps
    // on View.
    TMyThr(TRunState &Run, TDataMod &Data, const std::vector<TLDane> &Records, TRunView &View);
    // Waits until the loop has ended (serving hand-overs on the user-interface thread,
    // so that a pass blocked in one can finish); set StopFlag first.
    ~TMyThr();
    TMyThr(const TMyThr &) = delete;
    TMyThr &operator=(const TMyThr &) = delete;

    std::atomic<bool> StopFlag{false};
    bool Finished() const { return Ended; }
    // Ends the current pause between passes at once (any thread). Pacing by the tick
    // count is unaffected: an early pass sends a paced repeat no sooner.
    void Wake();

private:
    void Execute();
    int32_t RecordCount() const;
    // A pass that failed: the cause goes to the log.
    void LogPassFailure(const char *What);
    void Pass(TState State);
    // Moves the run from From to a step whose command is not yet sent.
    void Advance(TState From, TState To);
    // Pacing of the current paced state: due when nothing was sent yet, or Spacing
    // milliseconds of the tick count have passed since the last send.
    bool SendDue(uint32_t Spacing) const;
    void NoteSend();
    void ForgetSend();
    // Sends record Index and counts it.
    void SendRecord(int32_t Index);

    // Waits up to PassDelay milliseconds, less when woken or stopped; after a command
    // that nothing answers, the whole HoldAfterCommand first, wakes or not.
    void PauseBetweenPasses();
    // Waits until no byte has come from the device for a pass; each pass that heard a
    // byte counts an attempt of State, as a send would. False when the run left State
    // (failed at the limit, or moved by another thread) or the worker is stopping.
    bool WaitForQuietLine(TState State);
    // The run's end after the final command: the summary and, when the device never
    // answered the final command, what the operator is to do; success shown, then the
    // outcome handed to the view (unless the operator's Stop took it first).
    void ShowFinished();
    // A new run began (BeginRun): its pacing and counts start afresh.
    void StartRunAfresh();

    TRunState &Run;
    TDataMod &Data;
    const std::vector<TLDane> &Records;
    TRunView &View;
    uint32_t RunSeen = 0;        // the run number whose pacing this is
    uint32_t PassDelay = 20;     // longest pause at the top of each pass, milliseconds
    bool NextPassAtOnce = false; // the next pass runs without pausing first
    std::mutex WakeLock;
    std::condition_variable WakeSignal;
    bool WakeRequested = false;    // guarded by WakeLock
    uint32_t LastSend = 0;         // tick count of the current state's last paced send
    bool SentYet = false;          // whether LastSend holds a send of the current state
    uint32_t HoldAfterCommand = 0; // the next pause's least length, milliseconds
    int32_t FinishSends = 0;       // final commands sent in this run; 0: none yet
    int32_t RecordSends = 0;       // sends of the record being sent
    TRepeatPacer Pacer;            // when a record's repeat is due, by the run's answers
    std::atomic<bool> Ended{false};
    std::thread Thread; // last: started once the fields above exist
};
