// The prompts of a series that takes its units by Enter: a round over the ports waiting
// for their next unit, each unit's ID typed or scanned in port order (a barcode scanner
// types it and presses Enter), and the lever that starts them all. The lines come from a
// reader thread, so the ports under way are served meanwhile.
#pragma once

#include "linereader.h"
#include "options.h"
#include "stationport.h"
#include "terminaloutput.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cli {

class TStationPrompt {
public:
    TStationPrompt(const TOptions &Options, TTerminalOutput &Output, TLineReader &Reader);

    // A port to start, with its unit's ID (none: not given).
    struct TStart {
        size_t Port; // its index in the station's ports
        std::optional<std::string> UnitId;
    };
    // One pass of the station's loop. With no round open, one begins over the ports that
    // wait for Enter (TPortPhase::Idle), in port order, and the prompt is shown; a line
    // read is taken: an empty line first is the lever (every port of the round starts,
    // without IDs), else it is the next port's unit ID (an empty one: none, unless
    // --unit-id-required), and the round's ports start once each has its line. A refused
    // ID is told and asked again.
    std::vector<TStart> Poll(const std::vector<std::unique_ptr<TStationPort>> &Ports);
    // The input ended (its end, Ctrl+C, a hang-up, a line too long, the reader stopped):
    // no unit starts by Enter any more.
    bool Ended() const { return InputEnded; }

private:
    void ShowRound(const std::vector<std::unique_ptr<TStationPort>> &Ports);
    void ShowPortPrompt(const TStationPort &Port);

    const TOptions &Options;
    TTerminalOutput &Output;
    TLineReader &Reader;
    bool InputEnded = false;
    std::vector<size_t> Round;                       // the ports of the open round
    std::vector<std::optional<std::string>> UnitIds; // theirs, as given so far
    size_t At = 0;                                   // the port whose line comes next
};

// Text with the blanks (spaces, tabs) at both ends cut off: a scanner may add them.
std::string TrimBlanks(const std::string &Text);

} // namespace cli
