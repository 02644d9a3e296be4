// The run's report from the programmer.
#include "runreport.h"

#include "station.h"

#include <ctime>

TUnitReport MakeUnitReport(const TProgrammer &Programmer, const std::string &ImagePath,
                           const std::string &Port, int32_t Unit, const TUnitOutcome &Outcome,
                           double Seconds, const TRunFigures &Before) {
    TUnitReport report;
    report.Time = platform::LocalTimeIso8601(std::time(nullptr));
    report.Station = platform::StationName();
    report.Port = Port;
    report.Unit = Unit;
    report.Image.Path = ImagePath;
    report.Image.Version = Programmer.FirmwareVersionText;
    report.Image.Kind = Programmer.ImageInfo.Kind;
    report.Image.Size = Programmer.ImageInfo.Size;
    report.Image.Sha256 = Programmer.ImageInfo.Sha256;
    report.DeviceVersion = Programmer.DeviceVersionOfRun();
    report.Result = Outcome.Result;
    report.Step = Outcome.Step;
    report.Record = Outcome.Record;
    report.Seconds = Seconds;
    const TRunFigures now = Programmer.Traffic();
    report.RecordsSent = now.RecordSends - Before.RecordSends;
    report.RecordsRepeated = now.RecordRepeats - Before.RecordRepeats;
    report.BytesOut = now.BytesOut - Before.BytesOut;
    report.BytesIn = now.BytesIn - Before.BytesIn;
    return report;
}
