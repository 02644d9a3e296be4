// The station's panel: a line per port and the totals.
#include "stationview.h"

#include "format.h"

namespace cli {

namespace {

// Rounds to the nearest second and shows a negative time as 0:00. Minutes don't roll over into
// hours: 62.5 gives "1:03", 3725 gives "62:05".
std::string Duration(double Seconds) {
    const long s = Seconds < 0 ? 0 : static_cast<long>(Seconds + 0.5);
    return Format("%ld:%02ld", s / 60, s % 60);
}

// What the port does, where no unit is under way.
const char *PhaseText(TPortPhase Phase) {
    switch (Phase) {
    case TPortPhase::Idle:
        return "czeka na Enter";
    case TPortPhase::Running:
        // Shown only until the view has a step to name; PortLine prefers that step.
        return "identyfikacja";
    case TPortPhase::Absent:
        return "brak portu: czekam na jego powrót";
    case TPortPhase::Done:
        return "gotowe";
    case TPortPhase::OutOfService:
        return "wyłączony z pracy";
    }
    return "?";
}

} // namespace

std::string PortLine(const TPortLineFacts &F) {
    std::string line = F.Port + (F.Description.empty() ? "" : " " + F.Description);
    line += Format(" | nr %d", F.Unit);
    if (F.Attempt > 1)
        line += Format(" (próba %d)", F.Attempt);
    line += " | ";
    if (F.Phase == TPortPhase::Running && !F.Status.Step.empty())
        line += F.Status.Step;
    else
        line += PhaseText(F.Phase);
    // A negative Done or a zero Records leaves the progress part out.
    if (F.Phase == TPortPhase::Running && F.Status.Done >= 0 && F.Status.Records > 0) {
        const double rate = F.Status.Seconds > 0 ? F.Status.BytesOut / F.Status.Seconds : 0;
        // Time left assumes the remaining records take the average time so far: 12 of 64 done in
        // 24 s is 2 s each, so 52 more give "1:44". Before the first record is done it shows
        // "0:00", which avoids dividing by zero.
        const double left = F.Status.Done > 0 ? F.Status.Seconds / F.Status.Done *
                                                    (F.Status.Records - F.Status.Done)
                                              : 0;
        line += Format(" %d/%d | %.0f B/s | pozostało %s", F.Status.Done, F.Status.Records, rate,
                       Duration(left).c_str());
    }
    // Last is set once a unit's final attempt is counted, so during a retry this is still the
    // previous unit's result.
    if (F.Last)
        line += std::string(" | ostatnie: ") + ResultText(*F.Last);
    line += Format(" | %d/%d/%d", F.Counts.Programmed, F.Counts.Skipped, F.Counts.Failed);
    return line;
}

std::string TotalsLine(const TCounts &Totals, int UnderWay, double Seconds) {
    return "Razem: " + CountsText(Totals) + Format(" | w toku: %d | czas ", UnderWay) +
           Duration(Seconds);
}

// The values are matched by position, so their order must follow the fields of TPortLineFacts.
TPortLineFacts LineFactsOf(TStationPort &Port) {
    return {Port.Name(),    Port.Description(),   Port.Phase(),      Port.Unit(),
            Port.Attempt(), Port.View().Status(), Port.LastResult(), Port.Counts()};
}

// Each port gives one line in every phase, so the panel's height stays the same from one draw to
// the next and its rows can be overwritten in place.
void TStationView::Draw(const std::vector<std::unique_ptr<TStationPort>> &Ports, double Seconds) {
    std::vector<std::string> lines;
    TCounts totals;
    int underWay = 0;
    for (const std::unique_ptr<TStationPort> &port : Ports) {
        lines.push_back(PortLine(LineFactsOf(*port)));
        totals += port->Counts();
        // Running covers a unit still awaited too, so this can exceed the number of units being
        // programmed.
        underWay += port->Phase() == TPortPhase::Running ? 1 : 0;
    }
    lines.push_back(TotalsLine(totals, underWay, Seconds));
    Output.Panel(lines);
}

} // namespace cli
