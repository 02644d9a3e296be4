// The programmer's entry point: the program start, the message loop, the program end.
#include "app.h"
#include "program.h"

#include <QApplication>

#include <string>
#include <vector>

int main(int argc, char **argv) {
    // The command line exactly as the system gave it: a path in "P=" need not be text.
    const std::vector<std::string> args(argv, argv + argc);
    platform::TToolkitArgs toolkitArgs(argc, argv);
    QApplication app(toolkitArgs.Count(), toolkitArgs.Values());
    ProgramStart(args);
    platform::RunMessageLoop();
    ProgramEnd();
    return 0;
}
