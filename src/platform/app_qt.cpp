// Qt backend of the application services. The idle event is the event dispatcher's
// aboutToBlock signal: it comes exactly when the queue has emptied, unlike a 0 ms timer,
// which would keep the thread busy.
#include "app.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QObject>

#include <atomic>

namespace platform {

namespace {
std::atomic<bool> EndFlag{false};
QMetaObject::Connection IdleConnection;
} // namespace

void SetIdleHandler(QObject *Owner, std::function<void()> Handler) {
    QObject::disconnect(IdleConnection);
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance(Owner->thread());
    if (dispatcher == nullptr)
        return; // no event loop on this thread: nothing ever idles
    IdleConnection = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, Owner,
                                      std::move(Handler));
}

void RequestEnd() {
    EndFlag = true;
    // Qt ignores quit() while no loop runs; the flag covers that case.
    QCoreApplication::quit();
}

bool EndRequested() {
    return EndFlag;
}

void ClearEndRequest() {
    EndFlag = false;
}

int RunMessageLoop() {
    if (EndFlag)
        return 0;
    return QCoreApplication::exec();
}

std::string ApplicationTitle() {
    return QCoreApplication::applicationName().toStdString();
}

} // namespace platform
