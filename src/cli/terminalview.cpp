// The terminal view: what the operator reads while tav100-cli programs a device.
#include "terminalview.h"

#include "format.h"
#include "interrupt.h"
#include "runsummary.h"
#include "texts.h"
#include "unitreport.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <ctime>

namespace cli {

namespace {

std::string Duration(double Seconds) {
    const long s = Seconds < 0 ? 0 : static_cast<long>(Seconds + 0.5);
    return Format("%ld:%02ld", s / 60, s % 60);
}

} // namespace

std::string RunStartLine(const std::string &Ports, const std::string &Image) {
    const std::time_t now = std::time(nullptr);
    char when[32] = "?";
    // Called on the main thread before the run's threads start: localtime's shared
    // buffer is not contended.
    if (const std::tm *local = std::localtime(&now))
        std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", local);
    return std::string("=== Początek przebiegu ") + when + ": port " + Ports + ", obraz " +
           (Image.empty() ? std::string("wbudowany") : Image) + " ===\n";
}

TTerminalView::TTerminalView(const TOptions &O, TTerminal T)
    : Options(O), Port(O.Port), Show(TPortShow::Lines),
      OwnOutput(std::make_unique<TTerminalOutput>(T, O.LogFile)), Out(*OwnOutput) {}

TTerminalView::TTerminalView(const TOptions &O, TTerminalOutput &Output, std::string P, TPortShow S)
    : Options(O), Port(std::move(P)), Show(S),
      Prefix(S == TPortShow::Lines ? std::string() : Port + ": "), Out(Output) {}

TTerminalView::~TTerminalView() = default;

bool TTerminalView::OpenLog(std::string &Error) {
    return OpenLog({Options.Image, Options.Port, Options.ReportFile}, Error);
}

bool TTerminalView::OpenLog(const std::vector<std::string> &MustNotBe, std::string &Error) {
    return Out.OpenLog(MustNotBe, RunStartLine(Options.Port, Options.Image), Error);
}

void TTerminalView::Line(TTo To, const std::string &Text) {
    Out.Line(To, Prefix + Text);
}

void TTerminalView::ShowStep(const char *Caption, TRunStep Step) {
    State.Step = Caption;
    if (!Options.Quiet && Show != TPortShow::Panel)
        Line(TTo::Out, Caption);
    Event({{"type", "step"}, {"step", RunStepKey(Step)}});
}

void TTerminalView::Say(const std::string &Text, bool Always) {
    if (!Options.Quiet || Always)
        Line(TTo::Out, Text);
}

void TTerminalView::Prompt(const std::string &Text) {
    Line(TTo::Err, Text);
}

void TTerminalView::TellInputTooLong() {
    Out.Line(TTo::Err, "Odrzucono wiersz wejścia dłuższy niż " +
                           std::to_string(platform::MaxInputLine) +
                           " bajtów: to nie jest odpowiedź operatora.");
}

void TTerminalView::Event(const nlohmann::json &Object) {
    if (!Out.JsonShown())
        return;
    // A series names the port of every object: a station's ports share the stream.
    if (Options.Command == TCommand::Series && !Object.contains("port")) {
        nlohmann::json named = Object;
        named["port"] = Port;
        Out.Event(named);
        return;
    }
    Out.Event(Object);
}

void TTerminalView::BeginUnit(int Number) {
    Unit = Number;
    Outcome.reset();
    NoPort = false;
    Begun = false;
    LastTenth = -1;
    State = {};
}

void TTerminalView::ShowIdentifying() {
    ShowStep(texts::StepIdentify, TRunStep::Identify);
}

void TTerminalView::ShowNoPort(const std::string &Why) {
    NoPort = true;
    Error(Why);
}

void TTerminalView::ShowErasing() {
    ShowStep(texts::StepErase, TRunStep::Erase);
}

void TTerminalView::ShowProgramming() {
    ShowStep(texts::StepProgram, TRunStep::Program);
}

void TTerminalView::ShowProgress(int32_t Done, int32_t Records, uint64_t Bytes, double Seconds) {
    if (Records <= 0 || Done < 0)
        return;
    State.Done = Done;
    State.Records = Records;
    State.BytesOut = Bytes;
    State.Seconds = Seconds;
    // Once per tick of the caller (300 ms) at most.
    Event({{"type", "progress"},
           {"records_done", Done},
           {"records", Records},
           {"bytes_out", Bytes},
           {"seconds", Seconds}});
    if (Options.Quiet || Show == TPortShow::Panel)
        return;
    if (Show == TPortShow::Prefixed || !Out.Streams().OutTakesEscapes) {
        // Plain lines, one per tenth of the records: a log that a script keeps stays short,
        // and a file, a pipe or a console without escape codes shows no stray codes.
        const int32_t tenth = static_cast<int32_t>(int64_t{Done} * 10 / Records);
        if (tenth == LastTenth)
            return;
        LastTenth = tenth;
        Line(TTo::Out, std::string(texts::StepProgram) + ": " + std::to_string(Done) + "/" +
                           std::to_string(Records));
        return;
    }
    const double rate = Seconds > 0 ? static_cast<double>(Bytes) / Seconds : 0;
    const double left = Done > 0 ? Seconds / Done * (Records - Done) : 0;
    Out.Progress(Format("%s: %d/%d rekordów, %llu B, %.0f B/s, pozostało %s", texts::StepProgram,
                        Done, Records, static_cast<unsigned long long>(Bytes), rate,
                        Duration(left).c_str()));
}

void TTerminalView::ShowSuccess() {
    Line(TTo::Out, texts::Programmed);
}

void TTerminalView::ShowFailure(const std::string &Text) {
    Line(TTo::Err, Text);
}

void TTerminalView::ShowDeclined() {
    if (platform::Interrupted())
        return; // the question was cut short: the program tells of the interrupt
    Line(TTo::Err, "Odpowiedź Nie: urządzenie nie zostało zaprogramowane.");
}

void TTerminalView::Notify(const std::string &Text) {
    // The only notice of a run is the wrong device, which ends it.
    Line(TTo::Err, Text);
}

void TTerminalView::RunEnded(const TRunOutcome &Ended) {
    Outcome = Ended;
    State.Step.clear();
    if (Ended.Result == TRunResult::Programmed)
        return;
    if (Ended.StoppedBy == TStopCause::TimeLimit) {
        Line(TTo::Err, "Przekroczono czas programowania (" +
                           std::to_string(Options.RunLimit.count()) + " s) na etapie " +
                           RunStepName(Ended.Step.value_or(TRunStep::Identify)) + ".");
    } else if (Ended.StoppedBy == TStopCause::Operator || platform::Interrupted()) {
        // Ctrl+C, also when it cut the version question short.
        Line(TTo::Err, "Przerwano programowanie.");
    } else if (Ended.Result == TRunResult::Failed &&
               Ended.Line.Kind != platform::PortErrorKind::None) {
        Line(TTo::Err, "Port " + Ended.Port + ": " + Ended.Line.Message);
    }
}

void TTerminalView::ShowPolicyAnswer(const TPolicyAnswer &A) {
    const std::string by = std::string("--policy ") + PolicyKey(A.Policy);
    Event({{"type", "answer"},
           {"question", "version"},
           {"device_version", A.DeviceVersion},
           {"image_version", A.ImageVersion},
           {"answer", A.Action == TUnitAction::Program ? "yes" : "no"},
           {"by", by}});
    if (A.Action == TUnitAction::SkipSame)
        Say("Pominięto: urządzenie ma już wersję " + A.DeviceVersion + " obrazu (" + by + ").",
            true);
    else if (A.Action == TUnitAction::SkipNewer)
        Say("Pominięto: urządzenie ma nowszą wersję (" + A.DeviceVersion + ") niż obraz (" +
                A.ImageVersion + ") (" + by + ").",
            true);
}

void TTerminalView::ShowWaitingForUnplug() {
    State.Step = "czeka na odłączenie";
    if (Show != TPortShow::Panel)
        Prompt(Format("Odłącz urządzenie nr %d: czekam, aż linia ucichnie.", Unit - 1));
    Event({{"type", "waiting"}, {"unit", Unit}, {"for", "unplug"}});
}

void TTerminalView::ShowWaitingForDevice() {
    State.Step = "czeka na urządzenie";
    if (Show != TPortShow::Panel)
        Prompt(Format("Podłącz urządzenie nr %d: czekam na jego odpowiedź.", Unit));
    Event({{"type", "waiting"}, {"unit", Unit}, {"for", "device"}});
}

void TTerminalView::ShowUnitBegun() {
    Begun = true;
    // A single run is no unit of a series: its events have no unit number.
    if (Options.Command == TCommand::Series)
        Event({{"type", "unit"}, {"unit", Unit}});
}

void TTerminalView::Error(const std::string &Text) {
    Line(TTo::Err, Text);
}

bool TTerminalView::Ask(const std::string &Question) {
    Line(TTo::Out, Question);
    const auto answered = [&](bool Yes, const char *By) {
        Event({{"type", "answer"},
               {"question", TerminalText(Question)},
               {"answer", Yes ? "yes" : "no"},
               {"by", By}});
        return Yes;
    };
    switch (Options.Answer) {
    case TAnswer::Yes:
        Line(TTo::Out, "Tak (--yes)");
        return answered(true, "--yes");
    case TAnswer::No:
        Line(TTo::Out, "Nie (--no)");
        return answered(false, "--no");
    case TAnswer::Ask:
        break;
    }
    if (!Out.Streams().InIsTerminal) {
        // Nothing is programmed without a Yes: a script has to say so.
        Line(TTo::Err, "Nie (brak odpowiedzi: aby programować, podaj --yes)");
        return answered(false, "input");
    }
    // The log goes on while the operator thinks.
    while (true) {
        Out.Write(TTo::Out, "[T/N] ");
        // Ctrl+C, a hang-up, a line too long to be typed end the wait as well as the end
        // of the input: no Yes was given.
        const platform::TInputLine input = platform::ReadInputLine(Out.Streams().In);
        if (input.End == platform::TInputEnd::TooLong)
            TellInputTooLong();
        const std::optional<std::string> answer =
            input.End == platform::TInputEnd::Line ? std::optional(input.Text) : std::nullopt;
        const bool yes =
            answer && !answer->empty() && (answer->front() == 'T' || answer->front() == 't');
        const bool no =
            !answer || (!answer->empty() && (answer->front() == 'N' || answer->front() == 'n'));
        if (yes || no)
            return answered(yes, answer ? "operator" : "input");
    }
}

bool TTerminalView::LogShown() {
    return Out.LogShown();
}

void TTerminalView::Log(const std::string &Text) {
    // A station's log names the port of each line: its ports share the file.
    Out.LogLine(Prefix + Text);
    // The run's summary is shown like the result, and a device that did not confirm
    // leaving its loader is told on the error stream whatever else is shown; the frames
    // only in the log file.
    if (Text == texts::FinishUnconfirmed)
        Line(TTo::Err, Text);
    else if (!Options.Quiet && Text.rfind("Podsumowanie:", 0) == 0)
        Line(TTo::Out, Text);
}

} // namespace cli
