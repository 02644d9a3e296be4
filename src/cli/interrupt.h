// Ctrl+C and the request to end (SIGTERM), the hang-up of the terminal or session (SIGHUP;
// the console's close, logoff and shutdown on Windows) for programs without windows, and
// the reading of the operator's lines so that these end the wait. Used by tav100-cli; one
// backend per system (interrupt_posix.cpp, interrupt_win32.cpp).
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>

namespace platform {

// Installs the handlers once. From then on Interrupted() tells whether an interrupt came
// (the run stops as after Stop), HungUp() whether the terminal or session went away (the
// unit under way runs to its own end, no new one starts); a wait for the operator's line
// ends at once when either comes. A write to a pipe whose reader is gone fails with EPIPE
// instead of ending the program (SIGPIPE is ignored).
void InstallInterruptHandlers();
bool Interrupted();
bool HungUp();

// The unit's record is kept (its report line written): a hang-up that the system holds
// back until then may end the program now. On Windows the console's close, logoff and
// shutdown keep the process until this call or the system's grace time; elsewhere it does
// nothing. Call it after every unit's line, and once more before the program ends.
void ReleaseHangUp();

// The longest line the operator's input may bring, without its line break: room for a
// unit's identification from a scanner. A longer one is no operator's typing.
constexpr std::size_t MaxInputLine = 256;

enum class TInputEnd {
    Line,        // a line came (Text, without its line break)
    Ended,       // the input ended or could not be read
    Interrupted, // an interrupt or a hang-up came while waiting
    TooLong,     // more than MaxInputLine bytes without a line break: refused, unread
    Cancelled,   // CancelInputWait ended the wait
};
struct TInputLine {
    TInputEnd End = TInputEnd::Ended;
    std::string Text;
};

// One line from In, read in blocks of at most MaxInputLine + 1 bytes, so that an input
// without line breaks (/dev/zero) ends the wait at once with bounded memory.
TInputLine ReadInputLine(std::FILE *In);

// Ends the wait of a ReadInputLine under way on another thread, or else of the next one,
// with TInputEnd::Cancelled: the program no longer needs the line (a station that ends
// while its prompt is open). Needs InstallInterruptHandlers; any thread.
void CancelInputWait();

// ReadInputLine's line; none when there was none (the input ended, could not be read, was
// too long, or an interrupt or a hang-up came while waiting).
std::optional<std::string> ReadAnswerLine(std::FILE *In);

} // namespace platform
