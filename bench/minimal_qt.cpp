// The yardstick of the start-up benchmark: the classic least Qt Widgets program, one
// window with one line of text (so that it, too, loads the fonts). Prints the milliseconds from the
// moment given on its command line (steady clock, nanoseconds) to its first idle with the window
// exposed, and from its QApplication made to that idle, then ends.
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QLabel>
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
    QApplication app(argc, argv);
    const long long appMade = NowNs();
    QLabel window("Hello");
    window.resize(640, 480);
    window.show();
    bool done = false;
    QObject::connect(
        QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &app, [&] {
            if (done || window.windowHandle() == nullptr || !window.windowHandle()->isExposed())
                return;
            done = true;
            const long long now = NowNs();
            std::printf("%.3f %.3f\n", (now - start) / 1e6, (now - appMade) / 1e6);
            std::fflush(stdout);
            QCoreApplication::quit();
        });
    return app.exec();
}
