// The terminal view: what the operator reads while tav100-cli programs a device.
#include "terminalview.h"

#include "console.h"
#include "format.h"
#include "interrupt.h"
#include "reportfile.h"
#include "runsummary.h"
#include "texts.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <system_error>

namespace cli {

namespace {

// The program's texts break lines with "\r", as message boxes take them.
std::string TerminalText(std::string Text) {
    for (char &c : Text)
        if (c == '\r')
            c = '\n';
    return Text;
}

// The first line a run writes to its log: when it began, on which port, with which image.
std::string RunStartLine(const TOptions &Options) {
    const std::time_t now = std::time(nullptr);
    char when[32] = "?";
    // Called on the main thread before the run's threads start: localtime's shared
    // buffer is not contended.
    if (const std::tm *local = std::localtime(&now))
        std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", local);
    return std::string("=== Początek przebiegu ") + when + ": port " + Options.Port + ", obraz " +
           (Options.Image.empty() ? std::string("wbudowany") : Options.Image) + " ===\n";
}

// The stream as the operator knows it.
std::string StreamName(std::FILE *Stream) {
    switch (fileno(Stream)) {
    case 1:
        return "standardowe wyjście";
    case 2:
        return "wyjście błędów";
    default:
        return "wyjście";
    }
}

std::string Duration(double Seconds) {
    const long s = Seconds < 0 ? 0 : static_cast<long>(Seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

} // namespace

TTerminalView::TTerminalView(const TOptions &O, TTerminal T) : Options(O), Terminal(T) {}

TTerminalView::~TTerminalView() {
    CloseLog();
}

bool TTerminalView::OpenLog(std::string &Error) {
    return OpenLog({Options.Image, Options.Port, Options.ReportFile}, Error);
}

bool TTerminalView::OpenLog(const std::vector<std::string> &MustNotBe, std::string &Error) {
    std::lock_guard hold(Lock);
    if (Options.LogFile.empty())
        return true;
    platform::AppendOpen log = platform::OpenAppendFile(Options.LogFile, MustNotBe);
    if (log.Error != platform::FileError::None) {
        Error = AppendRefusalText("logu", Options.LogFile, log, MustNotBe);
        return false;
    }
    // Earlier runs stay in the file: each run begins with a line of its own.
    std::string why;
    if (!log.File.Append(RunStartLine(Options), why)) {
        Error = "Nie można pisać do pliku logu " + Options.LogFile + " (" + why + ").";
        return false;
    }
    LogFile = std::move(log.File);
    return true;
}

bool TTerminalView::CloseLog() {
    std::lock_guard hold(Lock);
    std::string why;
    if (LogFile.IsOpen() && !LogFile.Keep(why))
        LogBroke(why);
    else if (!LogFile.Close(why) && !LogBroken)
        LogBroke(why);
    return !LogBroken;
}

bool TTerminalView::LogFailed() const {
    std::lock_guard hold(Lock);
    return LogBroken;
}

bool TTerminalView::KeepLog() {
    std::lock_guard hold(Lock);
    std::string why;
    if (LogFile.IsOpen() && !LogFile.Keep(why))
        LogBroke(why);
    return !LogBroken;
}

bool TTerminalView::OutputLost() const {
    std::lock_guard hold(Lock);
    return !LostStreams.empty();
}

void TTerminalView::Put(std::FILE *To, const std::string &Text) {
    if (std::find(LostStreams.begin(), LostStreams.end(), To) != LostStreams.end())
        return;
    errno = 0;
    if (platform::WriteText(To, Text))
        return;
    const int code = errno != 0 ? errno : EIO;
    const bool first = LostStreams.empty();
    LostStreams.push_back(To);
    // Once, on the error stream when it still takes text. SIGPIPE is ignored: a reader
    // that went away shows here as EPIPE, and the device's programming goes on.
    if (first && To != Terminal.Err)
        Put(Terminal.Err, "Zapis na " + StreamName(To) + " nie powiódł się (" +
                              std::generic_category().message(code) +
                              "): dalsze wyniki nie są tam zapisywane.\n");
}

void TTerminalView::LogBroke(const std::string &Why) {
    LogBroken = true;
    std::string ignored;
    LogFile.Close(ignored); // the log ends where the write failed
    Line(Terminal.Err, "Zapis do pliku logu " + Options.LogFile + " nie powiódł się (" + Why +
                           "): log jest niepełny, dalsze wiersze nie są zapisywane.");
}

void TTerminalView::EndProgressLine() {
    if (ProgressShown) {
        Put(Terminal.Out, "\n");
        ProgressShown = false;
    }
}

void TTerminalView::Line(std::FILE *To, const std::string &Text) {
    EndProgressLine();
    Put(To, TerminalText(Text) + "\n");
}

void TTerminalView::ShowStep(const char *Caption, TRunStep Step) {
    std::lock_guard hold(Lock);
    if (!Options.Quiet)
        Line(Terminal.Out, Caption);
    EventLocked({{"type", "step"}, {"step", RunStepKey(Step)}});
}

void TTerminalView::Say(const std::string &Text, bool Always) {
    std::lock_guard hold(Lock);
    if (!Options.Quiet || Always)
        Line(Terminal.Out, Text);
}

void TTerminalView::Prompt(const std::string &Text) {
    std::lock_guard hold(Lock);
    Line(Terminal.Err, Text);
}

void TTerminalView::TellInputTooLong() {
    std::lock_guard hold(Lock);
    Line(Terminal.Err, "Odrzucono wiersz wejścia dłuższy niż " +
                           std::to_string(platform::MaxInputLine) +
                           " bajtów: to nie jest odpowiedź operatora.");
}

void TTerminalView::Event(const nlohmann::json &Object) {
    std::lock_guard hold(Lock);
    EventLocked(Object);
}

void TTerminalView::EventLocked(const nlohmann::json &Object) {
    if (!Terminal.Json)
        return;
    Put(Terminal.Json, JsonLine(Object) + "\n");
}

void TTerminalView::BeginUnit(int Number) {
    std::lock_guard hold(Lock);
    Unit = Number;
    Outcome.reset();
    NoPort = false;
    Begun = false;
    LastTenth = -1;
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
    std::lock_guard hold(Lock);
    if (Records <= 0 || Done < 0)
        return;
    // Once per tick of the caller (300 ms) at most.
    EventLocked({{"type", "progress"},
                 {"records_done", Done},
                 {"records", Records},
                 {"bytes_out", Bytes},
                 {"seconds", Seconds}});
    if (Options.Quiet)
        return;
    if (!Terminal.OutTakesEscapes) {
        // Plain lines, one per tenth of the records: a log that a script keeps stays short,
        // and a file, a pipe or a console without escape codes shows no stray codes.
        const int32_t tenth = static_cast<int32_t>(int64_t{Done} * 10 / Records);
        if (tenth == LastTenth)
            return;
        LastTenth = tenth;
        Put(Terminal.Out, std::string(texts::StepProgram) + ": " + std::to_string(Done) + "/" +
                              std::to_string(Records) + "\n");
        return;
    }
    const double rate = Seconds > 0 ? static_cast<double>(Bytes) / Seconds : 0;
    const double left = Done > 0 ? Seconds / Done * (Records - Done) : 0;
    char progress[160];
    std::snprintf(progress, sizeof progress,
                  "\r%s: %d/%d rekordów, %llu B, %.0f B/s, pozostało %s\x1b[K", texts::StepProgram,
                  Done, Records, static_cast<unsigned long long>(Bytes), rate,
                  Duration(left).c_str());
    Put(Terminal.Out, progress);
    ProgressShown = true;
}

void TTerminalView::ShowSuccess() {
    std::lock_guard hold(Lock);
    Line(Terminal.Out, texts::Programmed);
}

void TTerminalView::ShowFailure(const std::string &Text) {
    std::lock_guard hold(Lock);
    Line(Terminal.Err, Text);
}

void TTerminalView::ShowDeclined() {
    if (platform::Interrupted())
        return; // the question was cut short: the program tells of the interrupt
    std::lock_guard hold(Lock);
    Line(Terminal.Err, "Odpowiedź Nie: urządzenie nie zostało zaprogramowane.");
}

void TTerminalView::Notify(const std::string &Text) {
    // The only notice of a run is the wrong device, which ends it.
    std::lock_guard hold(Lock);
    Line(Terminal.Err, Text);
}

void TTerminalView::RunEnded(const TRunOutcome &Ended) {
    std::lock_guard hold(Lock);
    Outcome = Ended;
    if (Ended.Result == TRunResult::Programmed)
        return;
    if (Ended.StoppedBy == TStopCause::TimeLimit) {
        Line(Terminal.Err, "Przekroczono czas programowania (" +
                               std::to_string(Options.RunLimit.count()) + " s) na etapie " +
                               RunStepName(Ended.Step.value_or(TRunStep::Identify)) + ".");
    } else if (Ended.StoppedBy == TStopCause::Operator || platform::Interrupted()) {
        // Ctrl+C, also when it cut the version question short.
        Line(Terminal.Err, "Przerwano programowanie.");
    } else if (Ended.Result == TRunResult::Failed &&
               Ended.Line.Kind != platform::PortErrorKind::None) {
        Line(Terminal.Err, "Port " + Ended.Port + ": " + Ended.Line.Message);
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
    Prompt(Format("Odłącz urządzenie nr %d: czekam, aż linia ucichnie.", Unit - 1));
    Event({{"type", "waiting"}, {"unit", Unit}, {"for", "unplug"}});
}

void TTerminalView::ShowWaitingForDevice() {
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
    std::lock_guard hold(Lock);
    Line(Terminal.Err, Text);
}

bool TTerminalView::Ask(const std::string &Question) {
    std::unique_lock hold(Lock);
    Line(Terminal.Out, Question);
    switch (Options.Answer) {
    case TAnswer::Yes:
        Line(Terminal.Out, "Tak (--yes)");
        EventLocked({{"type", "answer"},
                     {"question", TerminalText(Question)},
                     {"answer", "yes"},
                     {"by", "--yes"}});
        return true;
    case TAnswer::No:
        Line(Terminal.Out, "Nie (--no)");
        EventLocked({{"type", "answer"},
                     {"question", TerminalText(Question)},
                     {"answer", "no"},
                     {"by", "--no"}});
        return false;
    case TAnswer::Ask:
        break;
    }
    if (!Terminal.InIsTerminal) {
        // Nothing is programmed without a Yes: a script has to say so.
        Line(Terminal.Err, "Nie (brak odpowiedzi: aby programować, podaj --yes)");
        EventLocked({{"type", "answer"},
                     {"question", TerminalText(Question)},
                     {"answer", "no"},
                     {"by", "input"}});
        return false;
    }
    hold.unlock(); // the log goes on while the operator thinks
    while (true) {
        {
            std::lock_guard again(Lock);
            Put(Terminal.Out, "[T/N] ");
        }
        // Ctrl+C, a hang-up, a line too long to be typed end the wait as well as the end
        // of the input: no Yes was given.
        const platform::TInputLine input = platform::ReadInputLine(Terminal.In);
        if (input.End == platform::TInputEnd::TooLong)
            TellInputTooLong();
        const std::optional<std::string> answer =
            input.End == platform::TInputEnd::Line ? std::optional(input.Text) : std::nullopt;
        const bool yes =
            answer && !answer->empty() && (answer->front() == 'T' || answer->front() == 't');
        const bool no =
            !answer || (!answer->empty() && (answer->front() == 'N' || answer->front() == 'n'));
        if (yes || no) {
            Event({{"type", "answer"},
                   {"question", TerminalText(Question)},
                   {"answer", yes ? "yes" : "no"},
                   {"by", answer ? "operator" : "input"}});
            return yes;
        }
    }
}

bool TTerminalView::LogShown() {
    std::lock_guard hold(Lock);
    return LogFile.IsOpen();
}

void TTerminalView::Log(const std::string &Text) {
    std::lock_guard hold(Lock);
    if (LogFile.IsOpen()) {
        // Written whole, at once: what the run logged is in the file (or told missing)
        // before the next step, whatever ends the program.
        std::string why;
        if (!LogFile.Append(Text + "\n", why))
            LogBroke(why);
    }
    // The run's summary is shown like the result, and a device that did not confirm
    // leaving its loader is told on the error stream whatever else is shown; the frames
    // only in the log file.
    if (Text == texts::FinishUnconfirmed)
        Line(Terminal.Err, Text);
    else if (!Options.Quiet && Text.rfind("Podsumowanie:", 0) == 0)
        Line(Terminal.Out, Text);
}

} // namespace cli
