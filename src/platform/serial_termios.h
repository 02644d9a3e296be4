// Pure helpers of the POSIX serial backend: each changes one line setting on a plain
// termios value, so that tests check them without a device. Used by serial_posix.cpp.
#pragma once

#include "serial_port.h"

#include <chrono>
#include <cstdint>
#include <termios.h>

namespace platform::termios_cfg {

// Raw mode: no echo, no line editing, no CR/LF translation, no software or hardware
// flow control, receiver on and modem control lines ignored; reads return per byte.
void applyRaw(termios& T);
// Each returns false and leaves T unchanged when the value has no termios counterpart.
bool applyBaud(termios& T, uint32_t BitsPerSecond);
void applyParity(termios& T, ParityMode Mode);
bool applyStopBits(termios& T, StopBitsMode Mode);
bool applyDataBits(termios& T, int Bits);

// Bits per second of T's output speed, 0 when it is not one the component uses.
uint32_t baudOf(const termios& T);
// Bits one character takes on the line: start, data, parity and stop bits.
int bitsPerChar(const termios& T);
// Time that Count characters take on the line at T's settings (zero when the speed is
// unknown).
std::chrono::microseconds lineTime(const termios& T, int32_t Count);

} // namespace platform::termios_cfg
