// The scripted view: answers from its table, every call recorded.
#include "scripted_view.h"

#include "handover.h"

#include <algorithm>

namespace testsupport {

// Stands in for a front end: each recorded call passes through Record, which runs the test's
// OnStep hook and then stores the step's name. Calls that carry a text or a result store it in a
// list of its own afterwards. One mutex guards these lists, and the getters return copies, so a
// test can look through them while the worker goes on logging. ServeUntil keeps the hand-overs
// running meanwhile and evaluates Condition once more at the end, so Condition must bear repeated
// calls.
bool ServeUntil(const std::function<bool()> &Condition, std::chrono::milliseconds Limit) {
    const auto until = std::chrono::steady_clock::now() + Limit;
    platform::WaitServingHandovers(
        [&] { return Condition() || std::chrono::steady_clock::now() >= until; });
    return Condition();
}

// OnStep runs before the lock is taken because the mutex is not recursive: a hook that calls
// Steps() or Count() would otherwise deadlock. It sees the list without the current step.
void TScriptedView::Record(const std::string &Step) {
    if (OnStep)
        OnStep(Step);
    std::lock_guard hold(Lock);
    StepsSeen.push_back(Step);
}

bool TScriptedView::ShowPortChoice() {
    Record("ShowPortChoice");
    return PortListReadable;
}

// Not recorded, so asking for the port leaves no trace in Steps().
std::string TScriptedView::ChosenPort() {
    return Port;
}

void TScriptedView::ShowNoPort(const std::string &Why) {
    Record("ShowNoPort");
    // Locked only after Record has returned, since Record takes the same mutex; the other calls
    // with a text keep this order too.
    std::lock_guard hold(Lock);
    NoticesSeen.push_back(Why);
}

void TScriptedView::ShowFailure(const std::string &Text) {
    Record("ShowFailure");
    std::lock_guard hold(Lock);
    FailuresSeen.push_back(Text);
}

// With Answers {true, false} and Fallback false, three questions get true, false, false. The
// question is stored whether or not an answer was left for it.
bool TScriptedView::Ask(const std::string &Question) {
    Record("Ask");
    std::lock_guard hold(Lock);
    QuestionsSeen.push_back(Question);
    if (Answers.empty())
        return Fallback;
    const bool answer = Answers.front();
    Answers.pop_front();
    return answer;
}

// Shares its list with ShowNoPort, so Notices() mixes both in the order they came.
void TScriptedView::Notify(const std::string &Text) {
    Record("Notify");
    std::lock_guard hold(Lock);
    NoticesSeen.push_back(Text);
}

void TScriptedView::RunEnded(const TRunOutcome &Outcome) {
    Record("RunEnded");
    std::lock_guard hold(Lock);
    OutcomesSeen.push_back(Outcome);
}

void TScriptedView::ShowPolicyAnswer(const TPolicyAnswer &Answer) {
    Record("ShowPolicyAnswer");
    std::lock_guard hold(Lock);
    PolicyAnswersSeen.push_back(Answer);
}

std::vector<TRunOutcome> TScriptedView::Outcomes() const {
    std::lock_guard hold(Lock);
    return OutcomesSeen;
}

std::vector<TPolicyAnswer> TScriptedView::PolicyAnswers() const {
    std::lock_guard hold(Lock);
    return PolicyAnswersSeen;
}

void TScriptedView::Log(const std::string &Line) {
    std::lock_guard hold(Lock);
    // The time is taken under the lock, so the stored times never run backwards even with several
    // threads logging. Lines bypass Record and never reach OnStep.
    Lines.push_back({std::chrono::steady_clock::now(), Line});
}

std::vector<std::string> TScriptedView::Steps() const {
    std::lock_guard hold(Lock);
    return StepsSeen;
}

std::vector<std::string> TScriptedView::Questions() const {
    std::lock_guard hold(Lock);
    return QuestionsSeen;
}

std::vector<std::string> TScriptedView::Notices() const {
    std::lock_guard hold(Lock);
    return NoticesSeen;
}

std::vector<std::string> TScriptedView::Failures() const {
    std::lock_guard hold(Lock);
    return FailuresSeen;
}

std::vector<std::string> TScriptedView::LogLines() const {
    std::lock_guard hold(Lock);
    std::vector<std::string> lines;
    for (const TTimedLine &l : Lines)
        lines.push_back(l.Line);
    return lines;
}

std::vector<TScriptedView::TTimedLine> TScriptedView::TimedLogLines() const {
    std::lock_guard hold(Lock);
    return Lines;
}

bool TScriptedView::Saw(const std::string &Step) const {
    return Count(Step) > 0;
}

int TScriptedView::Count(const std::string &Step) const {
    std::lock_guard hold(Lock);
    return static_cast<int>(std::count(StepsSeen.begin(), StepsSeen.end(), Step));
}

// Empties only what was recorded: unused Answers, Fallback, Port and OnStep stay in force.
void TScriptedView::Clear() {
    std::lock_guard hold(Lock);
    StepsSeen.clear();
    QuestionsSeen.clear();
    NoticesSeen.clear();
    FailuresSeen.clear();
    Lines.clear();
    OutcomesSeen.clear();
    PolicyAnswersSeen.clear();
}

} // namespace testsupport
