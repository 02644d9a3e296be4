// The hook of tav100-cli (--on-unit): one program, run once for every finished unit with
// the unit's report line on its standard input and its port, result and unit ID in its
// environment. Hooks run one at a time, in the order the units ended, on a thread of their
// own, so that no port waits for them; the program waits for the queue at its end.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace cli {

struct THookSettings {
    std::string Path; // the program, run by this path alone; empty: no hook
    std::chrono::seconds Timeout{30};
    // A hook that fails makes the queue Failed(): the station takes no new unit.
    bool Required = false;
};

class THookQueue {
public:
    // Starts the queue's thread. Tell gets the operator's text of each hook that failed
    // (it did not start, ended with a status other than 0 or by a signal, or ran past its
    // time and was ended with the processes it started); it is called on the queue's
    // thread.
    THookQueue(THookSettings Settings, std::function<void(const std::string &)> Tell);
    // Drains the queue, then ends its thread.
    ~THookQueue();
    THookQueue(const THookQueue &) = delete;
    THookQueue &operator=(const THookQueue &) = delete;

    // Queues the hook of a unit that ended and returns at once. Line: the unit's report
    // line (its standard input); Port, Result (the report's result key) and UnitId (none:
    // empty) go to TAV_PORT, TAV_RESULT and TAV_UNIT_ID. Any thread.
    void Push(std::string Line, std::string Port, std::string Result,
              std::optional<std::string> UnitId);
    // A hook failed and the settings require every hook to succeed. Any thread.
    bool Failed() const;
    // Waits until every hook queued so far has ended.
    void Drain();

private:
    struct TJob {
        std::string Line, Port, Result;
        std::optional<std::string> UnitId;
    };
    void Serve();
    void Run(const TJob &Job);

    const THookSettings Settings;
    const std::function<void(const std::string &)> Tell;
    std::atomic<bool> HookFailed{false};
    std::mutex Lock;
    std::condition_variable Changed;
    std::deque<TJob> Jobs; // queued, not yet begun
    bool Running = false;  // a hook is under way
    bool Ending = false;   // the destructor asks the thread to end
    std::thread Thread;    // last: started once the members above exist
};

} // namespace cli
