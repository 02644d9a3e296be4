// The main window's report (R=<file>): one line per run, as tav100-cli's --report writes
// them, and the counts since the start in the title.
#include "URoot.h"

#include "ULog.h"
#include "dialogs.h"
#include "format.h"
#include "program.h"

bool TForm1::OpenReport() {
    ReportParam = ReportFileArgument(ProgramArguments());
    if (ReportParam.empty())
        return true;
    std::string why;
    if (ReportFile.Open(ReportParam, {FileParam}, why))
        return true;
    platform::ShowMessage(why);
    return false;
}

void TForm1::ReportRun(const TUnitOutcome &Outcome) {
    if (!ReportFile.IsOpen() || !Programmer)
        return;
    ++RunsReported;
    if (Outcome.Result == TUnitResult::Programmed)
        ++RunsProgrammed;
    else if (!IsSkipped(Outcome.Result))
        ++RunsFailed;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - RunStart).count();
    // The line is on the disk before the operator starts the next run.
    std::string why;
    if (!ReportFile.Append(MakeUnitReport(*Programmer, FileParam,
                                          Programmer->DataMod.Comm.DeviceName(), RunsReported,
                                          Outcome, seconds),
                           why) ||
        !ReportFile.Keep(why)) {
        AddLogLine(why);
        platform::ShowMessage(why);
    }
    setWindowTitle(TitleBase + QString::fromStdString(Format(" (zaprogramowane: %d, nieudane: %d)",
                                                             RunsProgrammed, RunsFailed)));
}
