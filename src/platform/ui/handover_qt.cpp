// Qt backend of the hand-over: the work waits in the shared queue and a posted event wakes
// the application's thread to serve it. The calls travel in that queue, not inside the
// posted event, and the caller waits on a standard condition variable rather than Qt's
// blocking connection: Qt's own locks are not instrumented, so ThreadSanitizer would not
// see the hand-off.
#include "handover.h"
#include "handover_queue_p.h"

#include <QCoreApplication>
#include <QThread>

namespace platform {

void BecomeUiThread() {}

bool IsUiThread() {
    const QCoreApplication *app = QCoreApplication::instance();
    return app == nullptr || QThread::currentThread() == app->thread();
}

void RunOnUiThread(const std::function<void()> &Work) {
    if (IsUiThread()) {
        Work();
        return;
    }
    handover::QueueAndWait(Work, [] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { handover::ServeQueued(); }, Qt::QueuedConnection);
    });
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
