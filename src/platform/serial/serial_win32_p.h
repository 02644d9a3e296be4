// Private to the Win32 serial backend (the serial_*_win32.cpp files, nothing else): the
// port's system state, which the port, its transfers and its event wait share, and the
// handle, wait and GetLastError helpers they use.
#pragma once

#include "serial_port.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include <windows.h>

namespace platform {

namespace win32 {

using Clock = std::chrono::steady_clock;

// How long a cancelled transfer or port wait may take to report its end. A record whose
// end never comes is left to the system rather than freed: the driver may still write
// into it.
constexpr DWORD CancelGraceMs = 1000;

// The operation a failure happened in: ERROR_ACCESS_DENIED at the open means another
// program holds the port, later that the port is gone.
enum class Operation { Open, Read, Write, Wait };

// The one GetLastError table: the kind of failure Code is, met during an operation.
PortErrorKind Win32Kind(DWORD Code, Operation During);
// The failure record of a GetLastError value met during an operation: its kind, the code
// and the system's message.
PortError Win32Failure(DWORD Code, Operation During);
// A failure that the port itself tells: the kind and the reason, with Code as the Win32
// error that stands for it, or 0 for none.
PortError OwnFailure(PortErrorKind Kind, std::string Reason, DWORD Code = 0);
// Stores Failure into Into when the caller asked for it; returns Result.
int32_t Fail(PortError *Into, PortError Failure, int32_t Result = TransferFailed);
// A failure whose result is only a count or a flag: its cause goes to the trace.
void TraceCause(const char *Where, DWORD Code);
// Errors by which a driver says that the port itself is gone (a USB adapter pulled out),
// as opposed to a wait it cannot serve, one that was cancelled, or a shortage that may
// pass. Each is one the table counts as Resource after the open.
bool IsHangUp(DWORD Error);

// A manual-reset event; throws std::system_error when none is made.
HANDLE MakeEvent(bool Signalled);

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

// A wait limit for WaitForSingleObject (negative: INFINITE).
DWORD ToWaitMs(std::chrono::milliseconds Limit);
// Rounded up, so that a wait never ends before the time it stands for.
DWORD ToWaitMs(Clock::duration Left);

// The LineError flags among ClearCommError's CE_ flags (the same numbers).
uint32_t ToLineErrors(DWORD Errors);

} // namespace win32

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
        if (const uint32_t flags = win32::ToLineErrors(errors))
            PendingErrors.fetch_or(flags);
        return status;
    }

    uint32_t InQueue() {
        const std::optional<COMSTAT> status = Status();
        return status ? status->cbInQue : 0;
    }

    // Waits for the end of T or the release of the port, at most Limit ms.
    DWORD Await(win32::Transfer &T, DWORD Limit) {
        HANDLE events[2] = {T.Ov.hEvent, Cancel};
        return ::WaitForMultipleObjects(2, events, FALSE, Limit);
    }

    // The outcome of a transfer that has ended: true and its byte count, or false and
    // the error.
    bool Outcome(win32::Transfer &T, DWORD &Bytes, DWORD &Error) {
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
    DWORD Abandon(std::unique_ptr<win32::Transfer> &T) {
        Use([&](HANDLE H) { return ::CancelIoEx(H, &T->Ov) != 0; });
        if (::WaitForSingleObject(T->Ov.hEvent, win32::CancelGraceMs) != WAIT_OBJECT_0) {
            (void)T.release();
            return 0;
        }
        DWORD bytes = 0, error = 0;
        (void)Outcome(*T, bytes, error);
        T.reset();
        return bytes;
    }

    // Sleeps until Due unless the port is released first; false when released.
    bool PauseUntil(win32::Clock::time_point Due) {
        for (win32::Clock::time_point now = win32::Clock::now(); now < Due;
             now = win32::Clock::now())
            if (::WaitForSingleObject(Cancel, win32::ToWaitMs(Due - now)) != WAIT_TIMEOUT)
                return false;
        return true;
    }

    // GetCommState, SetCommState: a read-modify-write of the line settings.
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

} // namespace platform
