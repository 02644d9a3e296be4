// Hand-over without a toolkit, for programs without windows: the thread that called
// BecomeUiThread serves the queued work while it waits in WaitServingHandovers. Until a
// thread claims the role, every thread counts as the user-interface thread and work runs
// where it is handed over, as with the Qt backend before an application exists.
#include "handover.h"
#include "trace.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace platform {

namespace {

struct PendingCall {
    const std::function<void()> *Work = nullptr;
    bool Done = false;
};

std::atomic<std::thread::id> UiThread{};
std::mutex QueueLock;
std::condition_variable QueueChanged; // work queued, or work done
std::deque<PendingCall *> Queue;

// Runs the queued calls on the calling (user-interface) thread.
void ServeQueued() {
    std::unique_lock hold(QueueLock);
    while (!Queue.empty()) {
        PendingCall *call = Queue.front();
        Queue.pop_front();
        hold.unlock();
        try {
            (*call->Work)();
        } catch (...) {
            // the caller still has to be released; the work reports its own errors
            Trace("hand-over", CurrentExceptionText());
        }
        hold.lock();
        call->Done = true;
        QueueChanged.notify_all();
    }
}

} // namespace

void BecomeUiThread() {
    UiThread = std::this_thread::get_id();
}

bool IsUiThread() {
    const std::thread::id ui = UiThread.load();
    return ui == std::thread::id{} || ui == std::this_thread::get_id();
}

void RunOnUiThread(const std::function<void()> &Work) {
    if (IsUiThread()) {
        Work();
        return;
    }
    PendingCall call{&Work, false};
    std::unique_lock hold(QueueLock);
    Queue.push_back(&call);
    QueueChanged.notify_all();
    QueueChanged.wait(hold, [&call] { return call.Done; });
}

// Done is tested after every hand-over served, and at least every DonePeriod: a condition
// that another thread makes true without queueing work (a flag, a signal, the time) is
// seen that much later at most. Most of a run's conditions change in a hand-over (a
// step shown), and a longer period keeps an idle wait from waking the thread for nothing.
void WaitServingHandovers(const std::function<bool()> &Done) {
    constexpr auto DonePeriod = std::chrono::milliseconds(50);
    while (true) {
        ServeQueued();
        if (Done())
            return;
        std::unique_lock hold(QueueLock);
        QueueChanged.wait_for(hold, DonePeriod, [] { return !Queue.empty(); });
    }
}

} // namespace platform
