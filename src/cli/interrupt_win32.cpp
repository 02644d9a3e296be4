// Windows interrupts: Ctrl+C, Ctrl+Break and the console's close set a flag. A console
// read that Ctrl+C interrupts returns without a line, which ends the wait for an answer.
#include "interrupt.h"

#include <windows.h>

#include <atomic>

namespace platform {

namespace {

std::atomic<bool> InterruptSeen{false};

BOOL WINAPI OnConsoleEvent(DWORD Event) {
    switch (Event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        InterruptSeen = true;
        return TRUE; // the program ends its run itself, as after Stop
    default:
        return FALSE;
    }
}

} // namespace

void InstallInterruptHandlers() {
    static std::atomic<bool> installed{false};
    if (!installed.exchange(true))
        ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

bool Interrupted() {
    return InterruptSeen.load();
}

std::optional<std::string> ReadAnswerLine(std::FILE *In) {
    char answer[256];
    if (Interrupted() || std::fgets(answer, sizeof answer, In) == nullptr || Interrupted())
        return std::nullopt;
    std::string line(answer);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return line;
}

} // namespace platform
