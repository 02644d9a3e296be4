// Win32 transfers of a serial port: overlapped reads with the inter-byte gap and the
// first-byte limit, and writes with their line-time pacing and stall bound, each ended at
// once by the port's release.
#include "serial_dcb.h"
#include "serial_win32_p.h"
#include "trace.h"

#include <algorithm>
#include <utility>

namespace platform {

using namespace win32;

namespace {

// How often a write looks again at an output queue that has not drained.
constexpr std::chrono::milliseconds QueueCheckPeriod{10};

const char *const ReleasedText = "The port was closed";

} // namespace

int32_t SerialPort::Read(void *Buffer, int32_t Count, std::chrono::milliseconds Gap,
                         std::chrono::milliseconds FirstByteLimit, PortError *Failure) {
    if (Sys->IsReleased.load())
        return Fail(Failure, OwnFailure(PortErrorKind::NotOpen, ReleasedText));
    if (Count < 1)
        return Fail(Failure,
                    OwnFailure(PortErrorKind::Read, "No byte asked for", ERROR_INVALID_PARAMETER));
    auto *into = static_cast<unsigned char *>(Buffer);
    int32_t got = 0;
    // The bytes read so far, or (none read) the failure's result with its reason.
    auto end = [&](int32_t None, PortError Why) {
        return got > 0 ? got : Fail(Failure, Why, None);
    };
    // A handle closed by Release meanwhile is a closed port, whatever the call said.
    auto failed = [&](DWORD Cause) {
        const bool released = Sys->IsReleased.load();
        TraceCause("serial Read", released ? ERROR_INVALID_HANDLE : Cause);
        Sys->NoteFailure();
        return end(TransferFailed, released ? OwnFailure(PortErrorKind::NotOpen, ReleasedText)
                                            : Win32Failure(Cause, Operation::Read));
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
                if (waited != WAIT_TIMEOUT)
                    return end(TransferFailed, OwnFailure(PortErrorKind::NotOpen, ReleasedText));
                return end(0, OwnFailure(PortErrorKind::Timeout, "No byte came within the limit"));
            }
        }
        if (moved == 0) // the driver ended the read without a byte
            return end(0, OwnFailure(PortErrorKind::Timeout, "The driver ended the read empty"));
        got += static_cast<int32_t>(moved);
        Sys->BytesRead.fetch_add(moved);
    }
    return got;
}

int32_t SerialPort::Write(const void *Data, int32_t Count, std::chrono::milliseconds StallMargin,
                          PortError *Failure) {
    if (Sys->IsReleased.load())
        return Fail(Failure, OwnFailure(PortErrorKind::NotOpen, ReleasedText));
    if (Count < 1)
        return Fail(Failure,
                    OwnFailure(PortErrorKind::Write, "No byte to write", ERROR_INVALID_PARAMETER));
    const Clock::time_point start = Clock::now();
    DCB line{};
    line.DCBlength = sizeof line;
    const bool haveLine = Sys->Use([&](HANDLE H) { return ::GetCommState(H, &line) != 0; });
    auto lineTime = [&](int64_t Bytes) {
        return haveLine ? dcb_cfg::LineTime(line, Bytes) : std::chrono::microseconds{0};
    };
    // Bytes of a write given up go to nobody: discarded, they neither reach the device
    // later amid the next frame nor hold up the closing of the port. A handle closed by
    // Release meanwhile is a closed port, whatever the call said.
    auto giveUp = [&](PortError Why) {
        if (Sys->IsReleased.load())
            Why = OwnFailure(PortErrorKind::NotOpen, ReleasedText);
        if (Why.System == ErrorCodeSystem::Win32)
            TraceCause("serial Write", static_cast<DWORD>(Why.Code));
        else
            Trace("serial Write", Why.Message);
        Sys->NoteFailure();
        Sys->Use([](HANDLE H) { return ::PurgeComm(H, PURGE_TXABORT | PURGE_TXCLEAR) != 0; });
        return Fail(Failure, std::move(Why));
    };
    auto stalled = [](const char *Reason) { return OwnFailure(PortErrorKind::Timeout, Reason); };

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
        return giveUp(Win32Failure(error, Operation::Write));
    while (!completed) {
        const DWORD waited = Sys->Await(
            *transfer, ToWaitMs(std::min<Clock::duration>(QueueCheckPeriod, due - Clock::now())));
        if (waited == WAIT_OBJECT_0) {
            if (!Sys->Outcome(*transfer, written, error))
                return giveUp(Win32Failure(error, Operation::Write));
            completed = true;
        } else if (waited == WAIT_TIMEOUT) {
            if (const std::optional<COMSTAT> status = Sys->Status())
                sawQueue(status->cbOutQue);
            if (Clock::now() >= due) {
                Sys->Abandon(transfer);
                return giveUp(stalled("The driver took no byte within the stall bound"));
            }
        } else {
            Sys->Abandon(transfer);
            return giveUp(OwnFailure(PortErrorKind::NotOpen, ReleasedText));
        }
    }
    if (written != static_cast<DWORD>(Count))
        return giveUp(OwnFailure(PortErrorKind::Write, "The driver took only part of the bytes"));
    // The queue drains, watched in short steps, within the stall bound and Release.
    for (;;) {
        const std::optional<COMSTAT> status = Sys->Status();
        if (!status)
            return giveUp(Win32Failure(::GetLastError(), Operation::Write));
        if (status->cbOutQue == 0)
            break;
        sawQueue(status->cbOutQue);
        if (Clock::now() >= due)
            return giveUp(stalled("The output queue did not drain within the stall bound"));
        if (!Sys->PauseUntil(std::min<Clock::time_point>(Clock::now() + QueueCheckPeriod, due)))
            return giveUp(OwnFailure(PortErrorKind::NotOpen, ReleasedText));
    }
    // Some drivers (and Wine on a pseudo-terminal) report the bytes gone at once; the
    // caller paces its repeats from our return, so wait out their time on the line.
    // Released meanwhile: the bytes are out, the pacing no longer matters.
    (void)Sys->PauseUntil(start + lineTime(Count));
    Sys->WritesDone.fetch_add(1);
    return Count;
}

} // namespace platform
