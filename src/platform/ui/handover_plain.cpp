// Hand-over without a toolkit, for programs without windows: the thread that called
// BecomeUiThread serves the queued work while it waits in WaitServingHandovers. Until a
// thread claims the role, every thread counts as the user-interface thread and work runs
// where it is handed over, as with the Qt backend before an application exists.
#include "handover.h"
#include "handover_queue_p.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace platform {

namespace {
std::atomic<std::thread::id> UiThread{};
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
    // The waiting user-interface thread sees the queue change: no other wake-up is needed.
    handover::QueueAndWait(Work, [] {});
}

// Done is tested after every hand-over served, and at least every DonePeriod: a condition
// that another thread makes true without queueing work (a flag, a signal, the time) is
// seen that much later at most. Most of a run's conditions change in a hand-over (a
// step shown), and a longer period keeps an idle wait from waking the thread for nothing.
void WaitServingHandovers(const std::function<bool()> &Done) {
    constexpr auto DonePeriod = std::chrono::milliseconds(50);
    while (true) {
        handover::ServeQueued();
        if (Done())
            return;
        handover::WaitForWork(DonePeriod);
    }
}

} // namespace platform
