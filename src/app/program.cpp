// The program's start and end, and its command line.
#include "program.h"

#include "UAbout.h"
#include "ULog.h"
#include "ULogForm.h"
#include "URoot.h"
#include "app.h"
#include "ascii.h"
#include "firmware.h"
#include "texts.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

std::vector<std::string> ProgramArgs;

} // namespace

const std::vector<std::string> &ProgramArguments() {
    return ProgramArgs;
}

std::string ImageFileArgument(const std::vector<std::string> &Args) {
    std::string file;
    for (size_t i = 1; i < Args.size(); ++i) {
        const std::string &arg = Args[i];
        std::string prefix = arg.substr(0, 2);
        std::transform(prefix.begin(), prefix.end(), prefix.begin(), platform::UpperAscii);
        const std::string value = arg.size() > 2 ? arg.substr(2) : std::string();
        if (prefix == "P=" && IsRegularFile(value))
            file = value;
    }
    return file;
}

std::string ReportFileArgument(const std::vector<std::string> &Args) {
    std::string file;
    for (size_t i = 1; i < Args.size(); ++i) {
        std::string prefix = Args[i].substr(0, 2);
        std::transform(prefix.begin(), prefix.end(), prefix.begin(), platform::UpperAscii);
        if (prefix == "R=" && Args[i].size() > 2)
            file = Args[i].substr(2);
    }
    return file;
}

bool ProgramStart(const std::vector<std::string> &Args) {
    platform::ClearEndRequest();
    QCoreApplication::setApplicationName(QString::fromUtf8(ApplicationName));
    // Without them the message boxes still read Polish (their buttons are set by name);
    // only the toolkit's other texts, such as the port chooser's edit menu, stay English.
    if (const std::string why = platform::InstallToolkitTranslation(); !why.empty())
        std::fprintf(stderr, "%s: %s\n", ApplicationName, why.c_str());
    ProgramArgs = Args;
    // The constructor sets Form1 before FormCreate runs: the programmer's worker, which
    // FormCreate starts, hands its steps over to the window it names.
    new TForm1();
    Form2 = new TForm2();
    if (platform::EndRequested())
        return false; // the main window is never shown
    Form1->show();
    return true;
}

void ProgramEnd() {
    // The wait for the worker serves events: no tick may put a question or a message
    // on the screen while the program ends.
    if (Form1 != nullptr) {
        Form1->Timer1->stop();
        Form1->Programmer.reset();
    }
    delete FAbout; // clears FAbout
    // Reverse order of creation. Each global is cleared before its object goes, so that
    // a late log line finds nothing rather than a dead object.
    TForm2 *log = Form2;
    Form2 = nullptr;
    delete log;
    TForm1 *main = Form1;
    Form1 = nullptr;
    delete main;
    ProgramArgs.clear();
}
