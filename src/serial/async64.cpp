// TComm64: opening and closing the port with its event thread (eventthread.h), transfers
// with the failure counter, the line-setting writers, and DispatchSignals, which raises
// the events of each batch the event thread hands to the user-interface thread.
#include "async64.h"

#include "eventthread.h"
#include "serial_port.h"
#include "trace.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <optional>
#include <system_error>

using namespace std::chrono_literals;

namespace {

// ReadData ends once this passes between two bytes after the first has arrived.
constexpr std::chrono::milliseconds ReadIntervalTimeout = 250ms;
// How long Close waits for the event thread before leaving it to end on its own (it
// may be waiting for a hand-over to the very thread that runs Close).
constexpr std::chrono::milliseconds CloseGrace = 20ms;
// Consecutive failed transfers after which the port is closed.
constexpr int32_t MaxFailures = 3;

constexpr uint32_t BaudValues[] = {110,   300,   1200,   2400,   4800,   9600,   19200,
                                   38400, 57600, 115200, 230400, 460800, 500000, 921600};
static_assert(std::size(BaudValues) == cbr921600 + 1);

// Event bit (EV_, the platform::PortEvent values) of each TC32EventState, in ordinal order.
constexpr uint32_t EventStateBits[] = {EV_BREAK, EV_CTS,    EV_DSR,    EV_ERR,    EV_RING,
                                       EV_RLSD,  EV_RXCHAR, EV_RXFLAG, EV_TXEMPTY};
static_assert(std::size(EventStateBits) == evTxEmpty + 1);

uint32_t DriverMask(TC32EventType Events) {
    uint32_t mask = 0;
    for (int s = evBreak; s <= evTxEmpty; ++s)
        if (Events & EventBit(static_cast<TC32EventState>(s)))
            mask |= EventStateBits[s];
    return mask;
}

platform::ParityMode ToParityMode(TParity Value) {
    switch (Value) {
    case paOdd:
        return platform::ParityMode::Odd;
    case paEven:
        return platform::ParityMode::Even;
    case paMark:
        return platform::ParityMode::Mark;
    case paSpace:
        return platform::ParityMode::Space;
    case paNone:
        break;
    }
    return platform::ParityMode::None;
}

platform::StopBitsMode ToStopBitsMode(TStopbits Value) {
    switch (Value) {
    case sb1_5:
        return platform::StopBitsMode::OneAndHalf;
    case sb2_0:
        return platform::StopBitsMode::Two;
    case sb1_0:
        break;
    }
    return platform::StopBitsMode::One;
}

int DataBitsCount(TDatabits Value) {
    return 4 + static_cast<int>(Value - da4);
}

} // namespace

uint32_t BaudRateValue(TBaudRate Rate) {
    return Rate <= cbr921600 ? BaudValues[Rate] : 0;
}

// The tie between one open port's event thread and its component, cleared by Close (on
// any thread), so that a batch handed over after Close raises nothing. The component is
// destroyed on the user-interface thread, where the batch reads the tie, and its
// destructor closes: a late batch never reaches a destroyed component.
struct EventLink {
    std::atomic<TComm64 *> Owner;
    explicit EventLink(TComm64 *Owner) : Owner(Owner) {}
};

struct TComm64::Connection {
    // Guards the fields below it; never held while calling out (port I/O, handlers).
    mutable std::mutex Lock;
    std::shared_ptr<platform::SerialPort> Port; // null when not connected
    std::shared_ptr<TC32Thread> Thread;
    std::shared_ptr<EventLink> Link;
    platform::PortError LastError;

    std::atomic<int32_t> Failures{0};

    std::shared_ptr<platform::SerialPort> CurrentPort() const {
        std::lock_guard<std::mutex> hold(Lock);
        return Port;
    }
};

TComm64::TComm64()
    : Conn(std::make_unique<Connection>()), RxGathering(std::make_shared<std::atomic<int32_t>>(1)),
      FDeviceName("COM2"), FBaudRate(cbr2400), FParity(paNone), FStopbits(sb1_0), FDatabits(da8),
      FMonitorEvents(AllEvents), FReadBufferSize(1024), FWriteBufferSize(1024) {}

TComm64::~TComm64() {
    Close();
}

bool TComm64::Connected() const {
    return Conn->CurrentPort() != nullptr;
}

platform::PortError TComm64::LastPortError() const {
    std::lock_guard<std::mutex> hold(Conn->Lock);
    return Conn->LastError;
}

std::string TComm64::LastError() const {
    return LastPortError().Message;
}

int TComm64::LastErrorCode() const {
    return LastPortError().Code;
}

platform::PortErrorKind TComm64::LastErrorKind() const {
    return LastPortError().Kind;
}

platform::ErrorCodeSystem TComm64::LastErrorSystem() const {
    return LastPortError().System;
}

void TComm64::KeepError(platform::PortError Failure) {
    std::lock_guard<std::mutex> hold(Conn->Lock);
    Conn->LastError = std::move(Failure);
}

bool TComm64::Open() {
    try {
        Conn->Failures.store(0);
        Close();
        platform::OpenResult opened = platform::SerialPort::Open(FDeviceName);
        // A name that names nothing is tried once more under the system's other spelling
        // (a bare name under /dev), whose answer then says most: the port refused there
        // (not a serial port, busy) or not found either way. The other spelling goes
        // through the same checks before its open.
        if (!opened.Port && opened.Failure.Kind == platform::PortErrorKind::NotFound) {
            if (const std::string other = platform::AlternatePortName(FDeviceName); !other.empty())
                opened = platform::SerialPort::Open(other);
        }
        if (!opened.Port) {
            KeepError(std::move(opened.Failure));
            return false;
        }
        {
            std::lock_guard<std::mutex> hold(Conn->Lock);
            Conn->Port = opened.Port;
            Conn->LastError = platform::PortError{};
        }
        // Linux has no settable driver queues: ReadBufferSize and WriteBufferSize are
        // kept for the form only. The 250 ms read gap lives in ReadData.
        SetBaudRate(FBaudRate);
        SetParity(FParity);
        SetStopbits(FStopbits);
        SetDatabits(FDatabits);

        auto link = std::make_shared<EventLink>(this);
        // Only the monitored events that have a handler are waited for: an event nobody
        // is told of (the TX empty after every frame, say) wakes no thread.
        const uint32_t handled = HandledEvents();
        auto thread = std::make_shared<TC32Thread>(
            opened.Port, DriverMask(FMonitorEvents) & handled, handled, RxGathering,
            BitsPerCharacter(), [link](TC32Thread *Sender, uint32_t Mask) {
                if (TComm64 *owner = link->Owner.load())
                    owner->DispatchSignals(Sender, Mask);
            });
        thread->Start();
        bool installed = false;
        {
            std::lock_guard<std::mutex> hold(Conn->Lock);
            // The worker may have closed the port in the meantime.
            if (Conn->Port == opened.Port) {
                Conn->Thread = thread;
                Conn->Link = link;
                installed = true;
            }
        }
        if (!installed) {
            link->Owner.store(nullptr);
            thread->Stop();
            KeepError({platform::PortErrorKind::NotOpen, platform::ErrorCodeSystem::None, 0,
                       "The port was closed while it opened"});
            return false;
        }
        return true;
    } catch (const std::system_error &e) {
        // No thread or event could be made: the system ran out of something.
        Close();
        const bool isErrno = e.code().category() == std::generic_category();
        KeepError({platform::PortErrorKind::Resource,
                   isErrno ? platform::ErrorCodeSystem::Errno : platform::ErrorCodeSystem::None,
                   isErrno ? e.code().value() : 0, e.what()});
        return false;
    } catch (const std::exception &e) {
        Close();
        KeepError({platform::PortErrorKind::Unknown, platform::ErrorCodeSystem::None, 0, e.what()});
        return false;
    } catch (...) {
        Close();
        platform::Trace("Open", platform::CurrentExceptionText());
        KeepError({platform::PortErrorKind::Unknown, platform::ErrorCodeSystem::None, 0,
                   platform::CurrentExceptionText()});
        return false;
    }
}

void TComm64::Close() {
    std::shared_ptr<platform::SerialPort> port;
    std::shared_ptr<TC32Thread> thread;
    std::shared_ptr<EventLink> link;
    {
        std::lock_guard<std::mutex> hold(Conn->Lock);
        if (!Conn->Port)
            return;
        port = std::move(Conn->Port);
        thread = std::move(Conn->Thread);
        link = std::move(Conn->Link);
    }
    if (link)
        link->Owner.store(nullptr);
    if (thread)
        thread->Stop();
    // From here on the port refuses transfers and can be opened again; the descriptor
    // itself closes with the last reference, which may be the event thread's.
    port->Release();
    // Usually the thread is gone within microseconds and the descriptor closes right
    // here. A thread blocked in a hand-over to this very thread cannot finish now, so
    // the wait is short and never serves events: it ends by itself once served.
    if (thread)
        thread->WaitEnded(CloseGrace);
}

void TComm64::CountTransfer(int32_t Result, platform::PortError Failure) {
    if (Result > 0) {
        Conn->Failures.store(0);
        return;
    }
    KeepError(std::move(Failure));
    if (Conn->Failures.fetch_add(1) + 1 > MaxFailures)
        Close();
}

namespace {
platform::PortError NotOpenError() {
    return {platform::PortErrorKind::NotOpen, platform::ErrorCodeSystem::None, 0,
            "The port is not open"};
}
} // namespace

int32_t TComm64::ReadData(void *Buffer, int32_t Count) {
    if (Count < 1)
        return TransferFailed;
    int32_t result = TransferFailed;
    try {
        platform::PortError failure = NotOpenError();
        if (auto port = Conn->CurrentPort())
            result = port->Read(Buffer, Count, ReadIntervalTimeout,
                                std::chrono::milliseconds(ReadFirstByteLimitMs()), &failure);
        CountTransfer(result, std::move(failure));
    } catch (...) {
        // the result reached so far stands
        platform::Trace("ReadData", platform::CurrentExceptionText());
    }
    return result;
}

int32_t TComm64::WriteData(const void *Data, int32_t Count) {
    if (Count < 1)
        return WriteCountRefused;
    int32_t result = TransferFailed;
    try {
        platform::PortError failure = NotOpenError();
        if (auto port = Conn->CurrentPort())
            result = port->Write(Data, Count, platform::WriteStallMargin, &failure);
        CountTransfer(result, std::move(failure));
    } catch (...) {
        // the result reached so far stands
        platform::Trace("WriteData", platform::CurrentExceptionText());
    }
    return result;
}

void TComm64::SetRxGathering(int32_t Bytes) {
    RxGathering->store(std::max(Bytes, 1));
}

bool TComm64::SetDTR(bool State) {
    auto port = Conn->CurrentPort();
    return port && port->SetDtr(State);
}

bool TComm64::SetRTS(bool State) {
    auto port = Conn->CurrentPort();
    return port && port->SetRts(State);
}

// Each writer stores the value and, on an open port, changes that one setting in the
// driver. A refusal leaves the driver's setting as it was (Linux has no 1.5 stop bits and
// no 4 data bits) and is only traced: the writers report nothing to their callers.
void TComm64::SetBaudRate(TBaudRate Value) {
    FBaudRate = Value;
    if (auto port = Conn->CurrentPort(); port && !port->SetBaudRate(BaudRateValue(Value)))
        platform::Trace("SetBaudRate", "the driver refused the speed");
}

void TComm64::SetParity(TParity Value) {
    FParity = Value;
    if (auto port = Conn->CurrentPort(); port && !port->SetParity(ToParityMode(Value)))
        platform::Trace("SetParity", "the driver refused the parity");
}

void TComm64::SetStopbits(TStopbits Value) {
    FStopbits = Value;
    if (auto port = Conn->CurrentPort(); port && !port->SetStopBits(ToStopBitsMode(Value)))
        platform::Trace("SetStopbits", "the driver refused the stop bits");
}

void TComm64::SetDatabits(TDatabits Value) {
    FDatabits = Value;
    if (auto port = Conn->CurrentPort(); port && !port->SetDataBits(DataBitsCount(Value)))
        platform::Trace("SetDatabits", "the driver refused the data bits");
}

int TComm64::BitsPerCharacter() const {
    const int parity = FParity == paNone ? 0 : 1;
    const int stop = FStopbits == sb1_0 ? 1 : 2; // 1.5 counted as 2: never too short
    return 1 + DataBitsCount(FDatabits) + parity + stop;
}

uint32_t TComm64::HandledEvents() const {
    uint32_t bits = 0;
    const auto add = [&bits](bool Bound, uint32_t Bit) { bits |= Bound ? Bit : 0u; };
    add(static_cast<bool>(OnRxCharSignal), EV_RXCHAR);
    add(static_cast<bool>(OnRxFlagSignal), EV_RXFLAG);
    add(static_cast<bool>(OnCTSSignal), EV_CTS);
    add(static_cast<bool>(OnBreakSignal), EV_BREAK);
    add(static_cast<bool>(OnDSRSignal), EV_DSR);
    add(static_cast<bool>(OnErrorSignal), EV_ERR);
    add(static_cast<bool>(OnRingSignal), EV_RING);
    add(static_cast<bool>(OnRLSDSignal), EV_RLSD);
    add(static_cast<bool>(OnTxEmptySignal), EV_TXEMPTY);
    return bits;
}

void TComm64::DispatchSignals(TC32Thread *, uint32_t EventMask) {
    // The counterpart of ClearCommError runs for every batch, handlers or not. When it
    // fails (port closed meanwhile) the count is 0: never more than the driver reported.
    platform::PortStatus status;
    const auto port = Conn->CurrentPort();
    if (port) {
        if (auto now = port->ClearErrors())
            status = *now;
    }
    const int32_t count = static_cast<int32_t>(std::min<uint32_t>(status.InQueue, INT32_MAX));
    try {
        // Each handler is copied before the call, so one that replaces itself is safe.
        if ((EventMask & EV_RXCHAR) && OnRxCharSignal) {
            const TC32RxCharEvent handler = OnRxCharSignal;
            handler(this, count);
        }
        if ((EventMask & EV_RXFLAG) && OnRxFlagSignal) {
            const TNotifyEvent handler = OnRxFlagSignal;
            handler(this);
        }
        if ((EventMask & EV_CTS) && OnCTSSignal) {
            const TC32StateEvent handler = OnCTSSignal;
            const std::optional<uint32_t> lines = port ? port->ModemStatus() : std::nullopt;
            if (lines)
                handler(this, (*lines & platform::ModemLine::Cts) != 0);
        }
        if ((EventMask & EV_BREAK) && OnBreakSignal) {
            const TNotifyEvent handler = OnBreakSignal;
            handler(this);
        }
        if ((EventMask & EV_DSR) && OnDSRSignal) {
            const TC32StateEvent handler = OnDSRSignal;
            handler(this, !status.DsrHold);
        }
        if ((EventMask & EV_ERR) && OnErrorSignal) {
            const TC32ErrorEvent handler = OnErrorSignal;
            handler(this, static_cast<int32_t>(status.Errors));
        }
        if ((EventMask & EV_RING) && OnRingSignal) {
            const TNotifyEvent handler = OnRingSignal;
            handler(this);
        }
        if ((EventMask & EV_RLSD) && OnRLSDSignal) {
            const TNotifyEvent handler = OnRLSDSignal;
            handler(this);
        }
        if ((EventMask & EV_TXEMPTY) && OnTxEmptySignal) {
            const TNotifyEvent handler = OnTxEmptySignal;
            handler(this);
        }
    } catch (...) {
        // A handler's failure drops the rest of this batch; the thread goes on waiting.
        platform::Trace("port event handler", platform::CurrentExceptionText());
    }
}
