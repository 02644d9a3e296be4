// POSIX (Linux) event wait of a serial port, run by the port event thread: poll on the
// port, a stop eventfd and the write signal, with the modem lines and error counters
// re-read meanwhile (they wake no poll).
#include "serial_posix_p.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include <sys/ioctl.h>

namespace platform {

using namespace posix;

struct PortEventWaiter::State {
    std::shared_ptr<SerialPort> Port;
    uint32_t Events = 0;
    unique_fd Stop;
    std::atomic<bool> Stopped{false};

    bool HungUp = false;
    uint32_t KnownQueued = 0; // input bytes already reported
    uint64_t ReadMark = 0;    // the port's BytesRead when KnownQueued was taken
    bool QuietPass = false;   // the last wake-up showed no new input: do not poll for it
    bool RxReported = false;  // the batch last handed on told of input bytes
    bool TxPending = false;   // a write completed, TX empty not yet reported
    bool HaveCounters = false;
    serial_icounter_struct Counters{};
    bool HaveModem = false;
    int ModemBits = 0;

    static constexpr uint32_t LineEvents = PortEvent::Cts | PortEvent::Dsr | PortEvent::Rlsd |
                                           PortEvent::Ring | PortEvent::Break | PortEvent::Error;
    // Modem lines and error counters wake no poll(); they are re-read this often.
    static constexpr int LinePeriodMs = 50;
    // Re-check period while input waits unread or the output queue drains.
    static constexpr int QueuePeriodMs = 10;

    uint32_t Queued() const {
        int n = 0;
        if (::ioctl(Port->Sys->Fd.get(), FIONREAD, &n) != 0)
            return 0;
        return static_cast<uint32_t>(std::max(n, 0));
    }

    uint32_t LineChanges() {
        uint32_t found = 0;
        if (HaveCounters) {
            serial_icounter_struct now{};
            if (::ioctl(Port->Sys->Fd.get(), TIOCGICOUNT, &now) != 0)
                return 0;
            const serial_icounter_struct &was = Counters;
            if (now.cts != was.cts)
                found |= PortEvent::Cts;
            if (now.dsr != was.dsr)
                found |= PortEvent::Dsr;
            if (now.dcd != was.dcd)
                found |= PortEvent::Rlsd;
            if (now.rng != was.rng)
                found |= PortEvent::Ring;
            if (now.brk != was.brk)
                found |= PortEvent::Break;
            if (now.frame != was.frame || now.overrun != was.overrun || now.parity != was.parity ||
                now.buf_overrun != was.buf_overrun)
                found |= PortEvent::Error;
            Counters = now;
        } else if (HaveModem) {
            int bits = 0;
            if (::ioctl(Port->Sys->Fd.get(), TIOCMGET, &bits) != 0)
                return 0;
            const int changed = bits ^ ModemBits;
            if (changed & TIOCM_CTS)
                found |= PortEvent::Cts;
            if (changed & TIOCM_DSR)
                found |= PortEvent::Dsr;
            if (changed & TIOCM_CD)
                found |= PortEvent::Rlsd;
            if (changed & TIOCM_RI)
                found |= PortEvent::Ring;
            ModemBits = bits;
        }
        return found;
    }
};

PortEventWaiter::PortEventWaiter(std::shared_ptr<SerialPort> Port, uint32_t Events)
    : Shared(std::make_unique<State>()) {
    Shared->Port = std::move(Port);
    Shared->Events = Events;
    Shared->Stop = MakeEventFd();
    const int fd = Shared->Port->Sys->Fd.get();
    // A pseudo-terminal keeps neither counters nor modem lines (ENOTTY): nothing to re-read.
    Shared->HaveCounters = ::ioctl(fd, TIOCGICOUNT, &Shared->Counters) == 0;
    Shared->HaveModem = ::ioctl(fd, TIOCMGET, &Shared->ModemBits) == 0;
    Shared->KnownQueued = Shared->Queued();
}

PortEventWaiter::~PortEventWaiter() = default;

void PortEventWaiter::Stop() {
    Shared->Stopped.store(true);
    Signal(Shared->Stop.get());
}

void PortEventWaiter::BatchDone() {
    if (Shared->HungUp)
        return;
    // A handler that read takes what it was told of; bytes still queued after it came
    // while it ran, and are reported in a batch of their own, as the driver raises an
    // event for a character received after the last one. Counting them as known left
    // them unreported until more bytes arrived, which may be never (the last bytes of a
    // reply). A handler that read nothing is not told the same bytes again. A batch that
    // told of no input (TX empty alone) keeps the count Wait took: bytes that came while
    // it was handled were reported to nobody and raise a batch of their own.
    const bool read = Shared->Port->Sys->BytesRead.load() != Shared->ReadMark;
    if (read)
        Shared->KnownQueued = 0;
    else if (Shared->RxReported)
        Shared->KnownQueued = Shared->Queued();
}

std::optional<uint32_t> PortEventWaiter::Wait() {
    State &s = *Shared;
    SerialPort::Native &port = *s.Port->Sys;
    const bool watchRx = (s.Events & PortEvent::RxChar) != 0;
    const bool watchTx = (s.Events & PortEvent::TxEmpty) != 0;
    const bool watchLines = (s.Events & State::LineEvents) != 0 && (s.HaveCounters || s.HaveModem);
    for (;;) {
        if (s.Stopped.load())
            return std::nullopt;
        if (s.HungUp) {
            // The port will report nothing more; only a stop ends this wait.
            pollfd stop{s.Stop.get(), POLLIN, 0};
            if (PollRetry(&stop, 1, WaitForever) < 0)
                throw std::system_error(errno, std::generic_category(), "poll");
            continue;
        }
        const bool pollInput = watchRx && s.KnownQueued == 0 && !s.QuietPass;
        int timeout = WaitForever;
        auto shorten = [&timeout](int Ms) { timeout = timeout < 0 ? Ms : std::min(timeout, Ms); };
        if (watchRx && !pollInput)
            shorten(State::QueuePeriodMs);
        if (s.TxPending)
            shorten(State::QueuePeriodMs);
        if (watchLines)
            shorten(State::LinePeriodMs);

        // A hang-up (POLLHUP/POLLERR) is reported whatever is asked for.
        pollfd fds[4] = {{s.Stop.get(), POLLIN, 0},
                         {port.Cancel.get(), POLLIN, 0},
                         {port.Fd.get(), static_cast<short>(pollInput ? POLLIN : 0), 0},
                         {port.Activity.get(), static_cast<short>(watchTx ? POLLIN : 0), 0}};
        if (PollRetry(fds, 4, timeout) < 0)
            throw std::system_error(errno, std::generic_category(), "poll");
        if (fds[0].revents != 0 || fds[1].revents != 0) {
            s.Stopped.store(true);
            return std::nullopt;
        }

        uint32_t found = 0;
        const short portEvents = fds[2].revents;
        if (portEvents & (POLLHUP | POLLERR | POLLNVAL)) {
            s.HungUp = true;
            port.NoteHangUp();
            found |= PortEvent::Error;
        }
        if (watchRx) {
            const uint32_t queued = s.Queued();
            if (queued > s.KnownQueued)
                found |= PortEvent::RxChar;
            // Readable yet nothing new (bytes taken by a reader meanwhile): skip one pass
            // rather than spin on a level that stays set.
            s.QuietPass = (portEvents & POLLIN) != 0 && !(found & PortEvent::RxChar);
            s.KnownQueued = queued;
            s.ReadMark = port.BytesRead.load();
        }
        if (fds[3].revents & POLLIN) {
            Drain(port.Activity.get());
            s.TxPending = true;
        }
        if (s.TxPending) {
            int outq = 0;
            // Where the driver cannot tell (or tells 0, as a pty always does), the write
            // has already drained the queue before signalling.
            if (::ioctl(port.Fd.get(), TIOCOUTQ, &outq) != 0 || outq == 0) {
                found |= PortEvent::TxEmpty;
                s.TxPending = false;
            }
        }
        if (watchLines)
            found |= s.LineChanges();
        // RxFlag is never among them: no event character is set.
        found &= s.Events;
        if (found != 0) {
            s.RxReported = (found & PortEvent::RxChar) != 0;
            return found;
        }
    }
}

} // namespace platform
