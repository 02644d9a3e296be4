// A unit as a front end orders it from the engine (TProgrammer::ProgramUnit): the port,
// who answers the version question, the unit's time limit, and what to wait for first.
#pragma once

#include "versionpolicy.h"

#include <chrono>
#include <optional>
#include <string>

// What a unit waits for before it begins. While it waits, identification goes out without
// its limit.
enum class TUnitWait : uint8_t {
    None,    // the unit is on the line: it begins as the port opens
    Device,  // the unit begins once a device answers identification
    Silence, // first the line must fall silent (the last unit unplugged: its answers move
             // nothing meanwhile), then as Device; but a device that answers another
             // version than the last unit was left with (the image's once programmed, its
             // own once skipped) is another unit, on the line already: it begins at once.
             // Where the versions cannot tell the units apart (the same version, a loader
             // answering the handshake, a unit that failed) the silence alone does.
};

struct TUnitOrder {
    std::string Port; // by the name to open; kept open when it is open already
    // None: the operator is asked (the view's Ask); else the policy answers.
    std::optional<TPolicy> Policy;
    // From the unit's beginning; zero: none. A unit over its limit is stopped.
    std::chrono::milliseconds TimeLimit{0};
    TUnitWait Wait = TUnitWait::None;
};

// How long the line must stay silent, while identification goes out, before a unit that
// waits for silence takes the next device: the last unit is unplugged.
inline constexpr std::chrono::seconds SilenceBeforeNextUnit{2};
