// The shared output of tav100-cli's views: streams, --json, --log and the panel.
#include "terminaloutput.h"

#include "console.h"
#include "format.h"
#include "reportfile.h"
#include "text.h"
#include "unitreport.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace cli {

namespace {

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

// The fewest rows the lines above a panel keep: the prompt and what the operator types.
constexpr int MinScrollingRows = 4;

} // namespace

std::string TerminalText(std::string Text) {
    for (char &c : Text)
        if (c == '\r')
            c = '\n';
    return Text;
}

TTerminalOutput::TTerminalOutput(TTerminal T, std::string Log)
    : Terminal(T), LogPath(std::move(Log)) {}

TTerminalOutput::~TTerminalOutput() {
    EndPanel();
    CloseLog();
}

bool TTerminalOutput::OpenLog(const std::vector<std::string> &MustNotBe,
                              const std::string &FirstLine, std::string &Error) {
    std::lock_guard hold(Lock);
    if (LogPath.empty())
        return true;
    platform::AppendOpen log = platform::OpenAppendFile(LogPath, MustNotBe);
    if (log.Error != platform::FileError::None) {
        Error = AppendRefusalText("logu", LogPath, log, MustNotBe);
        return false;
    }
    // Earlier runs stay in the file: each run begins with a line of its own.
    std::string why;
    if (!log.File.Append(FirstLine, why)) {
        Error = "Nie można pisać do pliku logu " + LogPath + " (" + why + ").";
        return false;
    }
    LogFile = std::move(log.File);
    return true;
}

bool TTerminalOutput::CloseLog() {
    std::lock_guard hold(Lock);
    std::string why;
    if (LogFile.IsOpen() && !LogFile.Keep(why))
        LogBroke(why);
    else if (!LogFile.Close(why) && !LogBroken)
        LogBroke(why);
    return !LogBroken;
}

bool TTerminalOutput::LogFailed() const {
    std::lock_guard hold(Lock);
    return LogBroken;
}

bool TTerminalOutput::KeepLog() {
    std::lock_guard hold(Lock);
    std::string why;
    if (LogFile.IsOpen() && !LogFile.Keep(why))
        LogBroke(why);
    return !LogBroken;
}

bool TTerminalOutput::OutputLost() const {
    std::lock_guard hold(Lock);
    return !LostStreams.empty();
}

void TTerminalOutput::Put(std::FILE *To, const std::string &Text) {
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

void TTerminalOutput::LogBroke(const std::string &Why) {
    LogBroken = true;
    std::string ignored;
    LogFile.Close(ignored); // the log ends where the write failed
    LineLocked(TTo::Err, "Zapis do pliku logu " + LogPath + " nie powiódł się (" + Why +
                             "): log jest niepełny, dalsze wiersze nie są zapisywane.");
}

void TTerminalOutput::LineLocked(TTo To, const std::string &Text) {
    if (ProgressShown) {
        Put(Terminal.Out, "\n");
        ProgressShown = false;
    }
    // A panel keeps its rows: the line scrolls the region above it.
    Put(Stream(To), TerminalText(Text) + "\n");
}

void TTerminalOutput::Line(TTo To, const std::string &Text) {
    std::lock_guard hold(Lock);
    LineLocked(To, Text);
}

void TTerminalOutput::Write(TTo To, const std::string &Text) {
    std::lock_guard hold(Lock);
    Put(Stream(To), Text);
}

void TTerminalOutput::Progress(const std::string &Text) {
    std::lock_guard hold(Lock);
    Put(Terminal.Out, "\r" + Text + "\x1b[K");
    ProgressShown = true;
}

void TTerminalOutput::Event(const nlohmann::json &Object) {
    if (!Terminal.Json)
        return;
    std::lock_guard hold(Lock);
    Put(Terminal.Json, JsonLine(Object) + "\n");
}

void TTerminalOutput::LogLine(const std::string &Text) {
    std::lock_guard hold(Lock);
    if (!LogFile.IsOpen())
        return;
    // Written whole, at once: what the run logged is in the file (or told missing)
    // before the next step, whatever ends the program.
    std::string why;
    if (!LogFile.Append(Text + "\n", why))
        LogBroke(why);
}

bool TTerminalOutput::LogShown() const {
    std::lock_guard hold(Lock);
    return LogFile.IsOpen();
}

bool TTerminalOutput::Panel(const std::vector<std::string> &Lines) {
    const int rows = static_cast<int>(Lines.size());
    const platform::TTerminalSize size = platform::TerminalSize(Terminal.Out);
    if (!Terminal.OutTakesEscapes || rows == 0 || size.Rows < rows + MinScrollingRows ||
        size.Columns < 1)
        return false;
    std::lock_guard hold(Lock);
    std::string drawn;
    if (PanelRows != rows || ScreenRows != size.Rows) {
        // Room below the lines, then the scrolling region above it (setting the region
        // moves the cursor home: it goes back to the region's last row).
        if (PanelRows == 0)
            drawn += std::string(static_cast<size_t>(rows), '\n');
        drawn += Format("\x1b[1;%dr\x1b[%d;1H", size.Rows - rows, size.Rows - rows);
        PanelRows = rows;
        ScreenRows = size.Rows;
    }
    drawn += "\x1b"
             "7"; // the cursor is kept where the lines go on
    for (int i = 0; i < rows; ++i)
        drawn += Format("\x1b[%d;1H", size.Rows - rows + 1 + i) +
                 std::string(platform::FirstCharacters(Lines[static_cast<size_t>(i)],
                                                       static_cast<size_t>(size.Columns))) +
                 "\x1b[K";
    drawn += "\x1b"
             "8";
    Put(Terminal.Out, drawn);
    return true;
}

void TTerminalOutput::EndPanel() {
    std::lock_guard hold(Lock);
    if (PanelRows == 0)
        return;
    // The whole screen scrolls again; the lines that follow come below the last panel.
    Put(Terminal.Out, Format("\x1b[r\x1b[%d;1H\n", ScreenRows));
    PanelRows = 0;
}

} // namespace cli
