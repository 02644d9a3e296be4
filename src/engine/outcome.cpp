// The outcome's summary line.
#include "outcome.h"

bool IsSkipped(TRunResult Result) {
    return Result == TRunResult::SkippedSame || Result == TRunResult::SkippedNewer ||
           Result == TRunResult::WrongDevice;
}

// Defined by exclusion: Stopped counts as a failure beside Failed, and so would a result added
// later unless IsSkipped names it.
bool IsFailure(TRunResult Result) {
    return Result != TRunResult::Programmed && !IsSkipped(Result);
}

std::string RunSummaryLine(const TRunOutcome &Outcome) {
    TRunFigures figures;
    // Assigns only the traffic base of figures; End, Step and Record are filled separately below.
    static_cast<TRunTraffic &>(figures) = Outcome.Traffic;
    // The three skipped results share Stopped with a run that was really stopped.
    figures.End = Outcome.Result == TRunResult::Programmed ? TRunEnd::Programmed
                  : Outcome.Result == TRunResult::Failed   ? TRunEnd::Failed
                                                           : TRunEnd::Stopped;
    // A run skipped or refused ended at identification.
    figures.Step = Outcome.Step.value_or(TRunStep::Identify);
    figures.Record = Outcome.Record;
    return RunSummaryLine(figures);
}
