// Win32 event wait of a serial port, run by the port event thread: WaitCommEvent beside a
// stop event, and a watch of the queues that stands in for port waits the driver fails
// (Wine on a pseudo-terminal).
#include "serial_win32_p.h"
#include "trace.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace platform {

using namespace win32;

namespace {

// A failed or cancelled port wait: how often the input queue is looked at meanwhile, and
// the pause before the wait is armed again, growing while the waits keep failing.
constexpr DWORD WatchPeriodMs = 20;
constexpr DWORD FirstRearmMs = 20;
constexpr DWORD LongestRearmMs = 320;
// A completed wait that told nothing new (a driver that reports unread input again and
// again): the pause before the next one.
constexpr DWORD QuietPauseMs = 10;

// PortEvent carries the EV_ values, so the bits go to SetCommMask and come back from
// WaitCommEvent unchanged.
static_assert(PortEvent::RxChar == EV_RXCHAR && PortEvent::RxFlag == EV_RXFLAG &&
              PortEvent::TxEmpty == EV_TXEMPTY && PortEvent::Cts == EV_CTS &&
              PortEvent::Dsr == EV_DSR && PortEvent::Rlsd == EV_RLSD &&
              PortEvent::Break == EV_BREAK && PortEvent::Error == EV_ERR &&
              PortEvent::Ring == EV_RING);

} // namespace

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
