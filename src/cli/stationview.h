// The station's view on a terminal that takes escape codes: one line per port (its
// adapter, unit, step, records done, rate, time left, last result, counts) and a totals
// line, kept in the terminal's last rows and redrawn in place at each tick while the
// other lines scroll above them.
#pragma once

#include "stationport.h"
#include "terminaloutput.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cli {

// What a port's line shows.
struct TPortLineFacts {
    std::string Port, Description;
    TPortPhase Phase = TPortPhase::Idle;
    int Unit = 1, Attempt = 1;
    TPortStatus Status;
    std::optional<TRunResult> Last;
    TCounts Counts;
};

// "/dev/ttyUSB0 FTDI FT232R | nr 3 | Programowanie 12/64 | 960 B/s | pozostało 0:42 |
// ostatnie: zaprogramowane | 2/0/1" (programmed, skipped, failed).
std::string PortLine(const TPortLineFacts &Facts);
// "Razem: zaprogramowane: 4, pominięte: 0, nieudane: 1 | w toku: 2 | czas 3:05"
std::string TotalsLine(const TCounts &Totals, int UnderWay, double Seconds);

class TStationView {
public:
    explicit TStationView(TTerminalOutput &Output) : Output(Output) {}
    ~TStationView() { End(); }
    // Draws the panel of Ports (nothing when the terminal cannot show it).
    void Draw(const std::vector<std::unique_ptr<TStationPort>> &Ports, double Seconds);
    // The last panel stays above the lines that follow.
    void End() { Output.EndPanel(); }

private:
    TTerminalOutput &Output;
};

// The port's facts for its line.
TPortLineFacts LineFactsOf(TStationPort &Port);

} // namespace cli
