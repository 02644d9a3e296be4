// How the version question of a run is answered: by the operator (the view's question),
// or by a policy that the engine applies itself, once for every unit of a series.
#pragma once

#include "states.h"

#include <optional>
#include <string>
#include <string_view>

// upgrade programs only a device older than the image, same-ok also one of the same
// version, any whatever answers as a TAV-100.
enum class TPolicy { Upgrade, SameOk, Any };
// "upgrade", "same-ok", "any": the keys of the command line and of its JSON.
std::optional<TPolicy> PolicyFromKey(std::string_view Key);
const char *PolicyKey(TPolicy Policy);

enum class TUnitAction { Program, SkipSame, SkipNewer, WrongDevice };
// What a policy does once identification has led to State (stAskOlder, stSameVersion,
// stAskNewer or stWrongDevice); none for any other state.
std::optional<TUnitAction> UnitActionFor(TPolicy Policy, TState State);

// The answer a policy gave, as the view is told it: the command line prints a skip and
// writes its JSON "answer" event from it.
struct TPolicyAnswer {
    TPolicy Policy = TPolicy::SameOk;
    TUnitAction Action = TUnitAction::Program;
    std::string DeviceVersion; // as the questions show it ("2.10")
    std::string ImageVersion;  // as the title shows it ("2.15 PL")
};
