// The main window's report (R=<file>): one line per run, as tav100-cli's --report writes
// them, and the counts since the start in the title; both from the run's outcome.
#include "URoot.h"

#include "ULog.h"
#include "dialogs.h"
#include "program.h"
#include "runreport.h"
#include "texts.h"

bool TForm1::OpenReport() {
    std::string why;
    if (Report.Open(ProgramArguments(), {FileParam}, why))
        return true;
    platform::ShowMessage(why);
    return false;
}

void TForm1::RunEnded(const TRunOutcome &Outcome) {
    if (Programmer && Report.IsOpen()) {
        std::string why;
        if (!Report.Add(
                Outcome,
                ImageFactsOf(Programmer->ImageInfo, Programmer->FirmwareVersionText, FileParam),
                why)) {
            AddLogLine(why);
            platform::ShowMessage(why);
        }
        setWindowTitle(TitleBase + QString::fromStdString(Report.TitleCounts()));
    }
    // The run succeeded, but the device may still sit in its loader.
    if (Outcome.Result == TRunResult::Programmed && Outcome.FinalConfirmed == false)
        platform::ShowMessage(texts::FinishUnconfirmed);
}
