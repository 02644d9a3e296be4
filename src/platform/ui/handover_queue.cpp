// The hand-over's queue, shared by its backends (handover_queue_p.h).
#include "handover_queue_p.h"

#include "trace.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace platform::handover {

namespace {

struct PendingCall {
    const std::function<void()> *Work = nullptr;
    bool Done = false;
};

std::mutex QueueLock;
std::condition_variable QueueChanged; // work queued, or work done
std::deque<PendingCall *> Queue;

} // namespace

void QueueAndWait(const std::function<void()> &Work, const std::function<void()> &Wake) {
    PendingCall call{&Work, false};
    std::unique_lock hold(QueueLock);
    Queue.push_back(&call);
    QueueChanged.notify_all();
    Wake();
    QueueChanged.wait(hold, [&call] { return call.Done; });
}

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

bool WaitForWork(std::chrono::milliseconds Period) {
    std::unique_lock hold(QueueLock);
    return QueueChanged.wait_for(hold, Period, [] { return !Queue.empty(); });
}

} // namespace platform::handover
