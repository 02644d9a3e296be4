// Platform seam of the serial link: one open serial port and the wait for its events.
// Used by TComm64 and its event thread (src/serial/async64.cpp); one backend per system
// (the *_posix.cpp files behind serial_posix_p.h, serial_win32.cpp), so no system header
// or #ifdef appears here.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform {

enum class ParityMode : uint8_t { None, Odd, Even, Mark, Space };
enum class StopBitsMode : uint8_t { One, OneAndHalf, Two };

// Events of a port, as the event thread reports them. They carry the Win32 EV_ values,
// as the line errors and modem lines below carry theirs, so that one encoding reaches the
// component and its users on every system.
namespace PortEvent {
constexpr uint32_t RxChar = 0x0001;  // new bytes in the input queue
constexpr uint32_t RxFlag = 0x0002;  // the event character came: never reported, as no
                                     // event character is set
constexpr uint32_t TxEmpty = 0x0004; // the output queue has drained
constexpr uint32_t Cts = 0x0008;
constexpr uint32_t Dsr = 0x0010;
constexpr uint32_t Rlsd = 0x0020; // carrier detect
constexpr uint32_t Break = 0x0040;
constexpr uint32_t Error = 0x0080; // line error, or the port hung up
constexpr uint32_t Ring = 0x0100;
} // namespace PortEvent

// Line error flags handed to the error event. They carry the Win32 CE_ values so that
// the component reports the same numbers on every system.
namespace LineError {
constexpr uint32_t RxOver = 0x0001;  // input buffer overflow
constexpr uint32_t Overrun = 0x0002; // character lost by the UART
constexpr uint32_t RxParity = 0x0004;
constexpr uint32_t Frame = 0x0008;
constexpr uint32_t Break = 0x0010;
constexpr uint32_t DeviceIo = 0x0400; // the port hung up (device gone, peer closed)
} // namespace LineError

// Modem input lines as ModemStatus reports them (the Win32 MS_ values).
namespace ModemLine {
constexpr uint32_t Cts = 0x0010;
constexpr uint32_t Dsr = 0x0020;
constexpr uint32_t Ring = 0x0040;
constexpr uint32_t Rlsd = 0x0080;
} // namespace ModemLine

// What ClearErrors reports: the counterpart of ClearCommError's flags and COMSTAT.
struct PortStatus {
    uint32_t Errors = 0;  // LineError flags gathered since the last call
    uint32_t InQueue = 0; // bytes waiting in the driver's input queue
    bool DsrHold = false; // sending held back waiting for DSR (never: no flow control)
};

class SerialPort;

// How long a write may make no headway (no byte taken by the driver, its output queue not
// shrinking) beyond the line time of the bytes still queued. A working port moves a
// character within its line time; a device that stopped taking bytes (a USB adapter gone
// silent, a pseudo-terminal nobody reads) would otherwise hold the writer for good. One
// second leaves room for USB scheduling and a busy machine, and is still short enough
// that the operator sees the run go on (or fail) rather than a frozen program.
inline constexpr std::chrono::milliseconds WriteStallMargin{1000};

struct OpenResult {
    std::shared_ptr<SerialPort> Port; // null when the port did not open
    std::string Error;                // the system's reason when it did not
    int ErrorCode = 0;                // its errno (EBUSY also for a port locked by another,
                                      // ENOTTY for a terminal that a session lives on)
    bool NotFound = false;            // the name named nothing
};

// One open serial port, held exclusively. Shared between the component and its event
// thread: the descriptor is closed only when the last holder lets go, so a number that
// another thread is still using is never closed or reused under it.
class SerialPort {
public:
    // Opens Path for reading and writing, exclusively, in raw mode (no echo, no line
    // editing or translation, no flow control, receiver on, modem lines ignored).
    // Refuses, before changing any setting, a terminal that some session controls (the
    // operator's own terminal, /dev/tty, another login's terminal): such a line is no
    // serial port, and raw mode or a flush would wreck the session using it.
    static OpenResult Open(const std::string &Path);
    ~SerialPort();
    SerialPort(const SerialPort &) = delete;
    SerialPort &operator=(const SerialPort &) = delete;

    // Gives the port back: ends transfers in progress and refuses new ones, discards
    // unread input, restores the settings found at open and drops exclusivity, so the
    // port can be opened again at once even while an event thread still holds it.
    void Release();
    bool Released() const;

    // Each a read-modify-write of the driver's settings; false when the value has no
    // counterpart here (left unchanged) or the driver refused it.
    bool SetBaudRate(uint32_t BitsPerSecond);
    bool SetParity(ParityMode Mode);
    bool SetStopBits(StopBitsMode Mode);
    bool SetDataBits(int Bits);
    // The driver's current speed in bit/s (0 when unknown).
    uint32_t BaudRate() const;

    // Reads up to Count bytes; waits up to FirstByteLimit (negative: no limit) for the
    // first, then returns once Gap passes without a further byte. Returns the bytes read,
    // 0 (nothing came, or the line hung up) or -1 (failed, or the port was released).
    int32_t Read(void *Buffer, int32_t Count, std::chrono::milliseconds Gap,
                 std::chrono::milliseconds FirstByteLimit);
    // Writes all Count bytes and returns when they have left the port (never sooner
    // than their time on the line). Returns Count or -1: also once the bytes stop
    // moving for StallMargin beyond the line time of what the driver still queues, and
    // at once when the port is released meanwhile. What a failed write left queued is
    // discarded, so that closing the port does not wait for it.
    int32_t Write(const void *Data, int32_t Count,
                  std::chrono::milliseconds StallMargin = WriteStallMargin);

    bool SetDtr(bool Raise);
    bool SetRts(bool Raise);
    // ModemLine flags; nullopt where the driver keeps no modem lines.
    std::optional<uint32_t> ModemStatus() const;
    // Status and the errors gathered since the last call (which it clears); nullopt once
    // released. InQueue is 0 where the driver cannot tell.
    std::optional<PortStatus> ClearErrors();

    struct Native;

private:
    explicit SerialPort(std::unique_ptr<Native> Port);
    // The system's side of the port: its descriptor (handle) and what the backend keeps
    // about it.
    std::unique_ptr<Native> Sys;
    friend class PortEventWaiter;
};

// Waits for the events of one port on behalf of the event thread. Stop() may come from
// any thread at any time, also before the first Wait: a stopped waiter never waits again.
class PortEventWaiter {
public:
    // Events: the PortEvent bits to watch (RxFlag may be among them; it never comes).
    PortEventWaiter(std::shared_ptr<SerialPort> Port, uint32_t Events);
    ~PortEventWaiter();
    PortEventWaiter(const PortEventWaiter &) = delete;
    PortEventWaiter &operator=(const PortEventWaiter &) = delete;

    // Blocks until some of the watched events occur and returns them, or returns
    // nullopt once stopped. After a hang-up it reports Error once and then only waits
    // for the stop.
    std::optional<uint32_t> Wait();
    // Tells the waiter that a batch has been handed on (its bytes may have been read).
    void BatchDone();
    void Stop();

    struct State;

private:
    // What Wait, BatchDone and Stop share (Stop from any thread): the port, the stop
    // signal and what the last waits found.
    std::unique_ptr<State> Shared;
};

} // namespace platform
