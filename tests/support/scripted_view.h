// A view of the programmer for tests without windows: it answers the questions from a
// table, names the port the test chose, records every step it was shown, keeps the log
// and every outcome handed to it. The engine's tests drive a TProgrammer through it as a
// front end would.
#pragma once

#include "runview.h"

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

// Serves hand-overs on the calling thread, which must be the user-interface thread
// (platform::BecomeUiThread), until Condition holds or Limit passes; whether it held.
// The worker's view steps and the port's batches run meanwhile.
bool ServeUntil(const std::function<bool()> &Condition,
                std::chrono::milliseconds Limit = std::chrono::seconds(15));

class TScriptedView : public TRunView {
public:
    // Answers to the questions, taken in order; Fallback once they are used up.
    std::deque<bool> Answers;
    bool Fallback = false;
    // The port that ChosenPort names; whether the port list can be read.
    std::string Port;
    bool PortListReadable = true;
    // Runs when a step is shown, before it is recorded: to look at the programmer at
    // that very moment. Called on the user-interface thread with the step's name.
    std::function<void(const std::string &Step)> OnStep;

    // The steps shown so far, by the name of the view's call ("ResetView",
    // "ShowErasing", ...); questions, notices and failures also by their text.
    std::vector<std::string> Steps() const;
    std::vector<std::string> Questions() const;
    std::vector<std::string> Notices() const;
    std::vector<std::string> Failures() const;
    std::vector<std::string> LogLines() const;
    // Every outcome handed over (RunEnded), in order; the policies' answers.
    std::vector<TRunOutcome> Outcomes() const;
    std::vector<TPolicyAnswer> PolicyAnswers() const;
    // The log lines with the moment each was written.
    struct TTimedLine {
        std::chrono::steady_clock::time_point At;
        std::string Line;
    };
    std::vector<TTimedLine> TimedLogLines() const;
    bool Saw(const std::string &Step) const;
    // How many times Step was shown.
    int Count(const std::string &Step) const;
    void Clear();

    void ResetView() override { Record("ResetView"); }
    void ShowDipSwitch() override { Record("ShowDipSwitch"); }
    void ShowResetting() override { Record("ShowResetting"); }
    bool ShowPortChoice() override;
    std::string ChosenPort() override;
    void ShowIdentifying() override { Record("ShowIdentifying"); }
    void ShowNoPort(const std::string &Why) override;
    void ShowSwitchingToLoader() override { Record("ShowSwitchingToLoader"); }
    void ShowErasing() override { Record("ShowErasing"); }
    void ShowProgramming() override { Record("ShowProgramming"); }
    void ShowSuccess() override { Record("ShowSuccess"); }
    void ShowFailure(const std::string &Text) override;
    void ShowDeclined() override { Record("ShowDeclined"); }
    bool Ask(const std::string &Question) override;
    void Notify(const std::string &Text) override;
    void Log(const std::string &Line) override;
    void RunEnded(const TRunOutcome &Outcome) override;
    void ShowPolicyAnswer(const TPolicyAnswer &Answer) override;
    void ShowWaitingForUnplug() override { Record("ShowWaitingForUnplug"); }
    void ShowWaitingForDevice() override { Record("ShowWaitingForDevice"); }
    void ShowUnitBegun() override { Record("ShowUnitBegun"); }

private:
    void Record(const std::string &Step);

    mutable std::mutex Lock; // the log comes from the worker too
    std::vector<std::string> StepsSeen, QuestionsSeen, NoticesSeen, FailuresSeen;
    std::vector<TTimedLine> Lines;
    std::vector<TRunOutcome> OutcomesSeen;
    std::vector<TPolicyAnswer> PolicyAnswersSeen;
};

} // namespace testsupport
