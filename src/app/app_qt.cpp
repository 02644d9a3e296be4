// Qt backend of the application services. The idle event is the event dispatcher's
// aboutToBlock signal: it comes exactly when the queue has emptied, unlike a 0 ms timer,
// which would keep the thread busy.
#include "app.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QObject>
#include <QPointer>
#include <QTranslator>

#include <atomic>
#include <memory>

namespace platform {

namespace {
std::atomic<bool> EndFlag{false};
QMetaObject::Connection IdleConnection;
constexpr const char *ToolkitTranslation = "qtbase_pl";
// Owned by the application object: installed once for each application object.
QPointer<QTranslator> Translation;
} // namespace

TToolkitArgs::TToolkitArgs(int Argc, char **Argv)
    : Name(Argc > 0 && Argv != nullptr && Argv[0] != nullptr ? Argv[0] : "") {
    this->Argv = {Name.data(), nullptr};
}

std::string InstallToolkitTranslation(const std::string &Directory) {
    if (Translation != nullptr)
        return {};
    const QString folder = Directory.empty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath)
                                             : QFile::decodeName(Directory.c_str());
    auto translation = std::make_unique<QTranslator>();
    if (!translation->load(QString::fromUtf8(ToolkitTranslation), folder))
        return std::string("the toolkit's Polish texts (") + ToolkitTranslation + ".qm in " +
               QDir::toNativeSeparators(folder).toStdString() +
               ") cannot be loaded; its standard texts stay English";
    if (!QCoreApplication::installTranslator(translation.get()))
        return "the toolkit's Polish texts cannot be installed: there is no application object";
    translation->setParent(QCoreApplication::instance());
    Translation = translation.release();
    return {};
}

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

} // namespace platform
