// The run's report from its outcome.
#include "runreport.h"

#include "station.h"

#include <ctime>

// Gathers what a finished run left behind into one flat report: the image's facts, the outcome
// with its traffic counts, the unit number, the station and the time.
TImageFacts ImageFactsOf(const FirmwareInfo &Info, const std::string &VersionText,
                         const std::string &Path) {
    return {Path, VersionText, Info.Kind, Info.Size, Info.Sha256};
}

TUnitReport MakeUnitReport(const TRunOutcome &Outcome, const TImageFacts &Image, int32_t Unit) {
    TUnitReport report;
    // The clock is read here, so the report carries the time it was made. PortGiven, UnitId,
    // Operator, Lot and Attempt are not set here and keep their defaults.
    report.Time = platform::LocalTimeIso8601(std::time(nullptr));
    report.Station = platform::StationName();
    report.Port = Outcome.Port;
    report.Unit = Unit;
    report.Image = Image;
    report.DeviceVersion = Outcome.DeviceVersion;
    report.Result = Outcome.Result;
    report.Step = Outcome.Step;
    report.Record = Outcome.Record;
    report.FinalConfirmed = Outcome.FinalConfirmed;
    report.Seconds = Outcome.Traffic.Seconds;
    report.RecordsSent = Outcome.Traffic.RecordSends;
    report.RecordsRepeated = Outcome.Traffic.RecordRepeats;
    report.BytesOut = Outcome.Traffic.BytesOut;
    report.BytesIn = Outcome.Traffic.BytesIn;
    return report;
}
