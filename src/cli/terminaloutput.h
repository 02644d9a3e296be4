// What the engine's views of one tav100-cli share: the operator's streams, the --json
// stream and the --log file, each line written whole under one lock so that the lines of
// several ports never mix; a failed write told once; and on a terminal a progress line or
// a station's panel kept in place below the lines.
#pragma once

#include "files.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace cli {

struct TTerminal {
    std::FILE *Out = stdout;
    std::FILE *Err = stderr;
    std::FILE *In = stdin;
    bool OutTakesEscapes = false; // a terminal that takes escape codes: progress rewrites one line
    bool InIsTerminal = false;    // questions are asked there
    std::FILE *Json = nullptr;    // --json: the run's events, one object per line
};

// Where a text for the operator goes: the steps and results, or the errors and prompts.
enum class TTo { Out, Err };

class TTerminalOutput {
public:
    // LogPath: the --log file (empty: none), opened by OpenLog.
    TTerminalOutput(TTerminal Terminal, std::string LogPath);
    ~TTerminalOutput();
    TTerminalOutput(const TTerminalOutput &) = delete;
    TTerminalOutput &operator=(const TTerminalOutput &) = delete;

    // Opens the log for appending and writes FirstLine (the line that starts the run).
    // Refused, with nothing created or changed: a path whose last component is a symbolic
    // link, anything but a regular file, and the same file as any of MustNotBe (by device
    // and inode: hard links too). False, with the operator's text in Error, when refused or
    // not opened. No log: true at once.
    bool OpenLog(const std::vector<std::string> &MustNotBe, const std::string &FirstLine,
                 std::string &Error);
    // Brings the log to the disk and closes it; true when every line reached the file (or
    // there is no log).
    bool CloseLog();
    bool LogFailed() const;
    // Brings the log's lines to the disk (a unit's end); false when that or an earlier
    // write failed.
    bool KeepLog();
    // A text or object could not be written to a stream (a pipe whose reader is gone, a
    // full disk, a terminal hung up): told once on the error stream, nothing more written
    // to that stream.
    bool OutputLost() const;

    // A whole line (the program's "\r" breaks become line breaks); a progress line the
    // terminal shows is ended first, a panel stays below it.
    void Line(TTo To, const std::string &Text);
    // Text as it stands, without a line break (the question's "[T/N] ").
    void Write(TTo To, const std::string &Text);
    // The progress line of a terminal that takes escape codes, rewritten in place.
    void Progress(const std::string &Text);
    // One object on the --json stream, as one line; nothing without --json.
    void Event(const nlohmann::json &Object);
    bool JsonShown() const { return Terminal.Json != nullptr; }
    // A line of the log file (nothing else is written); a failure is told once and ends
    // the log.
    void LogLine(const std::string &Line);
    // Whether a log file takes the lines.
    bool LogShown() const;
    const TTerminal &Streams() const { return Terminal; }

    // A station's panel: Lines kept in the terminal's last rows, below a scrolling region
    // that takes every other line; drawn again in place at each call (Lines cut to the
    // terminal's width). False, with nothing drawn, when the terminal takes no escape
    // codes or has too few rows. EndPanel leaves the last panel drawn above the lines that
    // follow.
    bool Panel(const std::vector<std::string> &Lines);
    void EndPanel();

private:
    // Writes Text to To and flushes it, unless To failed before; a failure is noted and
    // told once. Lock held.
    void Put(std::FILE *To, const std::string &Text);
    void LineLocked(TTo To, const std::string &Text);
    void LogBroke(const std::string &Why);
    std::FILE *Stream(TTo To) const { return To == TTo::Out ? Terminal.Out : Terminal.Err; }

    const TTerminal Terminal;
    const std::string LogPath;
    mutable std::mutex Lock; // everything below, from the worker threads and the main thread
    platform::AppendFile LogFile;
    bool LogBroken = false;               // a write failed: told, and no line written after it
    std::vector<std::FILE *> LostStreams; // streams a write failed on: nothing more goes there
    bool ProgressShown = false;           // a progress line is open on the terminal
    int PanelRows = 0;                    // rows the panel holds; 0: no panel
    int ScreenRows = 0;                   // the terminal's rows when the region was set
};

// The program's texts break lines with "\r", as message boxes take them.
std::string TerminalText(std::string Text);

} // namespace cli
