// The engine's view on a terminal: the steps and the progress as lines, the questions
// answered by the options or asked (T/N), the notices and the run's end as text, the
// events as JSON, the log in a file. It keeps the outcome of the unit under way for the
// loop that leads it.
#pragma once

#include "files.h"
#include "options.h"
#include "runview.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace cli {

struct TTerminal {
    std::FILE *Out = stdout;
    std::FILE *Err = stderr;
    std::FILE *In = stdin;
    bool OutTakesEscapes = false; // a terminal that takes escape codes: progress rewrites one line
    bool InIsTerminal = false;    // questions are asked there
    std::FILE *Json = nullptr;    // --json: the run's events, one object per line
};

class TTerminalView : public TRunView {
public:
    TTerminalView(const TOptions &Options, TTerminal Terminal);
    ~TTerminalView() override;

    // Opens the --log file for appending and writes the line that starts the run (its
    // date and time, port and image). Refused, with nothing created or changed: a path
    // whose last component is a symbolic link, anything but a regular file, and the same
    // file as any of MustNotBe (by device and inode: hard links too). False, with the
    // operator's text in Error, when refused or not opened. No --log: true at once.
    bool OpenLog(const std::vector<std::string> &MustNotBe, std::string &Error);
    // The same, the log never being the --image file, the --port device or the report.
    bool OpenLog(std::string &Error);
    // Brings the log to the disk and closes it; a failure the system reports then is told
    // like a failed write. True when every line of the run reached the file (or there is
    // no log).
    bool CloseLog();
    // A line of the log could not be written. It was told on the error stream at once
    // (once: the log ends there, later lines are not written).
    bool LogFailed() const;
    // Brings the log's lines to the disk: a unit's loop calls it at the unit's end (the
    // lines themselves are written as they come, each whole). A failure is told as a
    // failed write is; false then, and when the log failed before.
    bool KeepLog();
    // A text or object for the operator or a script could not be written (a pipe whose
    // reader is gone, a full disk, a terminal hung up). Told once on the error stream
    // when it still takes text; the run goes on, nothing more is written to that stream.
    bool OutputLost() const;

    void ResetView() override {}
    // On a command line the operator has set the switches already, and the port is the
    // one the options name.
    void ShowDipSwitch() override {}
    void ShowResetting() override {}
    bool ShowPortChoice() override { return true; }
    std::string ChosenPort() override { return Options.Port; }
    void ShowIdentifying() override;
    void ShowNoPort(const std::string &Why) override;
    void ShowSwitchingToLoader() override {}
    void ShowErasing() override;
    void ShowProgramming() override;
    void ShowSuccess() override;
    void ShowFailure(const std::string &Text) override;
    void ShowDeclined() override;
    bool Ask(const std::string &Question) override;
    void Notify(const std::string &Text) override;
    void Log(const std::string &Line) override;
    // Only a log file keeps the traffic.
    bool LogShown() override;
    // Keeps the outcome for the unit's loop and says how a stopped run was stopped.
    void RunEnded(const TRunOutcome &Outcome) override;
    // The policy's answer on the --json stream, and a skip said.
    void ShowPolicyAnswer(const TPolicyAnswer &Answer) override;
    // A series' waits for its unit (--wait) and the unit's beginning: prompts and events.
    void ShowWaitingForUnplug() override;
    void ShowWaitingForDevice() override;
    void ShowUnitBegun() override;

    // A step of the run (its caption), one line; with --json also an event.
    void ShowStep(const char *Caption, TRunStep Step);
    // The records done of all, the bytes sent, the time since the run's first command.
    void ShowProgress(int32_t Done, int32_t Records, uint64_t Bytes, double Seconds);
    // A message of the program's own (an image refused, a port that does not open).
    void Error(const std::string &Text);
    // A text for the operator that is no error (a series' prompt and results): on the
    // error stream with --json, else where the steps go; nothing with --quiet unless
    // Always.
    void Say(const std::string &Text, bool Always = false);
    // A prompt for the operator (the next unit), on the error stream, also with --quiet.
    void Prompt(const std::string &Text);
    // The input brought a line longer than platform::MaxInputLine (TInputEnd::TooLong):
    // refused, on the error stream. What waited for it goes on as at the input's end.
    void TellInputTooLong();
    // One object on the --json stream, as one line; nothing without --json.
    void Event(const nlohmann::json &Object);
    bool JsonShown() const { return Terminal.Json != nullptr; }

    // The next unit (Unit, from 1) is ordered: nothing of the last one's end stands.
    void BeginUnit(int Unit = 1);
    // The unit's outcome, once the engine handed it (user-interface thread).
    const std::optional<TRunOutcome> &Ended() const { return Outcome; }
    // The port did not open (again) for the unit: the view said why.
    bool PortLost() const { return NoPort; }
    // The unit ordered last began: it was on the line, or a device answered its wait.
    bool UnitBegun() const { return Begun; }

private:
    // Ends a progress line that a terminal shows, so that the next text starts afresh.
    void EndProgressLine();
    void Line(std::FILE *To, const std::string &Text);
    // Writes Text to To and flushes it, unless To failed before; a failure is noted and
    // told once. Lock held.
    void Put(std::FILE *To, const std::string &Text);
    void EventLocked(const nlohmann::json &Object);
    // Tells the failed log write once and stops the log. Lock held.
    void LogBroke(const std::string &Why);

    const TOptions Options;
    const TTerminal Terminal;
    mutable std::mutex Lock; // the output and the log file, from the worker and the main thread
    platform::AppendFile LogFile;
    bool LogBroken = false;               // a write failed: told, and no line written after it
    std::vector<std::FILE *> LostStreams; // streams a write failed on: nothing more goes there
    bool ProgressShown = false;           // a progress line is open on the terminal
    int32_t LastTenth = -1;               // the last tenth of the records told (not a terminal)
    // The unit under way (user-interface thread): its number, its end, a port lost.
    int Unit = 1;
    std::optional<TRunOutcome> Outcome;
    bool NoPort = false;
    bool Begun = false;
};

} // namespace cli
