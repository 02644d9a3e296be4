// The unit's report line and the series' version rule.
#include "unitreport.h"

#include <nlohmann/json.hpp>

const char *UnitResultKey(TUnitResult Result) {
    switch (Result) {
    case TUnitResult::Programmed:
        return "programmed";
    case TUnitResult::SkippedSame:
        return "skipped-same";
    case TUnitResult::SkippedNewer:
        return "skipped-newer";
    case TUnitResult::WrongDevice:
        return "wrong-device";
    case TUnitResult::Failed:
        return "failed";
    case TUnitResult::Stopped:
        return "stopped";
    }
    return "?";
}

bool IsSkipped(TUnitResult Result) {
    return Result == TUnitResult::SkippedSame || Result == TUnitResult::SkippedNewer ||
           Result == TUnitResult::WrongDevice;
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
    if (!R.PortGiven.empty() && R.PortGiven != R.Port)
        line["port_given"] = R.PortGiven;
    line["device_version"] = R.DeviceVersion ? nlohmann::json(*R.DeviceVersion) : nlohmann::json();
    line["step"] = R.Step ? nlohmann::json(RunStepKey(*R.Step)) : nlohmann::json();
    line["record"] = R.Step == TRunStep::Program && R.Record >= 0 ? nlohmann::json(R.Record + 1)
                                                                  : nlohmann::json();
    return line;
}

std::string JsonLine(const nlohmann::json &Object) {
    return Object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string UnitReportLine(const TUnitReport &Report) {
    return JsonLine(UnitReportJson(Report)) + "\n";
}

std::optional<TPolicy> PolicyFromKey(std::string_view Key) {
    for (TPolicy policy : {TPolicy::Upgrade, TPolicy::SameOk, TPolicy::Any})
        if (Key == PolicyKey(policy))
            return policy;
    return std::nullopt;
}

const char *PolicyKey(TPolicy Policy) {
    switch (Policy) {
    case TPolicy::Upgrade:
        return "upgrade";
    case TPolicy::SameOk:
        return "same-ok";
    case TPolicy::Any:
        return "any";
    }
    return "?";
}

std::optional<TUnitAction> UnitActionFor(TPolicy Policy, TState State) {
    switch (State) {
    case stWrongDevice:
        return TUnitAction::WrongDevice;
    case stAskNewer: // the device is older than the image
        return TUnitAction::Program;
    case stSameVersion:
        return Policy == TPolicy::Upgrade ? TUnitAction::SkipSame : TUnitAction::Program;
    case stAskOlder: // the device is newer than the image
        return Policy == TPolicy::Any ? TUnitAction::Program : TUnitAction::SkipNewer;
    default:
        return std::nullopt;
    }
}
