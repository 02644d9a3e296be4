// The programmer: one object per port that owns what a programming run needs (the
// image's records, the run's state, the data module with its port, the worker) and leads
// runs to their end. A front end creates it from an accepted image and itself as the
// view, then either forwards the operator's Next, Stop and port choice (the windows) or
// orders units (the command line), drives the 300 ms Tick, draws what it is shown and
// receives one outcome per run (TRunView::RunEnded). Its insides are its own. Which call
// runs on which thread: docs/THREADS.md.
#pragma once

#include "UDataMod.h"
#include "accepted_image.h"
#include "runstate.h"
#include "runview.h"
#include "states.h"
#include "unitorder.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TMyThr;
namespace testsupport {
class TProgrammerProbe;
}

// What a progress display shows while records go out.
struct TRunProgress {
    bool SendingRecords = false; // from the first record to the end command
    int32_t Record = -1;         // the record being sent; -1 while none is
    uint32_t Records = 0;        // the image's records
    uint64_t BytesOut = 0;       // bytes sent in the run so far
    double Seconds = 0;          // since the run's first command
};

class TProgrammer {
public:
    // Starts the worker at once: its first pass resets View and the run waits at the
    // DIP switches. User-interface thread.
    TProgrammer(TFirmwareImage Image, TRunView &View);
    // Stops the worker, closing the port first (which ends a write the device never
    // takes), and waits for it while serving hand-overs; no view step runs afterwards.
    ~TProgrammer();
    TProgrammer(const TProgrammer &) = delete;
    TProgrammer &operator=(const TProgrammer &) = delete;

    // ---- The operator's buttons and the timer (user-interface thread) ------------------
    // Next: clears the attempts, then by the state: at the DIP switches the port choice
    // is shown, at the port step the chosen port opens and identification begins, after
    // a success a new run begins.
    void Next();
    // Stop: a run under way is stopped only after the operator's Yes when Confirm is
    // set; the port closes and a new run begins. False when the operator said No. A run
    // that ended while the question was open keeps its own outcome.
    bool Stop(bool Confirm);
    // The front end's timer, every 300 ms: asks the version questions (or applies the
    // unit's policy), goes on after an equal version, tells of a wrong device, shows a
    // failure, watches a unit's wait and stops a unit over its time limit. A question or
    // notice holds the tick until it is answered.
    void Tick();
    // The operator picked or typed Name in the port chooser: the port is named and tried
    // (opened and closed again at once; nothing is shown: the opening that counts is
    // Next's). A port open for a run is never closed by the trial. Whether it opened (or
    // was open): a station tries a port that went away this way until it is back.
    bool TryPort(const std::string &Name);

    // ---- A unit as one operation (user-interface thread) -------------------------------
    // Programs a unit as Order says: the port is opened (or kept, when it is open already
    // under that name), identification begins (after Order's wait), and the run goes on
    // by itself through Tick until its outcome reaches the view. Returns at once; false
    // when the port did not open (the view was told why) or a run is under way.
    bool ProgramUnit(const TUnitOrder &Order);

    // ---- What front ends read ------------------------------------------------------------
    TState GetState() const { return RunState.GetState(); }
    // The record being sent, -1 while none is (the progress bar).
    int32_t RecordIndex() const { return RunState.RecordIndex.load(); }
    TRunProgress Progress() const;
    // The device's version from its last accepted version reply (b6 * 100 + b7 * 10 +
    // b8) and as the questions show it; kept from one run to the next.
    int32_t DeviceVersion() const { return RunState.DeviceVersion(); }
    std::string DeviceVersionText() const { return RunState.DeviceVersionText(); }

    // The image, as accepted.
    const FirmwareInfo ImageInfo;
    const std::vector<TLDane> RecordList;
    // The image's version as the title and the questions show it (UTF-8), and as a
    // number for the version check.
    const std::string FirmwareVersionText;
    const int32_t ImageVersion;

private:
    friend class testsupport::TProgrammerProbe; // what only a test may look at

    // Opens Name for a run (Keep: an open port of that name stays open); the view is
    // told why when it does not open.
    bool OpenForRun(const std::string &Name, bool Keep);
    // Tells the view (and the log) why the port Name did not open.
    void ReportNoPort(const std::string &Name);
    // Identification begins on the open port, after Wait.
    void StartRun(TUnitWait Wait);
    void ClosePort();
    // The outcome decided and not yet handed over goes to the view, with its summary.
    void HandOutcome();
    // Stops the run (the port closes, a new run begins) for Cause.
    void StopRun(TStopCause Cause);
    // The timer at a version question: the operator or the unit's policy answers.
    void AnswerVersion(TState State);
    // The timer while a unit waits: the line watched for silence, the port opened again
    // when it failed, the view told when the unit began.
    void WatchUnit();
    // Whether the run under way has passed its unit's time limit.
    bool PastTimeLimit() const;

    TRunView &View;
    TRunState RunState;
    TDataMod DataMod;
    // User-interface thread: the unit ordered last (Next orders one with the operator's
    // answers and no limit), what the view was told of its wait, and the line's bytes as
    // last heard while watching for silence.
    TUnitOrder Order;
    TUnitWait WaitShown = TUnitWait::None;
    uint64_t HeardBytes = 0;
    std::chrono::steady_clock::time_point LastHeard;
    // The worker; it runs from the constructor to the destructor.
    std::unique_ptr<TMyThr> MyThr; // last: started once everything above exists
};
