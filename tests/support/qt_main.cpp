// main() of the tests that need a Qt application object (tav_test ... QT_MAIN): GoogleTest
// inside a QApplication on the offscreen platform (also when CTest lists the tests, where
// no environment is set). The port event thread's hand-overs and the windows run on it.
#include <QApplication>

#include <gtest/gtest.h>

// Under ThreadSanitizer: Qt is not instrumented and syncs its own threads (event queue,
// thread pools, completer) with locks ThreadSanitizer cannot see, so the memory calls
// Qt makes itself are left out of race detection; project code stays fully checked.
extern "C" const char *__tsan_default_options() {
    return "ignore_noninstrumented_modules=1";
}

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
