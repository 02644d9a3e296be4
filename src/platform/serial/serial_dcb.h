// Helpers of the Win32 serial backend that tests check without a device: each line setting
// as an edit of a plain DCB value, and the line time of a DCB's settings. Defined in
// serial_dcb_win32.cpp, used by serial_win32.cpp and serial_io_win32.cpp.
#pragma once

#include "serial_port.h"

#include <chrono>
#include <cstdint>

#include <windows.h>

namespace platform::dcb_cfg {

// Raw line: binary, no flow control (CTS, DSR, XON/XOFF), no character replacement, no
// stop on errors; DTR and RTS kept as they are unless a handshake drives them, which
// becomes plain enable (the component raises and lowers them itself).
void ApplyRaw(DCB &Line);
// Each edits one field; false and Line unchanged when the value has no DCB counterpart.
bool ApplyBaud(DCB &Line, uint32_t BitsPerSecond);
void ApplyParity(DCB &Line, ParityMode Mode);
void ApplyStopBits(DCB &Line, StopBitsMode Mode);
bool ApplyDataBits(DCB &Line, int Bits);

// Bits one character takes on the line at Line's settings: start, data, parity, stop
// (1.5 stop bits counted as 2, so that the pacing never falls short).
int BitsPerChar(const DCB &Line);
// Time that Count characters take on the line at Line's settings (zero when the speed is
// 0 or Count below 1).
std::chrono::microseconds LineTime(const DCB &Line, int64_t Count);

} // namespace platform::dcb_cfg
