// Renders the programmer's three windows to PNG files for a look at their layout:
// main.png (after the reset), main-programming.png (a run at its programming step, to
// show the progress bar), log.png and about.png. Usage: tav100-screenshots OUTPUT_DIR
#include "UAbout.h"
#include "ULogForm.h"
#include "URoot.h"
#include "controls.h"
#include "gui_support.h"
#include "program.h"
#include "programmer_probe.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QProgressBar>

#include <cstdio>

namespace {

bool Save(QWidget *Window, const QDir &Dir, const char *Name) {
    guitest::ServeEvents(100); // layouts, idle, paint
    const QString path = Dir.filePath(QString::fromUtf8(Name));
    if (!Window->grab().save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    QDir dir(QString::fromLocal8Bit(argv[1]));
    if (!dir.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "cannot make %s\n", argv[1]);
        return 1;
    }
    if (!guitest::StartProgram() || !guitest::WaitForReset()) {
        std::fprintf(stderr, "the programmer did not start\n");
        guitest::EndProgram();
        return 1;
    }
    bool ok = Save(Form1, dir, "main.png");

    Form1->Button1Click();
    AddLogLine("TX:FF FF 00 80 7F ");
    AddLogLine("fndTav --- wOczek FF FF 00 06 80 ");
    AddLogLine("RX:FF FF 00 06 80 00 02 01 05 8E ");
    ok = Save(Form2, dir, "log.png") && ok;

    Form1->ButInfoClick();
    ok = FAbout != nullptr && Save(FAbout, dir, "about.png") && ok;

    // A run at its programming step, drawn as the worker's window steps leave it.
    Form1->PanelDipSwitch->SetColor(clBtnFace);
    Form1->ShowProgramming();
    Form1->Bar->setMaximum(10);
    testsupport::Probe(*Form1->Programmer).Run().RecordIndex = 4;
    ok = Save(Form1, dir, "main-programming.png") && ok;

    guitest::EndProgram();
    return ok ? 0 : 1;
}
