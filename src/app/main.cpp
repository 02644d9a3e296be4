// The programmer's entry point: the program start, the message loop, the program end.
#include "URoot.h"
#include "app.h"

#include <QApplication>

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    ProgramStart(QApplication::arguments());
    platform::RunMessageLoop();
    ProgramEnd();
    return 0;
}
