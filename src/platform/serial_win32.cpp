// Win32 backend of the serial port seam: a COM port opened without sharing for overlapped
// I/O, block transfers with the inter-byte gap, the line-time pacing and the stall bound,
// and the event wait that the port event thread runs (WaitCommEvent beside a stop event).
#include "serial_port.h"
#include "trace.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <system_error>
#include <utility>

#include <windows.h>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// The prefix that reaches every COM port, COM10 and above included.
constexpr const char *DevicePrefix = "\\\\.\\";

// The component's queue sizes and read gap; the seam has no parameter for them.
constexpr DWORD QueueBytes = 1024;
constexpr DWORD ReadGapMs = 250;

// How long a cancelled transfer or port wait may take to report its end. A record whose
// end never comes is left to the system rather than freed: the driver may still write
// into it.
constexpr DWORD CancelGraceMs = 1000;

// How often a write looks again at an output queue that has not drained.
constexpr std::chrono::milliseconds QueueCheckPeriod{10};

// A failed or cancelled port wait: how often the input queue is looked at meanwhile, and
// the pause before the wait is armed again, growing while the waits keep failing.
constexpr DWORD WatchPeriodMs = 20;
constexpr DWORD FirstRearmMs = 20;
constexpr DWORD LongestRearmMs = 320;
// A completed wait that told nothing new (a driver that reports unread input again and
// again): the pause before the next one.
constexpr DWORD QuietPauseMs = 10;

std::string SystemMessage(DWORD Code) {
    char *text = nullptr;
    const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                         FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, Code, 0, reinterpret_cast<char *>(&text), 0, nullptr);
    std::string message = n > 0 && text != nullptr ? std::string(text, n) : std::string();
    ::LocalFree(text);
    while (!message.empty() &&
           (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    return message.empty() ? "system error " + std::to_string(Code) : message;
}

// A failure whose result is only a count or a flag: its cause goes to the trace.
void TraceCause(const char *Where, DWORD Code) {
    Trace(Where, SystemMessage(Code) + " (error " + std::to_string(Code) + ")");
}

HANDLE MakeEvent(bool Signalled) {
    HANDLE event = ::CreateEventA(nullptr, TRUE, Signalled ? TRUE : FALSE, nullptr);
    if (event == nullptr)
        throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                                "CreateEvent");
    return event;
}

// One overlapped transfer or port wait: its block, its own manual-reset event and, for a
// port wait, the mask the driver fills in. Freed only once its end was seen.
struct Transfer {
    OVERLAPPED Ov{};
    DWORD Mask = 0;
    Transfer() { Ov.hEvent = MakeEvent(false); }
    ~Transfer() { ::CloseHandle(Ov.hEvent); }
    Transfer(const Transfer &) = delete;
    Transfer &operator=(const Transfer &) = delete;
};

DWORD ToWaitMs(std::chrono::milliseconds Limit) {
    if (Limit.count() < 0)
        return INFINITE;
    return static_cast<DWORD>(std::min<int64_t>(Limit.count(), INFINITE - 1));
}

// Rounded up, so that a wait never ends before the time it stands for.
DWORD ToWaitMs(Clock::duration Left) {
    return ToWaitMs(
        std::chrono::ceil<std::chrono::milliseconds>(std::max(Left, Clock::duration::zero())));
}

// Bits one character takes on the line at Line's settings: start, data, parity, stop
// (1.5 stop bits counted as 2, so that the pacing never falls short).
int BitsPerChar(const DCB &Line) {
    const int stop = Line.StopBits == ONESTOPBIT ? 1 : 2;
    return 1 + Line.ByteSize + (Line.Parity != NOPARITY ? 1 : 0) + stop;
}

std::chrono::microseconds LineTime(const DCB &Line, int64_t Count) {
    if (Line.BaudRate == 0 || Count <= 0)
        return std::chrono::microseconds{0};
    const int64_t bits = Count * BitsPerChar(Line);
    return std::chrono::microseconds{(bits * 1'000'000 + Line.BaudRate - 1) / Line.BaudRate};
}

// The LineError flags among ClearCommError's CE_ flags (the same numbers).
uint32_t ToLineErrors(DWORD Errors) {
    return static_cast<uint32_t>(Errors) &
           (LineError::RxOver | LineError::Overrun | LineError::RxParity | LineError::Frame |
            LineError::Break | LineError::DeviceIo);
}

// PortEvent carries the EV_ values, so the bits go to SetCommMask and come back from
// WaitCommEvent unchanged.
static_assert(PortEvent::RxChar == EV_RXCHAR && PortEvent::RxFlag == EV_RXFLAG &&
              PortEvent::TxEmpty == EV_TXEMPTY && PortEvent::Cts == EV_CTS &&
              PortEvent::Dsr == EV_DSR && PortEvent::Rlsd == EV_RLSD &&
              PortEvent::Break == EV_BREAK && PortEvent::Error == EV_ERR &&
              PortEvent::Ring == EV_RING);

// Errors by which a driver says that the port itself is gone (a USB adapter pulled out),
// as opposed to a wait it cannot serve or one that was cancelled.
bool IsHangUp(DWORD Error) {
    switch (Error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
    case ERROR_DEVICE_REMOVED:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_FILE_NOT_FOUND:
        return true;
    default:
        return false;
    }
}

} // namespace

struct SerialPort::Native {
    // Held shared while a call is made on the handle, and exclusively by Release, which
    // closes it: no call ever reaches a closed (or reused) handle value.
    std::shared_mutex HandleLock;
    HANDLE Handle = INVALID_HANDLE_VALUE;
    HANDLE Cancel = nullptr; // set once Release ran: transfers and waits end
    DCB Saved{};
    std::atomic<bool> IsReleased{false};
    std::atomic<uint64_t> BytesRead{0};  // by Read, all together: tells the waiter a batch was read
    std::atomic<uint64_t> WritesDone{0}; // completed writes: TX empty while port waits fail
    std::atomic<uint32_t> PendingErrors{0}; // LineError flags not yet handed to ClearErrors
    std::atomic<uint32_t> ToldQueue{0};     // the input queue as ClearErrors last told it

    ~Native() {
        if (Handle != INVALID_HANDLE_VALUE)
            ::CloseHandle(Handle);
        if (Cancel != nullptr)
            ::CloseHandle(Cancel);
    }

    // Runs Call(Handle) unless the handle is closed; false then.
    template <typename Call> bool Use(Call &&Do) {
        std::shared_lock<std::shared_mutex> hold(HandleLock);
        if (Handle == INVALID_HANDLE_VALUE)
            return false;
        return Do(Handle);
    }

    // ClearCommError: the port's status; the error flags it clears are kept for
    // ClearErrors, so that a transfer's look at the queue loses none.
    std::optional<COMSTAT> Status() {
        COMSTAT status{};
        DWORD errors = 0;
        if (!Use([&](HANDLE H) { return ::ClearCommError(H, &errors, &status) != 0; }))
            return std::nullopt;
        if (const uint32_t flags = ToLineErrors(errors))
            PendingErrors.fetch_or(flags);
        return status;
    }

    uint32_t InQueue() {
        const std::optional<COMSTAT> status = Status();
        return status ? status->cbInQue : 0;
    }

    // Waits for the end of T or the release of the port, at most Limit ms.
    DWORD Await(Transfer &T, DWORD Limit) {
        HANDLE events[2] = {T.Ov.hEvent, Cancel};
        return ::WaitForMultipleObjects(2, events, FALSE, Limit);
    }

    // The outcome of a transfer that has ended: true and its byte count, or false and
    // the error.
    bool Outcome(Transfer &T, DWORD &Bytes, DWORD &Error) {
        Bytes = 0;
        Error = 0;
        bool ok = false;
        const bool asked = Use([&](HANDLE H) {
            ok = ::GetOverlappedResult(H, &T.Ov, &Bytes, FALSE) != 0;
            if (!ok)
                Error = ::GetLastError();
            return true;
        });
        if (asked)
            return ok;
        // Closed meanwhile: the block itself holds the status and the count.
        Bytes = static_cast<DWORD>(T.Ov.InternalHigh);
        Error = T.Ov.Internal == 0 ? 0 : ERROR_OPERATION_ABORTED;
        return T.Ov.Internal == 0;
    }

    // Ends a transfer that is still pending and returns the bytes it moved before its
    // end. A transfer whose end does not come is left to the system (see CancelGraceMs).
    DWORD Abandon(std::unique_ptr<Transfer> &T) {
        Use([&](HANDLE H) { return ::CancelIoEx(H, &T->Ov) != 0; });
        if (::WaitForSingleObject(T->Ov.hEvent, CancelGraceMs) != WAIT_OBJECT_0) {
            (void)T.release();
            return 0;
        }
        DWORD bytes = 0, error = 0;
        (void)Outcome(*T, bytes, error);
        T.reset();
        return bytes;
    }

    // Sleeps until Due unless the port is released first; false when released.
    bool PauseUntil(Clock::time_point Due) {
        for (Clock::time_point now = Clock::now(); now < Due; now = Clock::now())
            if (::WaitForSingleObject(Cancel, ToWaitMs(Due - now)) != WAIT_TIMEOUT)
                return false;
        return true;
    }

    template <typename Change> bool Modify(Change &&Apply) {
        if (IsReleased.load())
            return false;
        return Use([&](HANDLE H) {
            DCB line{};
            line.DCBlength = sizeof line;
            if (!::GetCommState(H, &line) || !Apply(line))
                return false;
            return ::SetCommState(H, &line) != 0;
        });
    }

    // After a failed transfer: ClearCommError, which also lets the driver go on.
    void NoteFailure() { (void)Status(); }
};

SerialPort::SerialPort(std::unique_ptr<Native> Port) : Sys(std::move(Port)) {}

SerialPort::~SerialPort() = default; // the handle closes with Native unless released

OpenResult SerialPort::Open(const std::string &Path) {
    OpenResult result;
    const std::string name =
        Path.rfind(DevicePrefix, 0) == 0 ? Path : std::string(DevicePrefix) + Path;
    HANDLE handle =
        ::CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                      FILE_FLAG_WRITE_THROUGH | FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD e = ::GetLastError();
        result.Error = SystemMessage(e);
        result.ErrorCode = static_cast<int>(e);
        result.NotFound = e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND;
        return result;
    }
    auto n = std::make_unique<Native>();
    n->Handle = handle;
    DCB line{};
    line.DCBlength = sizeof line;
    // A file or a device without a serial driver has no line settings: no serial port.
    if (!::GetCommState(handle, &line)) {
        const DWORD e = ::GetLastError();
        result.Error = SystemMessage(e);
        result.ErrorCode = static_cast<int>(e);
        return result;
    }
    n->Saved = line;
    n->Cancel = MakeEvent(false);

    // As with the line settings, a refusal below does not fail the open: the port is
    // open. It is traced.
    if (!::SetupComm(handle, QueueBytes, QueueBytes))
        TraceCause("serial Open: queue sizes refused", ::GetLastError());
    // A read ends once more than the gap passes between two bytes; no total limit.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = ReadGapMs;
    if (!::SetCommTimeouts(handle, &timeouts))
        TraceCause("serial Open: time-outs refused", ::GetLastError());
    // Raw line: binary, no flow control, no character replacement, no stop on errors.
    line.fBinary = TRUE;
    line.fOutxCtsFlow = FALSE;
    line.fOutxDsrFlow = FALSE;
    line.fDsrSensitivity = FALSE;
    line.fOutX = FALSE;
    line.fInX = FALSE;
    line.fErrorChar = FALSE;
    line.fNull = FALSE;
    line.fAbortOnError = FALSE;
    if (line.fDtrControl == DTR_CONTROL_HANDSHAKE)
        line.fDtrControl = DTR_CONTROL_ENABLE;
    if (line.fRtsControl == RTS_CONTROL_HANDSHAKE || line.fRtsControl == RTS_CONTROL_TOGGLE)
        line.fRtsControl = RTS_CONTROL_ENABLE;
    if (!::SetCommState(handle, &line))
        TraceCause("serial Open: raw line settings refused", ::GetLastError());
    (void)::PurgeComm(handle, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
    DWORD stale = 0;
    (void)::ClearCommError(handle, &stale, nullptr);
    result.Port.reset(new SerialPort(std::move(n)));
    return result;
}

void SerialPort::Release() {
    if (Sys->IsReleased.exchange(true))
        return;
    ::SetEvent(Sys->Cancel);
    std::unique_lock<std::shared_mutex> hold(Sys->HandleLock);
    const HANDLE handle = Sys->Handle;
    if (handle == INVALID_HANDLE_VALUE)
        return;
    // A new mask ends a pending port wait; the cancel ends every transfer. Unread input is
    // gone once the port is closed; settings go back as they were found. Failures here
    // change nothing for the caller: the port is given up either way.
    (void)::SetCommMask(handle, 0);
    (void)::CancelIoEx(handle, nullptr);
    (void)::PurgeComm(handle, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
    (void)::SetCommState(handle, &Sys->Saved);
    // Closing is what lets another open succeed: the port was opened without sharing.
    ::CloseHandle(handle);
    Sys->Handle = INVALID_HANDLE_VALUE;
}

bool SerialPort::Released() const {
    return Sys->IsReleased.load();
}

bool SerialPort::SetBaudRate(uint32_t BitsPerSecond) {
    return Sys->Modify([&](DCB &Line) {
        Line.BaudRate = BitsPerSecond;
        return true;
    });
}

bool SerialPort::SetParity(ParityMode Mode) {
    return Sys->Modify([&](DCB &Line) {
        switch (Mode) {
        case ParityMode::None:
            Line.Parity = NOPARITY;
            break;
        case ParityMode::Odd:
            Line.Parity = ODDPARITY;
            break;
        case ParityMode::Even:
            Line.Parity = EVENPARITY;
            break;
        case ParityMode::Mark:
            Line.Parity = MARKPARITY;
            break;
        case ParityMode::Space:
            Line.Parity = SPACEPARITY;
            break;
        }
        return true;
    });
}

bool SerialPort::SetStopBits(StopBitsMode Mode) {
    return Sys->Modify([&](DCB &Line) {
        switch (Mode) {
        case StopBitsMode::One:
            Line.StopBits = ONESTOPBIT;
            break;
        case StopBitsMode::OneAndHalf:
            Line.StopBits = ONE5STOPBITS;
            break;
        case StopBitsMode::Two:
            Line.StopBits = TWOSTOPBITS;
            break;
        }
        return true;
    });
}

bool SerialPort::SetDataBits(int Bits) {
    if (Bits < 4 || Bits > 8)
        return false;
    return Sys->Modify([&](DCB &Line) {
        Line.ByteSize = static_cast<BYTE>(Bits);
        return true;
    });
}

uint32_t SerialPort::BaudRate() const {
    DCB line{};
    line.DCBlength = sizeof line;
    const bool known = Sys->Use([&](HANDLE H) { return ::GetCommState(H, &line) != 0; });
    return known ? line.BaudRate : 0;
}

int32_t SerialPort::Read(void *Buffer, int32_t Count, std::chrono::milliseconds Gap,
                         std::chrono::milliseconds FirstByteLimit) {
    if (Sys->IsReleased.load() || Count < 1)
        return -1;
    auto *into = static_cast<unsigned char *>(Buffer);
    int32_t got = 0;
    // A handle closed by Release meanwhile counts as ERROR_INVALID_HANDLE.
    auto failed = [&](DWORD Cause) {
        TraceCause("serial Read", Sys->IsReleased.load() ? ERROR_INVALID_HANDLE : Cause);
        Sys->NoteFailure();
        return got > 0 ? got : int32_t{-1};
    };
    while (got < Count) {
        // What the driver holds already is taken at once; otherwise one byte is awaited,
        // for the first-byte limit or, once bytes came, for the gap. The gap is kept
        // here rather than left to the driver's interval time-out, which not every
        // driver honours for overlapped reads.
        const std::optional<COMSTAT> status = Sys->Status();
        if (!status)
            return failed(::GetLastError());
        const DWORD queued = std::min<DWORD>(status->cbInQue, static_cast<DWORD>(Count - got));
        const bool awaitOne = queued == 0;
        const DWORD want = awaitOne ? 1 : queued;
        auto transfer = std::make_unique<Transfer>();
        DWORD moved = 0, error = 0;
        bool completed = false;
        const bool started = Sys->Use([&](HANDLE H) {
            if (::ReadFile(H, into + got, want, &moved, &transfer->Ov)) {
                completed = true;
                return true;
            }
            error = ::GetLastError();
            return error == ERROR_IO_PENDING;
        });
        if (!started)
            return failed(error);
        if (!completed) {
            const DWORD limit = awaitOne ? ToWaitMs(got == 0 ? FirstByteLimit : Gap) : INFINITE;
            const DWORD waited = Sys->Await(*transfer, limit);
            if (waited == WAIT_OBJECT_0) {
                if (!Sys->Outcome(*transfer, moved, error))
                    return failed(error);
            } else {
                // The gap (or the limit) passed, or the port was released: a byte that
                // arrived meanwhile still counts.
                moved = Sys->Abandon(transfer);
                got += static_cast<int32_t>(moved);
                Sys->BytesRead.fetch_add(moved);
                if (waited != WAIT_TIMEOUT && got == 0)
                    return -1;
                return got;
            }
        }
        if (moved == 0)
            return got; // the driver ended the read without a byte
        got += static_cast<int32_t>(moved);
        Sys->BytesRead.fetch_add(moved);
    }
    return got;
}

int32_t SerialPort::Write(const void *Data, int32_t Count, std::chrono::milliseconds StallMargin) {
    if (Sys->IsReleased.load() || Count < 1)
        return -1;
    const Clock::time_point start = Clock::now();
    DCB line{};
    line.DCBlength = sizeof line;
    const bool haveLine = Sys->Use([&](HANDLE H) { return ::GetCommState(H, &line) != 0; });
    auto lineTime = [&](int64_t Bytes) {
        return haveLine ? LineTime(line, Bytes) : std::chrono::microseconds{0};
    };
    // Bytes of a write given up go to nobody: discarded, they neither reach the device
    // later amid the next frame nor hold up the closing of the port.
    auto giveUp = [this](const char *Cause, DWORD Code) {
        if (Code != 0)
            TraceCause(Cause, Sys->IsReleased.load() ? ERROR_INVALID_HANDLE : Code);
        else
            Trace("serial Write", Cause);
        Sys->NoteFailure();
        Sys->Use([](HANDLE H) { return ::PurgeComm(H, PURGE_TXABORT | PURGE_TXCLEAR) != 0; });
        return int32_t{-1};
    };

    // Headway: the driver's output queue shrinking. The write stalls once it has not
    // shrunk for the margin plus the line time of what it held at the last headway.
    DWORD queued = static_cast<DWORD>(Count);
    Clock::time_point due = start + StallMargin + lineTime(Count);
    // An empty queue while the write is still pending is no headway: the driver holds the
    // bytes elsewhere (a pseudo-terminal under Wine always tells 0).
    auto sawQueue = [&](DWORD Now) {
        if (Now > 0 && Now < queued) {
            queued = Now;
            due = Clock::now() + StallMargin + lineTime(Now);
        }
    };

    auto transfer = std::make_unique<Transfer>();
    DWORD written = 0, error = 0;
    bool completed = false;
    const bool started = Sys->Use([&](HANDLE H) {
        if (::WriteFile(H, Data, static_cast<DWORD>(Count), &written, &transfer->Ov)) {
            completed = true;
            return true;
        }
        error = ::GetLastError();
        return error == ERROR_IO_PENDING;
    });
    if (!started)
        return giveUp("serial Write", error);
    while (!completed) {
        const DWORD waited = Sys->Await(
            *transfer, ToWaitMs(std::min<Clock::duration>(QueueCheckPeriod, due - Clock::now())));
        if (waited == WAIT_OBJECT_0) {
            if (!Sys->Outcome(*transfer, written, error))
                return giveUp("serial Write", error);
            completed = true;
        } else if (waited == WAIT_TIMEOUT) {
            if (const std::optional<COMSTAT> status = Sys->Status())
                sawQueue(status->cbOutQue);
            if (Clock::now() >= due) {
                Sys->Abandon(transfer);
                return giveUp("the driver took no byte within the stall bound", 0);
            }
        } else {
            Sys->Abandon(transfer);
            return giveUp("the port was closed during the write", 0);
        }
    }
    if (written != static_cast<DWORD>(Count))
        return giveUp("the driver took only part of the bytes", 0);
    // The queue drains, watched in short steps, within the stall bound and Release.
    for (;;) {
        const std::optional<COMSTAT> status = Sys->Status();
        if (!status)
            return giveUp("serial Write: the output queue", ::GetLastError());
        if (status->cbOutQue == 0)
            break;
        sawQueue(status->cbOutQue);
        if (Clock::now() >= due)
            return giveUp("the output queue did not drain within the stall bound", 0);
        if (!Sys->PauseUntil(std::min<Clock::time_point>(Clock::now() + QueueCheckPeriod, due)))
            return giveUp("the port was closed while the bytes drained", 0);
    }
    // Some drivers (and Wine on a pseudo-terminal) report the bytes gone at once; the
    // caller paces its repeats from our return, so wait out their time on the line.
    // Released meanwhile: the bytes are out, the pacing no longer matters.
    (void)Sys->PauseUntil(start + lineTime(Count));
    Sys->WritesDone.fetch_add(1);
    return Count;
}

bool SerialPort::SetDtr(bool Raise) {
    return !Sys->IsReleased.load() && Sys->Use([&](HANDLE H) {
        return ::EscapeCommFunction(H, Raise ? SETDTR : CLRDTR) != 0;
    });
}

bool SerialPort::SetRts(bool Raise) {
    return !Sys->IsReleased.load() && Sys->Use([&](HANDLE H) {
        return ::EscapeCommFunction(H, Raise ? SETRTS : CLRRTS) != 0;
    });
}

std::optional<uint32_t> SerialPort::ModemStatus() const {
    DWORD lines = 0;
    if (Sys->IsReleased.load() ||
        !Sys->Use([&](HANDLE H) { return ::GetCommModemStatus(H, &lines) != 0; }))
        return std::nullopt;
    // MS_CTS_ON, MS_DSR_ON, MS_RING_ON and MS_RLSD_ON are the ModemLine values.
    return static_cast<uint32_t>(lines) &
           (ModemLine::Cts | ModemLine::Dsr | ModemLine::Ring | ModemLine::Rlsd);
}

std::optional<PortStatus> SerialPort::ClearErrors() {
    if (Sys->IsReleased.load())
        return std::nullopt;
    const std::optional<COMSTAT> now = Sys->Status();
    if (!now)
        return std::nullopt;
    PortStatus status;
    status.Errors = Sys->PendingErrors.exchange(0);
    status.InQueue = now->cbInQue;
    status.DsrHold = now->fDsrHold != 0;
    Sys->ToldQueue.store(status.InQueue);
    return status;
}

// ---------------------------------------------------------------------------------------

struct PortEventWaiter::State {
    std::shared_ptr<SerialPort> Port;
    // The watched events, the mask that SetCommMask gets as it is (the EV_ values).
    // RxFlag stays out: no event character is set, so none is reported, even where the
    // port kept one from before.
    uint32_t Events = 0;
    HANDLE Stop = nullptr; // manual reset, made by the constructor: a stop before Wait counts
    std::atomic<bool> Stopped{false};
    std::unique_ptr<Transfer> Pending; // the armed port wait

    bool HungUp = false;
    uint32_t KnownQueued = 0; // input bytes already reported
    uint64_t ReadMark = 0;    // the port's BytesRead when KnownQueued was taken
    bool RxReported = false;  // the batch last handed on told of input bytes
    uint64_t WritesSeen = 0;  // the port's WritesDone at the last look
    int Failures = 0;         // port waits failed in a row

    SerialPort::Native &Native() { return *Port->Sys; }

    ~State() {
        EndPending();
        if (Stop != nullptr)
            ::CloseHandle(Stop);
    }

    // Ends an armed wait: a new mask completes it, the cancel makes sure. Its record is
    // freed only once the wait has ended.
    void EndPending() {
        if (!Pending)
            return;
        Native().Use([&](HANDLE H) {
            (void)::SetCommMask(H, Events);
            (void)::CancelIoEx(H, &Pending->Ov);
            return true;
        });
        if (::WaitForSingleObject(Pending->Ov.hEvent, CancelGraceMs) != WAIT_OBJECT_0)
            (void)Pending.release();
        Pending.reset();
    }

    // Waits Ms unless a stop or the port's release comes first; false then.
    bool Pause(DWORD Ms) {
        HANDLE events[2] = {Stop, Native().Cancel};
        if (::WaitForMultipleObjects(2, events, FALSE, Ms) == WAIT_TIMEOUT)
            return true;
        Stopped.store(true);
        return false;
    }

    // Received bytes not yet reported: the input queue grew beyond what was told.
    uint32_t NewInput() {
        const uint32_t queued = Native().InQueue();
        const bool fresh = queued > KnownQueued;
        KnownQueued = queued;
        ReadMark = Native().BytesRead.load();
        return fresh ? PortEvent::RxChar : 0u;
    }

    // What a watch of the queues finds while the port's waits fail.
    uint32_t Watch() {
        uint32_t found = 0;
        if (Events & PortEvent::RxChar)
            found |= NewInput();
        const uint64_t writes = Native().WritesDone.load();
        if (writes != WritesSeen) {
            WritesSeen = writes;
            found |= PortEvent::TxEmpty;
        }
        return found & Events;
    }
};

PortEventWaiter::PortEventWaiter(std::shared_ptr<SerialPort> Port, uint32_t Events)
    : Shared(std::make_unique<State>()) {
    Shared->Port = std::move(Port);
    Shared->Events = Events & ~PortEvent::RxFlag;
    Shared->Stop = MakeEvent(false);
    // The result is not examined: a driver that refuses the mask fails the waits, and
    // the queue watch then stands in for them.
    Shared->Native().Use([&](HANDLE H) { return ::SetCommMask(H, Shared->Events) != 0; });
    Shared->KnownQueued = Shared->Native().InQueue();
    Shared->WritesSeen = Shared->Native().WritesDone.load();
}

PortEventWaiter::~PortEventWaiter() = default;

void PortEventWaiter::Stop() {
    Shared->Stopped.store(true);
    ::SetEvent(Shared->Stop);
}

void PortEventWaiter::BatchDone() {
    if (Shared->HungUp)
        return;
    // As on every system: a handler that read takes what it was told of, and bytes
    // still queued after it came while it ran and are reported anew; a handler that read
    // nothing is not told the same bytes again. What it was told is the queue as the
    // batch's ClearErrors saw it: bytes that came after that are still news.
    const bool read = Shared->Native().BytesRead.load() != Shared->ReadMark;
    if (read)
        Shared->KnownQueued = 0;
    else if (Shared->RxReported)
        Shared->KnownQueued = std::max(Shared->KnownQueued, Shared->Native().ToldQueue.load());
}

std::optional<uint32_t> PortEventWaiter::Wait() {
    State &s = *Shared;
    SerialPort::Native &port = s.Native();
    for (;;) {
        if (s.Stopped.load())
            return std::nullopt;
        if (s.HungUp) {
            // The port will report nothing more; only a stop ends this wait.
            HANDLE events[2] = {s.Stop, port.Cancel};
            if (::WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_FAILED)
                throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                                        "WaitForMultipleObjects");
            s.Stopped.store(true);
            return std::nullopt;
        }

        DWORD mask = 0, error = 0;
        bool ok = false;
        if (!s.Pending) {
            auto wait = std::make_unique<Transfer>();
            bool completed = false;
            const bool armed = port.Use([&](HANDLE H) {
                if (::WaitCommEvent(H, &wait->Mask, &wait->Ov)) {
                    completed = true;
                    return true;
                }
                error = ::GetLastError();
                return error == ERROR_IO_PENDING;
            });
            if (completed) {
                ok = true;
                mask = wait->Mask;
            } else if (armed) {
                s.Pending = std::move(wait);
            } // else refused at once (or released): error holds why
        }
        if (s.Pending) {
            HANDLE events[3] = {s.Stop, s.Pending->Ov.hEvent, port.Cancel};
            const DWORD woke = ::WaitForMultipleObjects(3, events, FALSE, INFINITE);
            if (woke == WAIT_OBJECT_0 || woke == WAIT_OBJECT_0 + 2) {
                s.EndPending();
                s.Stopped.store(true);
                return std::nullopt;
            }
            if (woke != WAIT_OBJECT_0 + 1)
                throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                                        "WaitForMultipleObjects");
            DWORD bytes = 0;
            ok = port.Outcome(*s.Pending, bytes, error);
            mask = s.Pending->Mask;
            s.Pending.reset();
        }

        if (!ok) {
            if (port.IsReleased.load()) {
                s.Stopped.store(true);
                return std::nullopt;
            }
            if (IsHangUp(error)) {
                TraceCause("port wait: the port is gone", error);
                s.HungUp = true;
                port.PendingErrors.fetch_or(LineError::DeviceIo);
                if (s.Events & PortEvent::Error)
                    return PortEvent::Error;
                continue;
            }
            // A wait the driver cannot serve (Wine on a pseudo-terminal fails it with
            // ERROR_NOT_SUPPORTED or cancels it within milliseconds) is armed again after
            // a pause that grows while the waits keep failing; meanwhile the queues are
            // watched, so received bytes are still reported within a few milliseconds.
            if (s.Failures == 0)
                TraceCause("port wait failed; armed again after a pause", error);
            s.Failures = std::min(s.Failures + 1, 16);
            const DWORD rearm =
                std::min<DWORD>(LongestRearmMs, FirstRearmMs << std::min(s.Failures - 1, 5));
            for (DWORD waited = 0; waited < rearm; waited += WatchPeriodMs) {
                if (!s.Pause(WatchPeriodMs))
                    return std::nullopt;
                if (const uint32_t found = s.Watch()) {
                    s.RxReported = (found & PortEvent::RxChar) != 0;
                    return found;
                }
            }
            continue;
        }
        s.Failures = 0;

        uint32_t found = mask;
        if (found & PortEvent::RxChar) {
            // Reported only for bytes not yet told of: a driver may report input that
            // is still unread on every wait.
            found &= ~PortEvent::RxChar;
            found |= s.NewInput();
        }
        if (found & PortEvent::TxEmpty)
            s.WritesSeen = port.WritesDone.load();
        found &= s.Events;
        if (found != 0) {
            s.RxReported = (found & PortEvent::RxChar) != 0;
            return found;
        }
        // Nothing new (a wait ended by a changed mask, input told of already): a short
        // pause, so that a report that stays set does not spin.
        if (!s.Pause(QuietPauseMs))
            return std::nullopt;
    }
}

} // namespace platform
