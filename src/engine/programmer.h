// The programmer: one object per front end that owns what a programming run needs (the
// image's records, the run's state, the data module with its port, the worker) and moves
// the run where the operator decides. A front end creates it from an accepted image and
// itself as the view, forwards Next, Stop and its 300 ms timer, draws what it is shown,
// and destroys it. Which call runs on which thread: docs/THREADS.md.
#pragma once

#include "UDataMod.h"
#include "accepted_image.h"
#include "runcontrol.h"
#include "runstate.h"
#include "runsummary.h"
#include "runview.h"
#include "states.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TMyThr;

class TProgrammer : public TRunControl {
public:
    // Starts the worker at once: its first pass resets View and the run waits at the
    // DIP switches. User-interface thread.
    TProgrammer(TFirmwareImage Image, TRunView &View);
    // Stops the worker, closing the port first (which ends a write the device never
    // takes), and waits for it while serving hand-overs; no view step runs afterwards.
    ~TProgrammer() override;
    TProgrammer(const TProgrammer &) = delete;
    TProgrammer &operator=(const TProgrammer &) = delete;

    // ---- Who moves the run (user-interface thread) ----------------------------------
    // Next: clears the attempts, then by the state: at the DIP switches the port choice
    // is shown, at the port step the chosen port opens and identification begins, after
    // a success a new run begins.
    void Next();
    // Stop: a run under way is stopped only after the operator's Yes when Confirm is
    // set; the port closes and a new run begins. False when the operator said No.
    bool Stop(bool Confirm);
    // The front end's timer, every 300 ms: asks the version questions, goes on after an
    // equal version, tells of a wrong device and shows a failure. A question or notice
    // holds the tick until it is answered.
    void Tick();
    // The operator picked or typed Name in the port chooser: the port is named and tried
    // (opened and closed again at once; nothing is shown: the opening that counts is
    // Next's). A port open for a run is never closed by the trial.
    void TryPort(const std::string &Name);

    // ---- The receive path's entry points (user-interface thread) --------------------
    TState GetState() override;
    void SetState(TState Value) override;
    bool MoveState(TState From, TState To) override;
    void CheckVersion(const uint8_t *Reply, int32_t Count) override;
    void LoaderAnswered(const uint8_t *Reply, int32_t Count) override;

    // ---- What front ends read ---------------------------------------------------------
    // The record being sent, -1 while none is (the progress bar).
    int32_t RecordIndex() const { return RunState.RecordIndex.load(); }
    // The run's traffic so far: what crossed the line, the records sent and repeated.
    TRunFigures Traffic() const;
    // Writes the run's summary line to the log: how it ended, and the step it was in
    // (At: the state left for stFailed, or the state it was stopped in). Any thread.
    void LogRunSummary(TRunEnd End, TState At);

    // The image, as accepted.
    const FirmwareInfo ImageInfo;
    const std::vector<TLDane> RecordList;
    // The image's version as the title and the questions show it (UTF-8), and as a
    // number for the version check.
    const std::string FirmwareVersionText;
    const int32_t ImageVersion;
    // The device's version from its last accepted version reply (b6 * 100 + b7 * 10 +
    // b8) and as the questions show it; kept from one run to the next.
    int32_t DeviceVersion = 0;
    std::string DeviceVersionText;

    // The device's version as shown when it answered identification since the port last
    // opened for a run (Next at the port step); none when it did not (yet).
    std::optional<std::string> DeviceVersionOfRun() const;

    // A series keeps its port open from one unit to the next: Next at the port step
    // opens it only when it is closed (after a failure) or another port was chosen.
    bool KeepPortOpen = false;
    // While set, identification's answers move the run nowhere: a series that waits for
    // a unit to be unplugged sends identification and watches the line, and a unit still
    // attached is never taken as the next one.
    bool Watching = false;

    TRunView &View;
    TRunState RunState;
    TDataMod DataMod;
    // The worker; it runs from the constructor to the destructor. (A test that moves the
    // state by hand stops it first with its StopFlag.)
    std::unique_ptr<TMyThr> MyThr; // last: started once everything above exists

private:
    bool VersionThisRun = false; // user-interface thread, as the receive path
    // Next at the port step: opens Name and begins identification; the view is told
    // why when it does not open.
    void OpenPort(const std::string &Name);
    void ClosePort();
};
