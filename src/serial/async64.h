// TComm64: one serial port with fixed line settings, block transfers, DTR/RTS and nine
// events raised on the user-interface thread by its event thread TC32Thread.
// The data module owns one instance, Comm; the platform calls live behind
// platform/serial/serial_port.h (one backend per system). Which call may run on which thread:
// docs/THREADS.md.
#pragma once

#include "serial_port.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

enum TBaudRate : uint8_t {
    cbr110,
    cbr300,
    cbr1200,
    cbr2400,
    cbr4800,
    cbr9600,
    cbr19200,
    cbr38400,
    cbr57600,
    cbr115200,
    cbr230400,
    cbr460800,
    cbr500000,
    cbr921600
};
enum TParity : uint8_t { paNone, paOdd, paEven, paMark, paSpace };
enum TStopbits : uint8_t { sb1_0, sb1_5, sb2_0 };
enum TDatabits : uint8_t { da4, da5, da6, da7, da8 };

// Bits per second of each TBaudRate.
uint32_t BaudRateValue(TBaudRate Rate);

enum TC32EventState : uint8_t {
    evBreak,
    evCTS,
    evDSR,
    evError,
    evRing,
    evRlsd,
    evRxChar,
    evRxFlag,
    evTxEmpty
};
// A set of TC32EventState: member n in bit n.
using TC32EventType = uint16_t;
constexpr TC32EventType EventBit(TC32EventState S) {
    return static_cast<TC32EventType>(1u << S);
}
constexpr TC32EventType AllEvents = 0x01FF;

// Event bits as the driver reports them: the Win32 EV_ values, which the platform's port
// events carry (platform::PortEvent), so that they pass the seam unchanged. EV_RXFLAG is
// never reported: no event character is set.
constexpr uint32_t EV_RXCHAR = platform::PortEvent::RxChar;
constexpr uint32_t EV_RXFLAG = platform::PortEvent::RxFlag;
constexpr uint32_t EV_TXEMPTY = platform::PortEvent::TxEmpty;
constexpr uint32_t EV_CTS = platform::PortEvent::Cts;
constexpr uint32_t EV_DSR = platform::PortEvent::Dsr;
constexpr uint32_t EV_RLSD = platform::PortEvent::Rlsd;
constexpr uint32_t EV_BREAK = platform::PortEvent::Break;
constexpr uint32_t EV_ERR = platform::PortEvent::Error;
constexpr uint32_t EV_RING = platform::PortEvent::Ring;

class TComm64;
class TC32Thread;

using TNotifyEvent = std::function<void(TComm64 *Sender)>;
using TC32RxCharEvent = std::function<void(TComm64 *Sender, int32_t Count)>;
using TC32StateEvent = std::function<void(TComm64 *Sender, bool State)>;
using TC32ErrorEvent = std::function<void(TComm64 *Sender, int32_t Errors)>;

// What ReadData and WriteData return besides a count (the values are fixed: callers and
// the log read them as numbers).
constexpr int32_t TransferFailed = platform::TransferFailed; // -1: failed, or (ReadData)
                                                             // a count below 1
constexpr int32_t WriteCountRefused = -2;                    // WriteData's count below 1
static_assert(TransferFailed == -1);

// Event threads whose body has not yet ended (all components together): lets tests and
// the program's end check that no thread is left behind.
int32_t RunningEventThreads();

class TComm64 {
public:
    TComm64();
    ~TComm64();
    TComm64(const TComm64 &) = delete;
    TComm64 &operator=(const TComm64 &) = delete;

    bool Open();
    void Close();
    bool Connected() const;

    // Up to Count bytes into Buffer; returns early after a 250 ms gap between bytes, and
    // gives up after ReadFirstByteLimitMs without a first byte. Returns the bytes read, 0
    // when none, or TransferFailed (also for Count below 1).
    int32_t ReadData(void *Buffer, int32_t Count);
    // Writes Count bytes and returns when they have left the port. Returns the bytes
    // written, 0 when none, TransferFailed on failure, WriteCountRefused for Count below
    // 1. A write whose bytes stop moving fails after a bound (platform::WriteStallMargin
    // beyond their line time), and Close from another thread ends it at once: a device
    // that stops reading never holds the writer for good.
    int32_t WriteData(const void *Data, int32_t Count);

    bool SetDTR(bool State);
    bool SetRTS(bool State);

    // The bytes a reader waits for (a reply's length): OnRxCharSignal is raised once this
    // many bytes are queued, or once no further byte has come for two character times,
    // rather than for each byte as it arrives. 1 (the default): at once. Any thread; the
    // port's next wait for input follows it.
    void SetRxGathering(int32_t Bytes);

    // Properties.
    const std::string &DeviceName() const { return FDeviceName; }
    void SetDeviceName(const std::string &Name) { FDeviceName = Name; }
    TBaudRate BaudRate() const { return FBaudRate; }
    void SetBaudRate(TBaudRate Value);
    TParity Parity() const { return FParity; }
    void SetParity(TParity Value);
    TStopbits Stopbits() const { return FStopbits; }
    void SetStopbits(TStopbits Value);
    TDatabits Databits() const { return FDatabits; }
    void SetDatabits(TDatabits Value);
    TC32EventType MonitorEvents() const { return FMonitorEvents; }
    void SetMonitorEvents(TC32EventType Value) { FMonitorEvents = Value; }
    int32_t ReadBufferSize() const { return FReadBufferSize; }
    void SetReadBufferSize(int32_t Value) { FReadBufferSize = Value; }
    int32_t WriteBufferSize() const { return FWriteBufferSize; }
    void SetWriteBufferSize(int32_t Value) { FWriteBufferSize = Value; }
    // How long ReadData waits for the first byte, in milliseconds; negative (the default):
    // without limit. This component's own; any thread, takes effect at the next read.
    int32_t ReadFirstByteLimitMs() const { return FReadFirstByteLimitMs.load(); }
    void SetReadFirstByteLimitMs(int32_t Value) { FReadFirstByteLimitMs.store(Value); }

    // The last failure: of the last Open, or of a transfer since. A successful Open clears
    // it; a successful transfer leaves it. Read under a lock: any thread.
    // The system's reason (or the port's own, e.g. "A regular file, not a serial port");
    // empty when there was no failure.
    std::string LastError() const;
    // The system's code behind LastError, of the system LastErrorSystem names: an errno
    // on POSIX (EACCES, EBUSY, ENOENT, ENOTTY for a name that is no serial port, ...), a
    // GetLastError value on Windows; 0 when there was no failure or it carried no code.
    int LastErrorCode() const;
    // What kind of failure it was (not found, busy, not a serial port, timeout, ...).
    platform::PortErrorKind LastErrorKind() const;
    // Which system's code LastErrorCode is.
    platform::ErrorCodeSystem LastErrorSystem() const;
    // All of it at once.
    platform::PortError LastPortError() const;

    // Raised on the user-interface thread by DispatchSignals. They are bound before Open:
    // a batch of events none of which had a handler when the port opened wakes no
    // user-interface thread (its line errors are cleared on the event thread).
    TNotifyEvent OnBreakSignal;
    TC32StateEvent OnCTSSignal;
    TC32StateEvent OnDSRSignal;
    TC32ErrorEvent OnErrorSignal;
    TNotifyEvent OnRingSignal;
    TNotifyEvent OnRLSDSignal;
    TC32RxCharEvent OnRxCharSignal;
    TNotifyEvent OnRxFlagSignal;
    TNotifyEvent OnTxEmptySignal;

    // Runs one batch of port events on the user-interface thread (the event thread's
    // callback). Public so that tests can dispatch a made-up mask.
    void DispatchSignals(TC32Thread *Sender, uint32_t EventMask);

private:
    // The driver bits of the events that have a handler now.
    uint32_t HandledEvents() const;
    // The bits of one character on the line with the settings.
    int BitsPerCharacter() const;
    // Resets the failure counter after a transfer that moved bytes, else keeps Failure
    // as the last error, counts one more failure and closes the port at the fourth in a
    // row.
    void CountTransfer(int32_t Result, platform::PortError Failure);
    void KeepError(platform::PortError Failure);

    // The open port, its event thread and the last Open's error, under one lock.
    struct Connection;
    std::unique_ptr<Connection> Conn;
    // SetRxGathering's count, shared with each event thread.
    std::shared_ptr<std::atomic<int32_t>> RxGathering;
    std::string FDeviceName;
    TBaudRate FBaudRate;
    TParity FParity;
    TStopbits FStopbits;
    TDatabits FDatabits;
    TC32EventType FMonitorEvents;
    int32_t FReadBufferSize;
    int32_t FWriteBufferSize;
    std::atomic<int32_t> FReadFirstByteLimitMs{-1};
};
