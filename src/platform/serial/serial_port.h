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

// What kind of failure the port met, sorted as Qt Serial Port sorts them. The system's
// own code and message stand beside it in PortError; each backend maps its codes to a
// kind in one table (errno on POSIX, GetLastError on Windows).
enum class PortErrorKind : uint8_t {
    None,          // no failure
    NotFound,      // the name names nothing
    Permission,    // the user may not open it
    Busy,          // another program holds it
    NotSerialPort, // the name is something else: a file, a pipe, another kind of device, a
                   // terminal that a session lives on, a name Windows lists as no port
    Write,         // a write failed
    Read,          // a read failed
    Timeout,       // the bytes stopped moving (the write's stall bound), or a read's limit
                   // for its first byte passed
    Resource,      // the device went away (a USB adapter pulled, the line hung up), or the
                   // system ran out of something
    Unsupported,   // the driver cannot do what was asked
    NotOpen,       // a transfer on a port that is not open, or was closed meanwhile
    Unknown,       // none of these
};

// Which system's numbers PortError::Code holds.
enum class ErrorCodeSystem : uint8_t {
    None,  // the failure carries no system code (Code is 0)
    Errno, // a POSIX errno value
    Win32, // a Windows GetLastError value
};

// One failure of the port: what kind it is, the system's code and its message (or the
// port's own reason where the system gave none, e.g. "A regular file, not a serial port").
struct PortError {
    PortErrorKind Kind = PortErrorKind::None;
    ErrorCodeSystem System = ErrorCodeSystem::None;
    int Code = 0;
    std::string Message;
};

// The kind's name for logs and traces, e.g. "not a serial port".
const char *PortErrorKindName(PortErrorKind Kind);

// What Read and Write return when they fail (besides a count).
inline constexpr int32_t TransferFailed = -1;

struct OpenResult {
    std::shared_ptr<SerialPort> Port; // null when the port did not open
    // Why it did not. On POSIX, every refusal of a name that is no serial port carries
    // ENOTTY, and a port locked by another program EBUSY.
    PortError Failure;
};

// The other spelling under which TComm64 tries a name that named nothing: on POSIX a
// relative name ("ttyUSB0", "pts/3") under /dev; empty where there is none (an absolute
// path; on Windows, where Open itself reaches every COM port under "\\.\").
std::string AlternatePortName(const std::string &Name);

// One open serial port, held exclusively. Shared between the component and its event
// thread: the descriptor is closed only when the last holder lets go, so a number that
// another thread is still using is never closed or reused under it.
class SerialPort {
public:
    // Opens Path for reading and writing, exclusively, in raw mode (no echo, no line
    // editing or translation, no flow control, receiver on, modem lines ignored).
    // Refuses, before opening it, a name that is no serial port: opening a device can do
    // harm by itself (a watchdog arms, a drive spins up). On POSIX only a character device
    // that the kernel counts as a terminal passes, and not one that some session controls
    // (the operator's own terminal, /dev/tty, another login's terminal: raw mode or a
    // flush would wreck the session using it). On Windows only COMn names and the names
    // the registry lists as serial ports pass.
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
    // 0 (nothing came, or the line hung up) or TransferFailed (failed, or the port was
    // released). Below 1, Failure (when given) says why: Timeout for the limit, Resource
    // for a hang-up, NotOpen for a released port, else the system's error.
    int32_t Read(void *Buffer, int32_t Count, std::chrono::milliseconds Gap,
                 std::chrono::milliseconds FirstByteLimit, PortError *Failure = nullptr);
    // Writes all Count bytes and returns when they have left the port (never sooner
    // than their time on the line). Returns Count or TransferFailed: also once the bytes
    // stop moving for StallMargin beyond the line time of what the driver still queues
    // (Failure: Timeout), and at once when the port is released meanwhile (NotOpen).
    // What a failed write left queued is discarded, so that closing the port does not
    // wait for it.
    int32_t Write(const void *Data, int32_t Count,
                  std::chrono::milliseconds StallMargin = WriteStallMargin,
                  PortError *Failure = nullptr);

    bool SetDtr(bool Raise);
    bool SetRts(bool Raise);
    // ModemLine flags; nullopt where the driver keeps no modem lines.
    std::optional<uint32_t> ModemStatus() const;
    // Status and the errors gathered since the last call (which it clears); nullopt once
    // released. InQueue is 0 where the driver cannot tell.
    std::optional<PortStatus> ClearErrors();
    // The bytes waiting in the driver's input queue, without clearing the errors that
    // ClearErrors reports; 0 where the driver cannot tell or once released.
    uint32_t InputQueued();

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
