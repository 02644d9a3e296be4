// Windows interrupts: Ctrl+C and Ctrl+Break set a flag; the console's close, the logoff
// and the shutdown are a hang-up, held until the unit's record is kept. A console read
// that Ctrl+C interrupts returns without a line, which ends the wait for an answer; a
// read that the program no longer needs is cancelled on the thread that waits in it.
#include "interrupt.h"
#include "interrupt_win32_p.h"

#include <atomic>
#include <cstring>

namespace platform {

namespace {

std::atomic<bool> InterruptSeen{false};
std::atomic<bool> HangUpSeen{false};
// Set once the program lets a held hang-up end it; never reset, since no unit starts after
// a hang-up.
HANDLE Released = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
std::atomic<bool> CancelSeen{false};
// The thread that last waited for a line, whose read CancelInputWait cancels.
std::atomic<HANDLE> Reader{nullptr};

// Notes the calling thread as the reader, once per thread.
void NoteReader() {
    thread_local bool noted = false;
    if (noted)
        return;
    HANDLE self = nullptr;
    if (::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &self,
                          THREAD_TERMINATE, FALSE, 0)) {
        if (HANDLE before = Reader.exchange(self))
            ::CloseHandle(before);
        noted = true;
    }
}

} // namespace

BOOL WINAPI OnConsoleEvent(DWORD Event) {
    switch (Event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        InterruptSeen = true;
        return TRUE; // the program ends its run itself, as after Stop
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // The system ends the process as soon as this returns: the unit under way runs to
        // its own end and its line is written first, unless the grace time runs out.
        HangUpSeen = true;
        if (Released != nullptr)
            ::WaitForSingleObject(Released, INFINITE);
        return TRUE;
    default:
        return FALSE;
    }
}

void InstallInterruptHandlers() {
    static std::atomic<bool> installed{false};
    if (!installed.exchange(true))
        ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

bool Interrupted() {
    return InterruptSeen.load();
}

bool HungUp() {
    return HangUpSeen.load();
}

void ReleaseHangUp() {
    // Without a hang-up nothing waits, and the next unit must still be held for.
    if (HangUpSeen && Released != nullptr)
        ::SetEvent(Released);
}

void CancelInputWait() {
    CancelSeen = true;
    // A read under way fails at once; one that is about to start sees the flag, or is
    // cancelled again by the caller's next try.
    if (HANDLE reader = Reader.load())
        ::CancelSynchronousIo(reader);
}

TInputLine ReadInputLine(std::FILE *In) {
    // Room for the longest line, its CR LF and the terminating zero: a read that fills it
    // without a line break has met a longer line.
    char block[MaxInputLine + 3];
    NoteReader();
    if (CancelSeen.exchange(false))
        return {TInputEnd::Cancelled, {}};
    if (Interrupted() || HungUp())
        return {TInputEnd::Interrupted, {}};
    if (std::fgets(block, sizeof block, In) == nullptr) {
        if (CancelSeen.exchange(false)) {
            std::clearerr(In);
            return {TInputEnd::Cancelled, {}};
        }
        return {Interrupted() || HungUp() ? TInputEnd::Interrupted : TInputEnd::Ended, {}};
    }
    if (Interrupted() || HungUp())
        return {TInputEnd::Interrupted, {}};
    std::string line(block, std::strlen(block));
    const bool whole = !line.empty() && line.back() == '\n';
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    if (line.size() > MaxInputLine || (!whole && !std::feof(In)))
        return {TInputEnd::TooLong, {}};
    if (!whole)
        return {TInputEnd::Ended, {}}; // the input ended inside the line
    return {TInputEnd::Line, std::move(line)};
}

} // namespace platform
