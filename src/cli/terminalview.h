// The engine's view of one programmer on a terminal: the steps and the progress as lines
// (or, in a station's panel, as the port's status), the questions answered by the options
// or asked (T/N), the notices and the run's end as text, the events as JSON, the log in a
// file. It keeps the outcome of the unit under way for the loop that leads it. The views of
// a station's ports share one output (terminaloutput.h) and name their port.
#pragma once

#include "options.h"
#include "runview.h"
#include "terminaloutput.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cli {

// How a view shows its port's run.
enum class TPortShow {
    Lines,    // one port: steps as lines, progress rewritten in place (or a line a tenth)
    Prefixed, // several ports, plain output: every line begins with the port
    Panel,    // several ports on a terminal: steps and progress in the station's panel,
              // the other lines begin with the port
};

// What a station's panel shows of a port (user-interface thread).
struct TPortStatus {
    std::string Step;      // the step or wait under way; empty between units
    int32_t Done = -1;     // records done, -1 while none are sent
    int32_t Records = 0;   // of all
    uint64_t BytesOut = 0; // sent in the unit
    double Seconds = 0;    // since the unit's first command
};

class TTerminalView : public TRunView {
public:
    // A view with an output of its own (program, and a series of one port).
    TTerminalView(const TOptions &Options, TTerminal Terminal);
    // One port's view on Output, shared with the station's other ports; Port names it.
    TTerminalView(const TOptions &Options, TTerminalOutput &Output, std::string Port,
                  TPortShow Show);
    ~TTerminalView() override;

    // The log file (Options.LogFile) opened for appending with the line that starts the
    // run: never the image, the port or the report (TTerminalOutput::OpenLog).
    bool OpenLog(std::string &Error);
    bool OpenLog(const std::vector<std::string> &MustNotBe, std::string &Error);
    bool CloseLog() { return Out.CloseLog(); }
    bool LogFailed() const { return Out.LogFailed(); }
    bool KeepLog() { return Out.KeepLog(); }
    bool OutputLost() const { return Out.OutputLost(); }
    TTerminalOutput &Output() { return Out; }

    void ResetView() override {}
    // On a command line the operator has set the switches already, and the port is the
    // one the options name.
    void ShowDipSwitch() override {}
    void ShowResetting() override {}
    bool ShowPortChoice() override { return true; }
    std::string ChosenPort() override { return Port; }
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
    // One object on the --json stream, as one line, with the port in a series; nothing
    // without --json.
    void Event(const nlohmann::json &Object);
    bool JsonShown() const { return Out.JsonShown(); }

    // The next unit (Unit, from 1) is ordered: nothing of the last one's end stands.
    void BeginUnit(int Unit = 1);
    // The unit's outcome, once the engine handed it (user-interface thread).
    const std::optional<TRunOutcome> &Ended() const { return Outcome; }
    // The port did not open (again) for the unit: the view said why.
    bool PortLost() const { return NoPort; }
    // The unit ordered last began: it was on the line, or a device answered its wait.
    bool UnitBegun() const { return Begun; }
    const TPortStatus &Status() const { return State; }

private:
    // A line for the operator, with the port before it in a station.
    void Line(TTo To, const std::string &Text);

    const TOptions Options;
    const std::string Port;
    const TPortShow Show;
    const std::string Prefix; // "PORT: " in a station, else nothing
    std::unique_ptr<TTerminalOutput> OwnOutput;
    TTerminalOutput &Out;
    int32_t LastTenth = -1; // the last tenth of the records told (plain lines)
    // The unit under way (user-interface thread): its number, its end, a port lost.
    int Unit = 1;
    std::optional<TRunOutcome> Outcome;
    bool NoPort = false;
    bool Begun = false;
    TPortStatus State;
};

// The first line a run writes to its log: when it began, on which ports, with which image.
std::string RunStartLine(const std::string &Ports, const std::string &Image);

} // namespace cli
