// The device's line: pseudo-terminal, pacing at the line rate, and the faults injected on
// it; the device runs on the line's thread. The report's text and the dump are in report.cpp.
#include "emulator.h"

#include "frames.h"
#include "trace.h"
#include "unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <random>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace tavemu {

namespace {

std::string SystemError(const char *What) {
    return std::string(What) + ": " + std::strerror(errno);
}

// After a failed read the loop waits this long before looking at the master again, so
// that a line without a peer does not spin.
constexpr std::chrono::milliseconds NoPeerBackoff{10};
constexpr size_t ReadChunk = 4096;
// How long a hang-up waits for the programmer to read the last answer, how long an empty
// queue must stay empty to count as read, and how often the queue is looked at.
constexpr std::chrono::milliseconds HangupDrainLimit{1000};
constexpr std::chrono::milliseconds HangupSettle{50};
constexpr std::chrono::milliseconds HangupDrainPoll{2};
// Longest sleep when nothing is due, so a lost wake-up costs little.
constexpr std::chrono::milliseconds MaxSleep{200};

} // namespace

struct TEmulator::TLine {
    platform::unique_fd Master, Slave, WakeRead, WakeWrite;
    std::mt19937_64 Rng;
    Clock::duration ByteTime{};
    Clock::duration IdleGap{};

    struct TTimed {
        uint8_t Byte;
        TimePoint At;
    };
    std::deque<TTimed> Rx; // received bytes, each handed to the device at its wire time
    TimePoint LastRxWire{};
    std::multimap<TimePoint, Bytes> Pending; // replies not yet on the line
    std::deque<TTimed> Tx; // reply bytes, each written when its wire time has come
    TimePoint LastTxWire{};
    bool TxBlocked = false; // the slave's input queue is full: wait for POLLOUT
    TimePoint MasterQuietUntil{};
    bool HangupPending = false;
    bool HangupDraining = false; // the last answer may still wait in the slave's queue
    bool HangupSeenQueued = false;
    std::optional<TimePoint> HangupDrainStart;

    double Uniform() { return static_cast<double>(Rng() >> 11) * 0x1.0p-53; }
    int Below(int n) { return static_cast<int>(Rng() % static_cast<uint64_t>(n)); }
    uint8_t FlipBit(uint8_t b) { return static_cast<uint8_t>(b ^ (1u << Below(8))); }

    // The line's fault for one byte in either direction: lost with probability Drop, else
    // one random bit flipped with probability Corrupt. Both directions draw from the one
    // seeded generator as their bytes pass, so a seed repeats its faults. False when the
    // byte is lost; the direction's counts grow with what happened.
    bool PassByte(uint8_t &Byte, double Drop, double Corrupt, uint64_t &Dropped,
                  uint64_t &Corrupted) {
        if (Drop > 0 && Uniform() < Drop) {
            ++Dropped;
            return false;
        }
        if (Corrupt > 0 && Uniform() < Corrupt) {
            Byte = FlipBit(Byte);
            ++Corrupted;
        }
        return true;
    }
};

TEmulator::TEmulator(TEmulatorOptions O) : Options(O) {}

TEmulator::~TEmulator() {
    Stop();
}

bool TEmulator::Start(std::string &Error) {
    if (Thread.joinable()) {
        Error = "the emulator is already running";
        return false;
    }
    auto line = std::make_unique<TLine>();
    line->Master = platform::unique_fd(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!line->Master.valid()) {
        Error = SystemError("posix_openpt");
        return false;
    }
    if (grantpt(line->Master.get()) != 0 || unlockpt(line->Master.get()) != 0) {
        Error = SystemError("grantpt/unlockpt");
        return false;
    }
    char name[128];
    if (ptsname_r(line->Master.get(), name, sizeof name) != 0) {
        Error = SystemError("ptsname_r");
        return false;
    }
    // Our own slave descriptor keeps the pair alive while no programmer has the port
    // open: without it the master reads EIO and polls as hung up.
    line->Slave = platform::unique_fd(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!line->Slave.valid()) {
        Error = SystemError(name);
        return false;
    }
    termios tio{};
    if (tcgetattr(line->Slave.get(), &tio) != 0) {
        Error = SystemError("tcgetattr");
        return false;
    }
    cfmakeraw(&tio); // no echo, no line discipline: bytes pass unchanged
    if (tcsetattr(line->Slave.get(), TCSANOW, &tio) != 0) {
        Error = SystemError("tcsetattr");
        return false;
    }
    const int flags = fcntl(line->Master.get(), F_GETFL);
    if (flags < 0 || fcntl(line->Master.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        Error = SystemError("fcntl");
        return false;
    }
    int wake[2];
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        Error = SystemError("pipe2");
        return false;
    }
    line->WakeRead = platform::unique_fd(wake[0]);
    line->WakeWrite = platform::unique_fd(wake[1]);

    line->Rng.seed(Options.Seed);
    if (Options.Rate > 0)
        line->ByteTime = std::chrono::duration_cast<Clock::duration>(
            std::chrono::nanoseconds(1'000'000'000LL * wire::LineBitsPerByte / Options.Rate));
    line->IdleGap =
        std::max<Clock::duration>(line->ByteTime * Options.IdleBytes, Options.MinIdleGap);

    Path = name;
    Line = std::move(line);
    Device = std::make_unique<TDevice>(Options.Device);
    {
        std::lock_guard guard(Lock);
        Stats = TEmulatorReport{};
        Stats.Mode = Device->Mode();
        Stats.Version = Device->Version();
    }
    StopRequested = false;
    Thread = std::thread([this] { Run(); });
    return true;
}

void TEmulator::Stop() {
    if (!Thread.joinable())
        return;
    StopRequested = true;
    const uint8_t wake = 1;
    // Should the wake-up fail, the thread still sees StopRequested at its next wake-up
    // (MaxSleep at the latest); the failure is only traced.
    if (::write(Line->WakeWrite.get(), &wake, 1) < 0 && errno != EAGAIN)
        platform::Trace("emulator Stop", SystemError("wake-up write"));
    Thread.join();
}

void TEmulator::Unplug() {
    std::lock_guard guard(Lock);
    Unplugged = true;
}

void TEmulator::Plug(const TDeviceSettings &Settings) {
    std::lock_guard guard(Lock);
    Device = std::make_unique<TDevice>(Settings);
    Stats.Device = Device->Counts();
    Stats.Mode = Device->Mode();
    Stats.Version = Device->Version();
    Unplugged = false;
    SilencedRun = SilenceMark = SilenceEndedRun = 0;
}

TEmulatorReport TEmulator::Report() const {
    std::lock_guard guard(Lock);
    return Stats;
}

TMemory TEmulator::Memory() const {
    std::lock_guard guard(Lock);
    return Device ? Device->Memory() : TMemory{};
}

bool TEmulator::WaitUntil(const std::function<bool(const TEmulatorReport &)> &Condition,
                          std::chrono::milliseconds Timeout) const {
    std::unique_lock guard(Lock);
    return Changed.wait_for(guard, Timeout, [&] { return Condition(Stats); });
}

void TEmulator::Run() {
    while (!StopRequested) {
        const TimePoint now = Clock::now();
        {
            std::lock_guard guard(Lock);
            StepDevice(now);
            ScheduleReplies(now);
            SendDue(now);
            HangUpOnceRead(now);
            Stats.Device = Device->Counts();
            Stats.Mode = Device->Mode();
            Stats.Version = Device->Version();
        }
        Changed.notify_all();
        if (!Stats.Error.empty())
            break; // Stats.Error is written only on this thread
        if (!WaitAndReceive(now))
            break;
    }
    Changed.notify_all();
}

void TEmulator::StepDevice(TimePoint Now) {
    TLine &L = *Line;
    TDevice &D = *Device;
    while (!L.Rx.empty() && L.Rx.front().At <= Now) {
        const uint64_t before = D.Counts().Records;
        D.Feed(L.Rx.front().Byte, L.Rx.front().At);
        L.Rx.pop_front();
        CollectReplies(before);
    }
    if (L.Rx.empty() && D.HasPartialFrame() && Now >= L.LastRxWire + L.IdleGap) {
        const uint64_t before = D.Counts().Records;
        D.Idle(Now);
        CollectReplies(before);
    }
    if (auto t = D.NextTimer(); t && *t <= Now) {
        const uint64_t before = D.Counts().Records;
        D.RunTimers(Now);
        CollectReplies(before);
    }
}

// The replies the device made in one step. "After N records" counts the records written
// before that step, so the N-th record is still acknowledged.
void TEmulator::CollectReplies(uint64_t RecordsBefore) {
    TLine &L = *Line;
    for (TReply &r : Device->TakeReplies()) {
        const bool silent = Options.NeverAnswer || SilentReply(RecordsBefore);
        // Once the hang-up is decided the line is as good as gone: frames that still
        // arrive before it closes get no answer.
        const bool hangingUp =
            Options.HangupAfter >= 0 && RecordsBefore >= static_cast<uint64_t>(Options.HangupAfter);
        if (silent || hangingUp || Stats.HungUp || Unplugged)
            ++Stats.RepliesSuppressed;
        else
            L.Pending.emplace(r.At, std::move(r.Data));
    }
    if (Options.HangupAfter >= 0 &&
        Device->Counts().Records >= static_cast<uint64_t>(Options.HangupAfter))
        L.HangupPending = true;
}

bool TEmulator::SilentReply(uint64_t RecordsBefore) {
    if (Options.SilentAfter < 0 || RecordsBefore < static_cast<uint64_t>(Options.SilentAfter))
        return false;
    if (Options.SilentRuns < 0)
        return true;
    const uint64_t run = Device->Counts().Erase1;
    const uint64_t queries = Device->Counts().VersionQueries;
    if (run > static_cast<uint64_t>(Options.SilentRuns) || run == SilenceEndedRun)
        return false;
    if (SilencedRun != run) {
        SilencedRun = run;
        SilenceMark = queries;
    }
    if (queries > SilenceMark) {
        SilenceEndedRun = run; // asked for the version again: the unit answers from now on
        return false;
    }
    return true;
}

// Replies that are due become timed bytes: noise before them, fragments, pacing at the
// line's byte time, and dropped or corrupted bytes decide each byte's time and value.
void TEmulator::ScheduleReplies(TimePoint Now) {
    TLine &L = *Line;
    while (!L.Pending.empty() && L.Pending.begin()->first <= Now) {
        const TimePoint at = L.Pending.begin()->first;
        const Bytes reply = std::move(L.Pending.begin()->second);
        L.Pending.erase(L.Pending.begin());
        TimePoint t = std::max(at, L.LastTxWire);
        Bytes wire;
        const int noise = Options.Noise ? 1 + L.Below(MaxNoiseBytes) : 0;
        for (int i = 0; i < noise; ++i)
            wire.push_back(NoiseBytes[static_cast<size_t>(L.Below(NoiseBytes.size()))]);
        Stats.NoiseSent += static_cast<uint64_t>(noise);
        wire.insert(wire.end(), reply.begin(), reply.end());
        int fragmentLeft = 0;
        for (size_t i = 0; i < wire.size(); ++i) {
            if (Options.Fragment) {
                if (fragmentLeft == 0) {
                    if (i > 0)
                        t += Options.FragmentGap;
                    fragmentLeft = 1 + L.Below(3);
                }
                --fragmentLeft;
            }
            t += L.ByteTime;
            uint8_t b = wire[i];
            // Noise is a glitch of the idle line, not a byte of the reply: no fault on it.
            if (i >= static_cast<size_t>(noise) && !L.PassByte(b, Options.DropTx, Options.CorruptTx,
                                                               Stats.TxDropped, Stats.TxCorrupted))
                continue;
            L.Tx.push_back({b, t});
        }
        L.LastTxWire = t;
        ++Stats.RepliesSent;
    }
}

// The bytes whose time has come go out in one write.
void TEmulator::SendDue(TimePoint Now) {
    TLine &L = *Line;
    if (L.TxBlocked || L.Tx.empty() || L.Tx.front().At > Now || !L.Master.valid())
        return;
    Bytes out;
    for (const auto &x : L.Tx) {
        if (x.At > Now)
            break;
        out.push_back(x.Byte);
    }
    const ssize_t n = ::write(L.Master.get(), out.data(), out.size());
    if (n > 0) {
        L.Tx.erase(L.Tx.begin(), L.Tx.begin() + n);
        Stats.BytesSent += static_cast<uint64_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        L.TxBlocked = true; // nobody reads the port: wait until room frees
    } else if (n < 0 && errno != EINTR) {
        Stats.Error = SystemError("write to the line");
    }
}

// The pulled cable: after the last acknowledgement has gone out and the programmer has
// read it, since closing the master discards what the slave still holds. Written bytes
// reach the slave's queue a moment after write(), so the queue counts as read once it was
// seen holding bytes and is empty again, or has stayed empty for HangupSettle;
// HangupDrainLimit caps the wait.
void TEmulator::HangUpOnceRead(TimePoint Now) {
    TLine &L = *Line;
    if (!L.HangupPending || Stats.HungUp || !L.Pending.empty() || !L.Tx.empty())
        return;
    if (!L.HangupDrainStart)
        L.HangupDrainStart = Now;
    int unread = 0;
    if (ioctl(L.Slave.get(), TIOCINQ, &unread) != 0)
        unread = 0;
    L.HangupSeenQueued = L.HangupSeenQueued || unread > 0;
    const auto waited = Now - *L.HangupDrainStart;
    const bool read = unread == 0 && (L.HangupSeenQueued || waited >= HangupSettle);
    L.HangupDraining = !read && waited < HangupDrainLimit;
    if (L.HangupDraining)
        return;
    L.Master.reset();
    L.Slave.reset();
    L.Rx.clear();
    Stats.HungUp = true;
}

// When the thread next has something to do, MaxSleep after Now at the latest.
TimePoint TEmulator::NextWake(TimePoint Now) const {
    const TLine &L = *Line;
    TimePoint wakeAt = Now + MaxSleep;
    auto earlier = [&](TimePoint t) { wakeAt = std::min(wakeAt, t); };
    std::lock_guard guard(Lock);
    if (!L.Rx.empty())
        earlier(L.Rx.front().At);
    else if (Device->HasPartialFrame())
        earlier(L.LastRxWire + L.IdleGap);
    if (auto t = Device->NextTimer())
        earlier(*t);
    if (!L.Pending.empty())
        earlier(L.Pending.begin()->first);
    if (!L.Tx.empty() && !L.TxBlocked)
        earlier(L.Tx.front().At);
    if (L.HangupDraining)
        earlier(Now + HangupDrainPoll);
    return wakeAt;
}

// Sleeps until the next thing is due or the line or Stop wakes the thread, then takes
// what the line brought. False when the line failed (Stats.Error tells how).
bool TEmulator::WaitAndReceive(TimePoint Now) {
    TLine &L = *Line;
    TimePoint wakeAt = NextWake(Now);
    pollfd fds[2] = {{L.WakeRead.get(), POLLIN, 0}, {-1, 0, 0}};
    const bool watchMaster = L.Master.valid() && Clock::now() >= L.MasterQuietUntil;
    if (watchMaster)
        fds[1] = {L.Master.get(), static_cast<short>(POLLIN | (L.TxBlocked ? POLLOUT : 0)), 0};
    else if (L.Master.valid())
        wakeAt = std::min(wakeAt, L.MasterQuietUntil);
    const auto wait = std::max<Clock::duration>(wakeAt - Clock::now(), Clock::duration::zero());
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
    const timespec timeout{static_cast<time_t>(ns / 1'000'000'000),
                           static_cast<long>(ns % 1'000'000'000)};
    if (ppoll(fds, 2, &timeout, nullptr) < 0) {
        if (errno == EINTR)
            return true;
        std::lock_guard guard(Lock);
        Stats.Error = SystemError("ppoll");
        return false;
    }
    if (fds[0].revents & POLLIN) {
        uint8_t drain[64];
        while (::read(L.WakeRead.get(), drain, sizeof drain) > 0) {
        }
    }
    if (!watchMaster)
        return true;
    if (fds[1].revents & POLLOUT)
        L.TxBlocked = false;
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR))
        return Receive();
    return true;
}

// Reads what the programmer wrote; each byte gets its wire time, and the receive faults
// drop or corrupt it. False when the line failed.
bool TEmulator::Receive() {
    TLine &L = *Line;
    uint8_t buffer[ReadChunk];
    const ssize_t n = ::read(L.Master.get(), buffer, sizeof buffer);
    const TimePoint now = Clock::now();
    if (n > 0) {
        std::lock_guard guard(Lock);
        for (ssize_t i = 0; i < n; ++i) {
            ++Stats.BytesReceived;
            // Each byte ends on the wire one byte time after the one before it.
            const TimePoint at = std::max(now, L.LastRxWire) + L.ByteTime;
            L.LastRxWire = at;
            uint8_t b = buffer[i];
            if (L.PassByte(b, Options.DropRx, Options.CorruptRx, Stats.RxDropped,
                           Stats.RxCorrupted))
                L.Rx.push_back({b, at});
        }
    } else if (n == 0 || errno == EIO) {
        // No slave descriptor is open (cannot happen while we hold ours; kept for
        // safety): wait a little instead of spinning on the hang-up.
        L.MasterQuietUntil = now + NoPeerBackoff;
    } else if (errno != EAGAIN && errno != EINTR) {
        std::lock_guard guard(Lock);
        Stats.Error = SystemError("read from the line");
        return false;
    }
    return true;
}

// Report and memory of one moment, so that the text and the dump agree with each other.
void TEmulator::Snapshot(TEmulatorReport &R, TMemory &M) const {
    std::lock_guard guard(Lock);
    R = Stats;
    M = Device ? Device->Memory() : TMemory{};
}

std::string TEmulator::ReportText() const {
    TEmulatorReport r;
    TMemory m;
    Snapshot(r, m);
    return tavemu::ReportText(r, m);
}

bool TEmulator::WriteDump(const std::string &File, std::string &Error) const {
    TEmulatorReport r;
    TMemory m;
    Snapshot(r, m);
    return tavemu::WriteDump(File, r, m, Error);
}

} // namespace tavemu
