// The command line and the text streams of tav100-cli as the system has them: the
// arguments in UTF-8, and the console made ready for UTF-8 text and, where it takes them,
// escape codes. One backend per system (console_posix.cpp, console_win32.cpp).
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The program's arguments in UTF-8, its own name first. POSIX: argv as given. Windows:
// the UTF-16 command line (GetCommandLineW), since argv holds them in the ANSI code page,
// which cannot hold every letter of a path.
std::vector<std::string> ProgramArguments(int argc, char **argv);

// What the standard streams are, once the console is set up.
struct TConsoleStreams {
    bool OutEscapes = false;    // stdout shows escape codes (a progress line rewrites itself)
    bool ErrEscapes = false;    // the same for stderr
    bool InInteractive = false; // stdin is a terminal the operator types into
};

// Sets the console up once, before anything is written. Windows: a console's output code
// page becomes UTF-8 and its virtual terminal processing is turned on, both put back as
// they were when the program ends; a stream that is no console (a file, a pipe) or a
// console that refuses escape codes (before Windows 10) gets plain lines. POSIX: a
// stream takes escape codes when it is a terminal.
TConsoleStreams SetUpConsole();

// The rows and columns of the terminal or console window that Stream shows; zeros when
// Stream is none (a file, a pipe) or the system does not say.
struct TTerminalSize {
    int Rows = 0;
    int Columns = 0;
};
TTerminalSize TerminalSize(std::FILE *Stream);

// Writes Text (UTF-8) to Stream whole and flushes it; false when it could not be written.
// A Windows console is written in UTF-16 (WriteConsoleW), which shows every letter
// whatever the console's code page and the C library do with bytes; elsewhere the bytes
// go as they are.
bool WriteText(std::FILE *Stream, std::string_view Text);

} // namespace platform
