// Helpers of the POSIX serial backend that tests check without a device: each line
// setting on a plain termios value, the check of a name's node before it is opened (on
// fake sysfs trees), and the search of a process table for the terminals that sessions
// control. Defined in serial_termios_posix.cpp, used by serial_posix.cpp.
#pragma once

#include "serial_port.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <termios.h>

namespace platform::termios_cfg {

// Raw mode: no echo, no line editing, no CR/LF translation, no software or hardware
// flow control, receiver on and modem control lines ignored; reads return per byte.
void ApplyRaw(termios &T);
// Each returns false and leaves T unchanged when the value has no termios counterpart.
bool ApplyBaud(termios &T, uint32_t BitsPerSecond);
void ApplyParity(termios &T, ParityMode Mode);
bool ApplyStopBits(termios &T, StopBitsMode Mode);
bool ApplyDataBits(termios &T, int Bits);

// Bits per second of T's output speed, 0 when it is not one the component uses.
uint32_t BaudOf(const termios &T);
// Bits one character takes on the line: start, data, parity and stop bits.
int BitsPerChar(const termios &T);
// Time that Count characters take on the line at T's settings (zero when the speed is
// unknown).
std::chrono::microseconds LineTime(const termios &T, int32_t Count);

// A device number split as the kernel shows it.
struct DeviceNumber {
    uint32_t Major = 0;
    uint32_t Minor = 0;
    bool operator==(const DeviceNumber &) const = default;
};

// The kernel's class of character device Device, from its entry under
// SysfsRoot/dev/char: the name of the subsystem it belongs to ("tty", "mem", "misc", ...);
// empty when sysfs has no entry for the number.
std::string CharDeviceClass(DeviceNumber Device, const std::string &SysfsRoot = "/sys");

// Whether the kernel counts character device Device as a terminal: its entry under
// SysfsRoot/dev/char belongs to the tty class, or it is a Unix98 pseudo-terminal slave.
bool IsTerminalDevice(DeviceNumber Device, const std::string &SysfsRoot = "/sys");

// Why a node that stat describes by Mode (its st_mode) and Device (its st_rdev, split) is
// no serial port, e.g. "A named pipe (FIFO), not a serial port"; empty when it is a
// character device that the kernel counts as a terminal. Judged without opening it.
std::string NotSerialPortReason(mode_t Mode, DeviceNumber Device,
                                const std::string &SysfsRoot = "/sys");

// The terminal of field 7 (tty_nr) of a /proc/[pid]/stat line; nullopt when the line
// cannot be read or the process has no controlling terminal (tty_nr 0).
std::optional<DeviceNumber> ControllingTerminalOf(const std::string &StatLine);

// Whether Terminal is the controlling terminal of some process listed under ProcRoot
// (normally "/proc"): then a session lives on it. Processes that vanish during the
// search, or that the system hides, count as having none.
bool IsControllingTerminal(DeviceNumber Terminal, const std::string &ProcRoot = "/proc");

} // namespace platform::termios_cfg
