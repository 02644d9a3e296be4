// The console's control handler of interrupt_win32.cpp, for its test: the system calls it
// on a thread of its own, which Wine cannot make it do for a close, logoff or shutdown.
#pragma once

#include <windows.h>

namespace platform {

// Ctrl+C and Ctrl+Break: an interrupt, handled (TRUE) at once. The console's close, the
// user's logoff and the system's shutdown: a hang-up, held until ReleaseHangUp (the
// system ends the process when the handler returns, or when its grace time runs out).
BOOL WINAPI OnConsoleEvent(DWORD Event);

} // namespace platform
