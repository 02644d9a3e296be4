// The windows' report file and their counts.
#include "windowreport.h"

#include "format.h"
#include "runreport.h"

bool TWindowReport::Open(const std::vector<std::string> &Args,
                         const std::vector<std::string> &MustNotBe, std::string &Error) {
    const std::string path = ReportFileArgument(Args);
    return path.empty() || File.Open(path, MustNotBe, Error);
}

bool TWindowReport::Add(const TRunOutcome &Outcome, const TImageFacts &Image, std::string &Error) {
    if (!File.IsOpen())
        return true;
    ++Runs;
    if (Outcome.Result == TRunResult::Programmed)
        ++Programmed;
    else if (IsFailure(Outcome.Result))
        ++Failed;
    // The line is on the disk before the operator starts the next run.
    return File.Append(MakeUnitReport(Outcome, Image, Runs), Error) && File.Keep(Error);
}

std::string TWindowReport::TitleCounts() const {
    if (!File.IsOpen())
        return {};
    return Format(" (zaprogramowane: %d, nieudane: %d)", Programmed, Failed);
}
