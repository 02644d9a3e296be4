// The station's prompts: the round over the ports waiting for Enter, the unit IDs, the
// lever.
#include "stationprompt.h"

#include "format.h"
#include "text.h"

#include <nlohmann/json.hpp>

namespace cli {

// Blanks inside the text stay. Text of blanks alone comes back empty, so Poll takes it for an
// empty line.
std::string TrimBlanks(const std::string &Text) {
    const auto blank = [](char C) { return C == ' ' || C == '\t'; };
    size_t begin = 0, end = Text.size();
    while (begin < end && blank(Text[begin]))
        ++begin;
    // Stopping at begin keeps end from running below it: for two spaces both are 2, and substr(2,
    // 0) gives an empty string.
    while (end > begin && blank(Text[end - 1]))
        --end;
    return Text.substr(begin, end - begin);
}

TStationPrompt::TStationPrompt(const TOptions &O, TTerminalOutput &Out, TLineReader &R)
    : Options(O), Output(Out), Reader(R) {}

void TStationPrompt::ShowPortPrompt(const TStationPort &Port) {
    Output.Line(TTo::Err, Format("Port %s, urządzenie nr %d: zeskanuj albo wpisz jego ID%s.",
                                 Port.Name().c_str(), Port.Unit(),
                                 Options.UnitIdRequired ? "" : " (Enter: bez ID)"));
}

// Round must hold at least one port, since front() is read without a check; Poll calls this only
// after filling it.
void TStationPrompt::ShowRound(const std::vector<std::unique_ptr<TStationPort>> &Ports) {
    // One object per round: the first port's unit as a series of one port has it, and
    // every port the Enter starts.
    nlohmann::json round = nlohmann::json::array();
    for (const size_t i : Round)
        round.push_back({{"port", Ports[i]->Name()}, {"unit", Ports[i]->Unit()}});
    Ports[Round.front()]->View().Event(
        {{"type", "prompt"}, {"unit", Ports[Round.front()]->Unit()}, {"ports", round}});
    // The station's size decides, not the round's: when one port of several is waiting, the
    // operator still needs its name.
    if (Ports.size() == 1) {
        // A series of one port: its unit and the counts so far.
        const TStationPort &port = *Ports.front();
        // Unit() has already moved on when a failure is shown: after unit 3 failed it returns 4,
        // so the text says to unplug 3 and plug in 4.
        const std::string unit =
            port.LastFailed()
                ? Format("Urządzenie nr %d nie zostało zaprogramowane. Odłącz je, podłącz "
                         "urządzenie nr %d",
                         port.Unit() - 1, port.Unit())
                : Format("Podłącz urządzenie nr %d", port.Unit());
        Output.Line(TTo::Err,
                    unit +
                        (Options.UnitIdRequired ? ", zeskanuj albo wpisz jego ID i naciśnij Enter"
                                                : " i naciśnij Enter (jego ID można przedtem "
                                                  "zeskanować albo wpisać)") +
                        " (" + CountsText(port.Counts()) + ").");
        return;
    }
    std::string ready;
    for (const size_t i : Round) {
        const TStationPort &port = *Ports[i];
        ready += (ready.empty() ? "" : ", ") + port.Name() + Format(" (nr %d", port.Unit()) +
                 (port.LastFailed() ? Format("; odłącz nieudane nr %d)", port.Unit() - 1)
                                    : std::string(")"));
    }
    // Where IDs are required an empty line starts nothing, so the first port's ID is asked for
    // instead of offering Enter for all.
    if (Options.UnitIdRequired) {
        Output.Line(TTo::Err, "Gotowe porty: " + ready + ".");
        ShowPortPrompt(*Ports[Round.front()]);
        return;
    }
    Output.Line(TTo::Err, "Gotowe porty: " + ready +
                              ". Naciśnij Enter, aby zacząć na wszystkich, albo najpierw "
                              "zeskanuj lub wpisz ID urządzenia na porcie " +
                              Ports[Round.front()]->Name() + ".");
}

// Returns at once when no line has come, leaving the round open for the next pass. Each path that
// needs another line calls Reader.Want() before returning. A port that turns Idle during an open
// round waits for the next one.
std::vector<TStationPrompt::TStart>
TStationPrompt::Poll(const std::vector<std::unique_ptr<TStationPort>> &Ports) {
    if (InputEnded)
        return {};
    if (Round.empty()) {
        for (size_t i = 0; i < Ports.size(); ++i)
            if (Ports[i]->Phase() == TPortPhase::Idle)
                Round.push_back(i);
        if (Round.empty())
            return {};
        // UnitIds runs parallel to Round, and At indexes both.
        UnitIds.assign(Round.size(), std::nullopt);
        At = 0;
        ShowRound(Ports);
        Reader.Want();
    }
    std::optional<platform::TInputLine> line = Reader.Take();
    if (!line)
        return {};
    // The end of input drops the open round together with the IDs already given, and no later call
    // opens another.
    if (line->End != platform::TInputEnd::Line) {
        if (line->End == platform::TInputEnd::TooLong)
            Output.Line(TTo::Err, "Odrzucono wiersz wejścia dłuższy niż " +
                                      std::to_string(platform::MaxInputLine) +
                                      " bajtów: to nie jest odpowiedź operatora.");
        InputEnded = true;
        Round.clear();
        return {};
    }
    const std::string id = TrimBlanks(line->Text);
    const TStationPort &port = *Ports[Round[At]];
    // At stays put here and after a refused ID, so the next line answers for the same port.
    if (id.empty() && Options.UnitIdRequired) {
        Output.Line(TTo::Err, "ID urządzenia jest wymagane (--unit-id-required).");
        ShowPortPrompt(port);
        Reader.Want();
        return {};
    }
    if (const std::optional<std::string> refused = FieldRefusal(id)) {
        Output.Line(TTo::Err, "Odrzucono ID " + platform::PlainText(id) + ": " + *refused + ".");
        ShowPortPrompt(port);
        Reader.Want();
        return {};
    }
    // An empty first line is the lever: every port of the round starts without an ID.
    const bool lever = id.empty() && At == 0;
    if (!id.empty())
        UnitIds[At] = id;
    // With three ports and the lines "A1", "" and "C3", At goes 1, 2, 3: the second port keeps no
    // ID, and the third line ends the round. The lever skips the increment and goes straight to
    // the starts.
    if (!lever && ++At < Round.size()) {
        ShowPortPrompt(*Ports[Round[At]]);
        Reader.Want();
        return {};
    }
    std::vector<TStart> starts;
    // The other ports' work goes on between lines, so the phase is checked again: a port no longer
    // Idle is left out along with its ID.
    for (size_t k = 0; k < Round.size(); ++k)
        if (Ports[Round[k]]->Phase() == TPortPhase::Idle)
            starts.push_back({Round[k], UnitIds[k]});
    // The caller has to begin the returned ports before the next Poll, or those still Idle would
    // be prompted for again.
    Round.clear();
    return starts;
}

} // namespace cli
