// The version policies and what each does with identification's outcome.
#include "versionpolicy.h"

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
