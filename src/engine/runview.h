// What the programmer asks of a front end: the run's steps to show, the port the operator
// chose, the operator's questions and notices, the log, and how each run ended. The main
// windows implement it with their panels and message boxes, the command line on a
// terminal, the tests with a scripted view.
#pragma once

#include "outcome.h"
#include "versionpolicy.h"

#include <string>

class TRunView {
public:
    virtual ~TRunView() = default;

    // The run's steps, in the order a run shows them; all on the user-interface thread
    // (the worker hands its steps over). The progress while records go out is the
    // programmer's RecordIndex, which a front end reads when it draws.
    virtual void ResetView() = 0; // worker: a new run begins at the DIP switches
    // Timer, at the DIP switches: the step stays shown (lit again should anything have
    // painted over it).
    virtual void ShowDipSwitch() = 0;
    // Next found a new run being set up, before the worker's reset: there is nothing to
    // stop yet.
    virtual void ShowResetting() = 0;
    // Next at the DIP switches: the port list is loaded and the operator chooses a port.
    // False when the port list could not be read (the front end has said why): the run
    // stays at the DIP switches.
    virtual bool ShowPortChoice() = 0;
    // Next at the port step: the port the operator chose.
    virtual std::string ChosenPort() = 0;
    // The chosen port opened: identification runs.
    virtual void ShowIdentifying() = 0;
    // The chosen port did not open: Why is the system's reason and a hint (also logged).
    virtual void ShowNoPort(const std::string &Why) = 0;
    // Timer, while the device is switched into its loader: Next has nothing to do.
    virtual void ShowSwitchingToLoader() = 0;
    virtual void ShowErasing() = 0;     // the loader answered: its memory is cleared
    virtual void ShowProgramming() = 0; // the records go out
    virtual void ShowSuccess() = 0;     // the final command went out after every record
    // The run failed: Text says in which step. Returns once the operator has seen it.
    virtual void ShowFailure(const std::string &Text) = 0;
    // The operator answered No to a version question: nothing is programmed.
    virtual void ShowDeclined() = 0;

    // The run ended: how, once per run that began (user-interface thread). It follows
    // the step that showed the end (ShowSuccess), and comes before a failure's or a wrong
    // device's message.
    virtual void RunEnded(const TRunOutcome &Outcome) = 0;

    // A unit ordered with a policy: the policy answered the version question (no Ask).
    virtual void ShowPolicyAnswer(const TPolicyAnswer &) {}
    // A unit ordered with a wait: the line is watched until it falls silent (the last
    // unit unplugged), then a device is awaited; the unit begins when one answers (also
    // at once for a unit ordered without a wait).
    virtual void ShowWaitingForUnplug() {}
    virtual void ShowWaitingForDevice() {}
    virtual void ShowUnitBegun() {}

    // A question to answer Yes (true) or No; a notice to acknowledge. User-interface
    // thread; they return once answered. Texts are the program's own, in UTF-8, with
    // "\r" between lines.
    virtual bool Ask(const std::string &Question) = 0;
    virtual void Notify(const std::string &Text) = 0;

    // One line of the log (frames in hex, the awaited replies, the run's summary). Any
    // thread; it returns once the line is written.
    virtual void Log(const std::string &Line) = 0;
    // Whether a line logged now would be kept or seen (a log window open, a log file):
    // the traffic's lines are not built otherwise. Any thread.
    virtual bool LogShown() { return true; }
};
