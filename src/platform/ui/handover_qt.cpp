// Qt backend of the hand-over: the work is posted to the application's thread and the
// caller waits for it there. The wait uses a standard mutex and condition variable
// rather than Qt's blocking connection, so that the hand-off is visible to
// ThreadSanitizer (Qt's own locks are not instrumented).
#include "handover.h"
#include "trace.h"

#include <QCoreApplication>
#include <QThread>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace platform {

void BecomeUiThread() {}

bool IsUiThread() {
    const QCoreApplication *app = QCoreApplication::instance();
    return app == nullptr || QThread::currentThread() == app->thread();
}

namespace {
struct PendingCall {
    std::mutex Lock;
    std::condition_variable Finished;
    const std::function<void()> *Work = nullptr;
    bool Done = false;
};

// The calls travel in this queue, not inside the posted event: Qt's event queue is
// locked where ThreadSanitizer cannot see it, so anything the event carried would look
// unsynchronised. The posted event only says "serve one".
std::mutex QueueLock;
std::deque<std::shared_ptr<PendingCall>> Queue;

void ServeOne() {
    std::shared_ptr<PendingCall> call;
    {
        std::lock_guard<std::mutex> hold(QueueLock);
        if (Queue.empty())
            return;
        call = Queue.front();
        Queue.pop_front();
    }
    const std::function<void()> *work;
    {
        std::lock_guard<std::mutex> hold(call->Lock);
        work = call->Work;
    }
    try {
        (*work)();
    } catch (...) {
        // the caller still has to be released; the work reports its own errors
        Trace("hand-over", CurrentExceptionText());
    }
    std::lock_guard<std::mutex> hold(call->Lock);
    call->Done = true;
    call->Finished.notify_all();
}
} // namespace

void RunOnUiThread(const std::function<void()> &Work) {
    if (IsUiThread()) {
        Work();
        return;
    }
    auto call = std::make_shared<PendingCall>();
    {
        std::lock_guard<std::mutex> hold(call->Lock);
        call->Work = &Work;
    }
    {
        std::lock_guard<std::mutex> hold(QueueLock);
        Queue.push_back(call);
    }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { ServeOne(); }, Qt::QueuedConnection);
    std::unique_lock<std::mutex> wait(call->Lock);
    call->Finished.wait(wait, [&call] { return call->Done; });
}

void WaitServingHandovers(const std::function<bool()> &Done) {
    while (!Done()) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!Done())
            QThread::msleep(1);
    }
}

} // namespace platform
