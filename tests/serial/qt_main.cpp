// Test main with an application object, so that the port event thread's hand-overs
// have a user-interface thread to run on (the tests serve them while they wait).
#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
