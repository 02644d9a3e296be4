// The hook queue: each unit's hook run in turn through the process seam, its failure told.
#include "hooks.h"

#include "format.h"
#include "process_run.h"
#include "text.h"

namespace cli {

namespace {

// The hook's last words, a line of plain text each, for the operator.
std::string OutputText(const std::string &Output) {
    std::string text;
    size_t begin = 0;
    // Blank lines are dropped and a CR before the line break is cut: "a\r\n\nb" becomes "\n  a\n
    // b". A last line without a break ends at the text's size, so begin then passes the size and
    // the loop stops.
    while (begin < Output.size()) {
        size_t end = Output.find('\n', begin);
        if (end == std::string::npos)
            end = Output.size();
        std::string line = Output.substr(begin, end - begin);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            text += "\n  " + platform::PlainText(line);
        begin = end + 1;
    }
    // A hook that wrote nothing, or only blank lines, adds no heading to the message.
    return text.empty() ? text : "\nWypisał:" + text;
}

} // namespace

THookQueue::THookQueue(THookSettings S, std::function<void(const std::string &)> T)
    : Settings(std::move(S)), Tell(std::move(T)), Thread([this] { Serve(); }) {}

THookQueue::~THookQueue() {
    Drain();
    {
        // Ending is set under Lock so that Serve cannot test its condition, miss the change and
        // then sleep through the notification, which would leave join waiting for good.
        std::lock_guard hold(Lock);
        Ending = true;
    }
    Changed.notify_all();
    Thread.join();
}

void THookQueue::Push(std::string Line, std::string Port, std::string Result,
                      std::optional<std::string> UnitId) {
    {
        std::lock_guard hold(Lock);
        Jobs.push_back({std::move(Line), std::move(Port), std::move(Result), std::move(UnitId)});
    }
    // Serve and Drain wait on the same condition variable: waking just one thread could pick a
    // drainer and leave the job unseen.
    Changed.notify_all();
}

bool THookQueue::Failed() const {
    return HookFailed.load();
}

// Serve takes a job off Jobs before running it, so an empty queue alone does not mean the work is
// done; Running covers that gap. Calling this from Tell would never return, since Running stays
// true until Tell does.
void THookQueue::Drain() {
    std::unique_lock hold(Lock);
    Changed.wait(hold, [this] { return Jobs.empty() && !Running; });
}

void THookQueue::Serve() {
    std::unique_lock hold(Lock);
    while (true) {
        Changed.wait(hold, [this] { return Ending || !Jobs.empty(); });
        // Ending alone does not stop the loop: jobs still queued are run first.
        if (Jobs.empty())
            return; // Ending, and nothing left
        const TJob job = std::move(Jobs.front());
        Jobs.pop_front();
        Running = true;
        // The hook runs without Lock, so Push returns at once even while a slow hook is under way.
        hold.unlock();
        Run(job);
        hold.lock();
        Running = false;
        Changed.notify_all();
    }
}

void THookQueue::Run(const TJob &Job) {
    platform::TProcessOrder order;
    order.Path = Settings.Path;
    order.Environment = {{"TAV_PORT", Job.Port},
                         {"TAV_RESULT", Job.Result},
                         {"TAV_UNIT_ID", Job.UnitId.value_or("")}};
    order.Input = Job.Line;
    order.Limit = Settings.Timeout;
    const platform::TProcessResult ran = platform::RunProcess(order);

    std::string how;
    switch (ran.End) {
    case platform::TProcessEnd::Exited:
        // Success is silent: Tell is not called and the hook's output is dropped.
        if (ran.Code == 0)
            return;
        // A Windows program that crashed ends with an exception code: shown in hex.
        how = ran.Code > 255
                  ? Format("zakończył się kodem 0x%llX", static_cast<unsigned long long>(ran.Code))
                  : Format("zakończył się kodem %lld", static_cast<long long>(ran.Code));
        break;
    case platform::TProcessEnd::Signalled:
        how = Format("został zakończony sygnałem %lld", static_cast<long long>(ran.Code));
        break;
    case platform::TProcessEnd::TimedOut:
        how = Format("nie skończył się w ciągu %lld s: zatrzymano go wraz z procesami, które "
                     "uruchomił",
                     static_cast<long long>(Settings.Timeout.count()));
        break;
    case platform::TProcessEnd::NotStarted:
        how = "nie uruchomił się (" + ran.Error + ")";
        break;
    }
    std::string unit = "port " + platform::PlainText(Job.Port) + ", wynik " + Job.Result;
    if (Job.UnitId && !Job.UnitId->empty())
        unit += ", urządzenie " + platform::PlainText(*Job.UnitId);
    std::string text =
        "Program --on-unit " + platform::PlainText(Settings.Path) + " (" + unit + ") " + how + ".";
    // The exchange lets just the first failure add this sentence. Without Required the flag stays
    // unset, so Failed() remains false however many hooks fail.
    if (Settings.Required && !HookFailed.exchange(true))
        text += " Kolejne urządzenia nie są przyjmowane (--on-unit-required).";
    Tell(text + OutputText(ran.Output));
}

} // namespace cli
