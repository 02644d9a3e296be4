// The programmer's start-up, timed: the same start as tav100's main (same libraries, the
// built-in image), ending at the first idle with the main window exposed. Prints the
// milliseconds from the moment given on its command line (steady clock, nanoseconds) and
// from its ProgramStart call.
#include "URoot.h"
#include "app.h"
#include "program.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QWindow>

#include <chrono>
#include <cstdio>
#include <cstdlib>

static long long NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s START_NS\n", argv[0]);
        return 2;
    }
    const long long start = std::atoll(argv[1]);
    // The same start as tav100's: the toolkit gets the program's name alone.
    platform::TToolkitArgs toolkitArgs(argc, argv);
    QApplication app(toolkitArgs.Count(), toolkitArgs.Values());
    const long long programStart = NowNs();
    if (!ProgramStart({argv[0]}))
        return 1;
    bool done = false;
    QObject::connect(
        QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &app, [&] {
            if (done || Form1->windowHandle() == nullptr || !Form1->windowHandle()->isExposed())
                return;
            done = true;
            const long long now = NowNs();
            std::printf("%.3f %.3f\n", (now - start) / 1e6, (now - programStart) / 1e6);
            std::fflush(stdout);
            platform::RequestEnd();
            QCoreApplication::quit();
        });
    platform::RunMessageLoop();
    ProgramEnd();
    return done ? 0 : 1;
}
