// The series' loop, one for a single port and for a station of several: the main thread
// waits serving every programmer's hand-overs, ticks them all every TickInterval, writes
// and keeps each unit's line as it ends, and starts units by the line (--wait) or by the
// operator's Enter, until no port takes units any more.
#include "station.h"

#include "format.h"
#include "handover.h"
#include "interrupt.h"
#include "linereader.h"
#include "stationport.h"
#include "stationprompt.h"
#include "stationview.h"
#include "unitrun.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <memory>

namespace cli {

namespace {

using Clock = std::chrono::steady_clock;
using TPorts = std::vector<std::unique_ptr<TStationPort>>;

std::string Duration(double Seconds) {
    const long s = Seconds < 0 ? 0 : static_cast<long>(Seconds + 0.5);
    return Format("%ld:%02ld", s / 60, s % 60);
}

bool Any(const TPorts &Ports, bool (*Holds)(const TStationPort &)) {
    return std::any_of(Ports.begin(), Ports.end(), [&](const auto &P) { return Holds(*P); });
}
bool UnderWay(const TStationPort &Port) {
    return Port.Phase() == TPortPhase::Running;
}

// The unit's line, written whole and brought to the disk before anything else happens;
// then the log kept, the result shown. False when the line could not be kept: the series
// ends, since every later unit would go unrecorded; the unit keeps its true result.
bool RecordUnit(TStationPort &Port, const TUnitReport &Report, TReportFile *File,
                TTerminalOutput &Output, THookQueue *Hooks) {
    bool kept = true;
    if (File) {
        std::string why;
        if (!File->Append(Report, why) || !File->Keep(why)) {
            Port.View().Error(why);
            kept = false;
        }
    }
    Output.KeepLog(); // a failure is told, and the series goes on without the log
    // The hook gets the line as the report has it, in the order the units end.
    if (Hooks)
        Hooks->Push(UnitReportLine(Report), Port.Name(), UnitResultKey(Report.Result),
                    Report.UnitId);
    nlohmann::json event = UnitReportJson(Report);
    event["type"] = "result";
    Port.View().Event(event);
    Port.View().Say(Format("Urządzenie nr %d", Report.Unit) +
                        (Report.Attempt > 1 ? Format(" (próba %d)", Report.Attempt) : "") +
                        (Report.UnitId ? ", ID " + *Report.UnitId : "") + ": " +
                        ResultText(Report.Result) + ".",
                    true);
    if (!kept)
        Port.View().Error(Format("Seria przerwana: wiersz raportu o urządzeniu nr %d nie został "
                                 "zapisany, więc następne urządzenia nie miałyby zapisu.",
                                 Report.Unit));
    return kept;
}

// The last lines: each port's counts (a station), the totals and the time; the summary
// object.
void Summarise(const TPorts &Ports, TTerminalOutput &Output, double Seconds) {
    TCounts totals;
    nlohmann::json ports = nlohmann::json::array();
    for (const std::unique_ptr<TStationPort> &port : Ports) {
        totals += port->Counts();
        if (Ports.size() > 1)
            Output.Line(TTo::Out, port->Name() + ": " + CountsText(port->Counts()) + ".");
        ports.push_back({{"port", port->Name()},
                         {"programmed", port->Counts().Programmed},
                         {"skipped", port->Counts().Skipped},
                         {"failed", port->Counts().Failed}});
    }
    Output.Line(TTo::Out, "Seria: " + CountsText(totals) + ", czas " + Duration(Seconds) + ".");
    Output.Event({{"type", "summary"},
                  {"programmed", totals.Programmed},
                  {"skipped", totals.Skipped},
                  {"failed", totals.Failed},
                  {"seconds", Seconds},
                  {"ports", ports}});
}

} // namespace

int RunSeries(const TOptions &Options, const TFirmwareImage &Image, const TImageFacts &Facts,
              TTerminalOutput &Output, TPortShow Show, const std::vector<std::string> &Descriptions,
              TReportFile *Report, THookQueue *Hooks) {
    TPorts ports;
    for (size_t i = 0; i < Options.Ports.size(); ++i)
        ports.push_back(std::make_unique<TStationPort>(
            Options, Options.Ports[i], i < Descriptions.size() ? Descriptions[i] : std::string(),
            Image, Facts, Output, Show));
    TLineReader reader(Output.Streams().In);
    TStationPrompt prompt(Options, Output, reader);
    TStationView panel(Output);

    bool taking = true;   // new units are taken (and failed ones tried again)
    bool stopped = false; // Ctrl+C: the units under way were stopped
    bool notKept = false; // a unit's line could not be kept
    bool hangUpTold = false;
    const auto began = Clock::now();
    auto nextTick = began;
    // With --wait each port's first unit is the first device to answer on it.
    if (Options.Wait)
        for (const std::unique_ptr<TStationPort> &port : ports)
            port->Begin(TUnitWait::Device);
    while (true) {
        const bool takesUnits = Any(ports, [](const TStationPort &P) { return P.TakesUnits(); });
        if (!Any(ports, UnderWay) && (!taking || !takesUnits))
            break;
        platform::WaitServingHandovers([&] {
            return Clock::now() >= nextTick || (platform::Interrupted() && !stopped) ||
                   (platform::HungUp() && taking) || (taking && reader.Ready()) ||
                   (taking && Hooks && Hooks->Failed()) || Any(ports, [](const TStationPort &P) {
                       return UnderWay(P) && (P.View().Ended() || P.View().PortLost());
                   });
        });
        if (platform::Interrupted() && !stopped) {
            // Ctrl+C: Stop answered Yes on every port; the units under way report how
            // they ended, the ones still awaited never began.
            stopped = true;
            taking = false;
            reader.Stop();
            for (const std::unique_ptr<TStationPort> &port : ports)
                port->Stop();
        }
        // A hang-up, or a required hook that failed (the queue told why): the units under
        // way run to their own end; no unit starts after them, and a port still waiting for
        // its unit stops waiting.
        const bool hungUp = platform::HungUp();
        if (taking && (hungUp || (Hooks && Hooks->Failed()))) {
            taking = false;
            reader.Stop();
            for (const std::unique_ptr<TStationPort> &port : ports)
                if (port->Phase() == TPortPhase::Absent ||
                    (UnderWay(*port) && !port->View().UnitBegun()))
                    port->Stop();
        }
        if (hungUp && !hangUpTold) {
            hangUpTold = true;
            Output.Line(TTo::Err, std::string("Sesja operatora została zamknięta: seria kończy "
                                              "się") +
                                      (Any(ports, UnderWay) ? " po urządzeniach w toku." : "."));
        }
        for (const std::unique_ptr<TStationPort> &port : ports)
            if (const std::optional<TUnitReport> report = port->TakeEnded()) {
                if (!RecordUnit(*port, *report, Report, Output, Hooks)) {
                    notKept = true;
                    taking = false;
                    reader.Stop();
                }
                port->Continue(taking);
            }
        // Every unit under way has its record kept: a held hang-up may end the program
        // (one port's line alone must not, while another port's unit runs).
        if (!Any(ports, UnderWay))
            platform::ReleaseHangUp();
        if (Clock::now() >= nextTick) {
            for (const std::unique_ptr<TStationPort> &port : ports)
                port->Tick();
            if (Show == TPortShow::Panel)
                panel.Draw(ports, std::chrono::duration<double>(Clock::now() - began).count());
            nextTick = std::max(nextTick + TickInterval, Clock::now());
        }
        if (taking && !Options.Wait) {
            for (const TStationPrompt::TStart &start : prompt.Poll(ports))
                ports[start.Port]->Begin(TUnitWait::None, start.UnitId);
            if (prompt.Ended())
                taking = false;
        }
    }
    reader.Stop();
    if (Show == TPortShow::Panel)
        panel.Draw(ports, std::chrono::duration<double>(Clock::now() - began).count());
    panel.End();
    Summarise(ports, Output, std::chrono::duration<double>(Clock::now() - began).count());
    TCounts totals;
    for (const std::unique_ptr<TStationPort> &port : ports)
        totals += port->Counts();
    if (totals.Failed > 0)
        return ExitFailed;
    if (Any(ports, [](const TStationPort &P) { return P.NeverOpened(); }))
        return ExitPortNotOpen;
    return notKept ? ExitNotKept : ExitProgrammed;
}

} // namespace cli
