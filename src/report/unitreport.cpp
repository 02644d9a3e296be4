// The unit's report line.
#include "unitreport.h"

#include <nlohmann/json.hpp>

// Turns a unit's report into one line of JSON and maps results and steps to the fixed keys used in
// it. UnitReportLine builds the object with UnitReportJson, makes it a single line with JsonLine
// and adds the line break. UnitResultOfKey goes the other way, for reading reports back.
const char *UnitResultKey(TRunResult Result) {
    switch (Result) {
    case TRunResult::Programmed:
        return "programmed";
    case TRunResult::SkippedSame:
        return "skipped-same";
    case TRunResult::SkippedNewer:
        return "skipped-newer";
    case TRunResult::WrongDevice:
        return "wrong-device";
    case TRunResult::Failed:
        return "failed";
    case TRunResult::Stopped:
        return "stopped";
    }
    return "?";
}

// Compares Key with what UnitResultKey gives for each result, so the spellings live in one place.
// A new result must join this list too, or its key would not be recognised when read back.
std::optional<TRunResult> UnitResultOfKey(std::string_view Key) {
    for (const TRunResult result :
         {TRunResult::Programmed, TRunResult::SkippedSame, TRunResult::SkippedNewer,
          TRunResult::WrongDevice, TRunResult::Failed, TRunResult::Stopped})
        if (Key == UnitResultKey(result))
            return result;
    return std::nullopt;
}

const char *RunStepKey(TRunStep Step) {
    switch (Step) {
    case TRunStep::Identify:
        return "identify";
    case TRunStep::Erase:
        return "erase";
    case TRunStep::Program:
        return "program";
    case TRunStep::End:
        return "end";
    }
    return "?";
}

nlohmann::json UnitReportJson(const TUnitReport &R) {
    nlohmann::json image = {{"version", R.Image.Version},
                            {"kind", R.Image.Kind},
                            {"size", R.Image.Size},
                            {"sha256", R.Image.Sha256}};
    // The built-in image has no path, which is written as null, not as an empty text.
    image["path"] = R.Image.Path.empty() ? nlohmann::json() : nlohmann::json(R.Image.Path);
    nlohmann::json line = {{"time", R.Time},
                           {"station", R.Station},
                           {"port", R.Port},
                           {"unit", R.Unit},
                           {"image", image},
                           {"result", UnitResultKey(R.Result)},
                           {"seconds", R.Seconds},
                           {"records_sent", R.RecordsSent},
                           {"records_repeated", R.RecordsRepeated},
                           {"bytes_out", R.BytesOut},
                           {"bytes_in", R.BytesIn}};
    // The one key that is left out when it has nothing to say; the others stay in the line with
    // null.
    if (!R.PortGiven.empty() && R.PortGiven != R.Port)
        line["port_given"] = R.PortGiven;
    line["device_version"] = R.DeviceVersion ? nlohmann::json(*R.DeviceVersion) : nlohmann::json();
    line["final_confirmed"] =
        R.FinalConfirmed ? nlohmann::json(*R.FinalConfirmed) : nlohmann::json();
    line["step"] = R.Step ? nlohmann::json(RunStepKey(*R.Step)) : nlohmann::json();
    // Record counts from 0 and the report from 1: record 0 is written as 1. Outside the
    // programming step, or with Record at -1, the key is null.
    line["record"] = R.Step == TRunStep::Program && R.Record >= 0 ? nlohmann::json(R.Record + 1)
                                                                  : nlohmann::json();
    const auto text = [](const std::optional<std::string> &Text) {
        return Text ? nlohmann::json(*Text) : nlohmann::json();
    };
    line["unit_id"] = text(R.UnitId);
    line["operator"] = text(R.Operator);
    line["lot"] = text(R.Lot);
    line["attempt"] = R.Attempt;
    return line;
}

std::string JsonLine(const nlohmann::json &Object) {
    // Indent -1 keeps the object on one line, and line breaks inside texts are escaped, so one
    // object is one line of the file. Non-ASCII characters are written as they are; without the
    // replace handler, invalid UTF-8 would make dump throw.
    return Object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string UnitReportLine(const TUnitReport &Report) {
    return JsonLine(UnitReportJson(Report)) + "\n";
}
