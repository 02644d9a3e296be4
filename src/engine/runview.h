// What the engine asks of a front end: the run's steps to show, the operator's questions
// and notices, and the log. The main window implements it with its panels and message
// boxes, the command line for a terminal.
#pragma once

#include <string>

class TRunView {
public:
    virtual ~TRunView() = default;

    // The run's steps, on the user-interface thread (the worker hands them over). The
    // progress while programming is the run state's RecordIndex, which a front end
    // reads when it draws (the window when idle, the command line on its tick).
    virtual void ResetView() = 0;       // a new run begins at the DIP switches
    virtual void ShowErasing() = 0;     // the loader answered: its memory is cleared
    virtual void ShowProgramming() = 0; // the records go out
    virtual void ShowSuccess() = 0;     // the final command went out after every record
    // The run failed: Text says in which step. Returns once the operator has seen it.
    virtual void ShowFailure(const std::string &Text) = 0;
    // The operator answered No to a version question: nothing is programmed.
    virtual void ShowDeclined() = 0;

    // A question to answer Yes (true) or No; a notice to acknowledge. User-interface
    // thread; they return once answered. Texts are the program's own, in UTF-8, with
    // "\r" between lines.
    virtual bool Ask(const std::string &Question) = 0;
    virtual void Notify(const std::string &Text) = 0;

    // One line of the log (frames in hex, the awaited replies, the run's summary). Any
    // thread; it returns once the line is written.
    virtual void Log(const std::string &Line) = 0;
};
