// libFuzzer target: the data module's receive path fed arbitrary batches of bytes in
// every programming state, with or without an awaited reply. The bytes reach the module
// the way a device's would: through a pseudo-terminal into CommRxCharSignal. The input's
// layout is in receive_input.h.
//
// A second data module, never opened, gets each batch's gathered bytes in a heap block
// of exactly their size through ParseReceived, so AddressSanitizer stops any read past
// the received bytes (inside the first module's RxBuffer it could not); both must act
// alike.
#include "UDataMod.h"
#include "frames.h"
#include "fuzz_check.h"
#include "receive_input.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <pty.h>
#include <span>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace {

using fuzz::AllStates;
using fuzz::Command;
using fuzz::Require;

// The only state changes a recognised enciphered reply may make.
bool TableMove(TState From, TState To) {
    static constexpr std::array<std::array<TState, 2>, 5> Moves{{{stErase1, stErase1Done},
                                                                 {stErase2, stEraseDone},
                                                                 {stSendRecord, stRecordAcked},
                                                                 {stSendEnd, stFinish},
                                                                 {stFinish, stDone}}};
    return std::any_of(Moves.begin(), Moves.end(),
                       [&](const auto &m) { return m[0] == From && m[1] == To; });
}

bool Inside(const uint8_t *Reply, int32_t Count, std::span<const uint8_t> Received) {
    const uint8_t *lo = Received.data();
    const uint8_t *hi = lo + Received.size();
    return Count >= 0 && Reply >= lo && Reply <= hi && Count <= hi - Reply;
}

// The programming run as the receive path sees it. It checks every call against the
// bytes being parsed at that moment and, like the main window, moves to stLoaderFound
// once the loader has answered.
class FuzzRun : public TRunReplies {
public:
    TState State = stReset;
    int Actions = 0;
    std::vector<Bytes> Versions;
    std::function<std::span<const uint8_t>()> Parsed; // the bytes under the parser now
    // The reply the input's command awaits, taken once the command ran: the data module
    // may act while it holds the lock that Awaited takes.
    TDataMod::TAwaited Awaited;

    void Begin(TState Start, const TDataMod::TAwaited &Reply) {
        State = Start;
        Awaited = Reply;
        Actions = 0;
        Versions.clear();
    }

    TState GetState() const override { return State; }
    bool MoveState(TState From, TState Value) override {
        if (State != From)
            return false;
        Require(TableMove(State, Value), "a state change outside the reply table");
        const TDataMod::TAwaited &a = Awaited;
        const std::span<const uint8_t> parsed = Parsed();
        Require(a.Len > 0 && std::search(parsed.begin(), parsed.end(), a.Bytes.begin(),
                                         a.Bytes.begin() + a.Len) != parsed.end(),
                "a state change without the awaited bytes among the received ones");
        State = Value;
        ++Actions;
        return true;
    }
    void CheckVersion(const uint8_t *Reply, int32_t Count) override {
        Require(State == stIdentify, "a version check outside stIdentify");
        Require(Count >= 9, "a version reply shorter than 9 bytes");
        Require(Inside(Reply, Count, Parsed()), "a version reply outside the received bytes");
        Require(Reply[0] == wire::PlainMarker && Reply[1] == wire::PlainMarker &&
                    Reply[4] == wire::VersionReplyTag && Count == Reply[3] + 4,
                "a version reply that is not a whole plain frame tagged 80");
        Require(wire::ByteSum(Reply, Count) == Reply[Count - 1],
                "a version reply with a bad checksum");
        Versions.emplace_back(Reply, Reply + Count);
        ++Actions;
    }
    void LoaderAnswered(const uint8_t *Reply, int32_t Count) override {
        Require(State == stIdentify || State == stSwitchToLoader,
                "the loader's answer taken outside stIdentify and stSwitchToLoader");
        const std::span<const uint8_t> parsed = Parsed();
        Require(Inside(Reply, Count, parsed) && Reply + Count == parsed.data() + parsed.size(),
                "the loader's answer is not the received bytes from the awaited ones on");
        const TDataMod::TAwaited &a = Awaited;
        Require(a.Len > 0 && Count >= a.Len && std::equal(Reply, Reply + a.Len, a.Bytes.begin()),
                "the loader's answer does not begin with the awaited bytes");
        State = stLoaderFound;
        ++Actions;
    }
};

// One pseudo-terminal: the master side plays the device, the slave side is the port.
class Terminal {
public:
    Terminal() {
        char name[256] = {};
        Require(::openpty(&Master, &Slave, name, nullptr, nullptr) == 0, "openpty failed");
        Name = name;
    }
    ~Terminal() {
        ::close(Master);
        ::close(Slave);
    }
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;

    const std::string &Path() const { return Name; }
    void Send(std::span<const uint8_t> Data) const {
        while (!Data.empty()) {
            const ssize_t n = ::write(Master, Data.data(), Data.size());
            if (n < 0 && errno == EINTR)
                continue;
            Require(n > 0, "write to the pseudo-terminal failed");
            Data = Data.subspan(static_cast<size_t>(n));
        }
    }
    // Throws away what the module sent, so the terminal's queue never fills.
    void Drain() const {
        uint8_t sink[512];
        while (Waiting(Master) > 0)
            Require(::read(Master, sink, sizeof sink) > 0, "read from the pseudo-terminal failed");
    }
    // Bytes the device sent that the port has not read.
    int Unread() const { return Waiting(Slave); }

private:
    static int Waiting(int Fd) {
        int n = 0;
        Require(::ioctl(Fd, FIONREAD, &n) == 0, "FIONREAD on the pseudo-terminal failed");
        return n;
    }
    int Master = -1, Slave = -1;
    std::string Name;
};

// A data module whose port stays open on its own pseudo-terminal for the whole fuzzing
// run: opening a port starts its event thread, which would cost more than the parse.
// Each input starts it afresh, so a run depends on its input alone.
struct PortRig {
    Terminal Line;
    FuzzRun Run;
    fuzz::FuzzDataMod Data{Run, 0};

    PortRig() {
        // Batches are raised by hand, so the port's event thread watches nothing.
        Data.Comm.OnRxCharSignal = nullptr;
        Data.Comm.SetMonitorEvents(0);
        // The commands' frames reach the terminal in a blink instead of 9600 bit/s.
        Data.Comm.SetBaudRate(cbr921600);
        Data.Comm.SetDeviceName(Line.Path());
        Require(Data.Comm.Open(), "cannot open the pseudo-terminal");
        Run.Parsed = [this] { return Data.Received(); };
    }
};

PortRig &Rig() {
    static PortRig rig;
    return rig;
}

// The module's gathered bytes after a batch part arrives, by the receive rule: a part
// that does not fit behind them starts the buffer anew.
Bytes Gathered(std::span<const uint8_t> Before, std::span<const uint8_t> Part) {
    Bytes all;
    if (Before.size() + Part.size() <= TDataMod::RxBufferSize)
        all.assign(Before.begin(), Before.end());
    all.insert(all.end(), Part.begin(), Part.end());
    return all;
}

// Whether a parse that recognised nothing empties the buffer: after a plain frame with
// LEN 0 or a wrong checksum, and after more than 80 bytes without a header pair.
bool Discards(std::span<const uint8_t> B) {
    static constexpr std::array<uint8_t, 2> Plain{wire::PlainMarker, wire::PlainMarker};
    static constexpr std::array<uint8_t, 2> Cipher{wire::CipherMarker, wire::CipherMarker};
    auto at = std::search(B.begin(), B.end(), Plain.begin(), Plain.end());
    if (at == B.end()) {
        const auto cipher = std::search(B.begin(), B.end(), Cipher.begin(), Cipher.end());
        return cipher == B.end() && B.size() > TDataMod::MaxHeaderlessBytes;
    }
    const auto frame = B.subspan(static_cast<size_t>(at - B.begin()));
    if (frame.size() < 5)
        return false;
    const size_t len = frame[3];
    if (frame.size() < len + 4)
        return false;
    return len == 0 || wire::ByteSum(frame.data(), static_cast<int>(len + 4)) != frame[len + 3];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
    fuzz::Reader in({Data, Size});
    const TState start = AllStates[in.Byte() % AllStates.size()];
    const auto command = static_cast<Command>(in.Byte() % static_cast<uint8_t>(Command::Count));
    const uint8_t keyHigh = in.Byte();
    const auto key = static_cast<uint16_t>(keyHigh << 8 | in.Byte());
    const TLDane record = fuzz::RecordAt(key);

    PortRig &rig = Rig();
    TDataMod &module = rig.Data;
    FuzzRun &run = rig.Run;
    rig.Data.Key = key;
    module.ResetReceiver();
    // As the worker does before a step whose command is not yet sent.
    module.ForgetAwaited();
    fuzz::RunCommand(module, command, record);
    rig.Line.Drain();
    run.Begin(start, module.Awaited());

    FuzzRun shadowRun;
    fuzz::FuzzDataMod shadow(shadowRun, key);
    fuzz::RunCommand(shadow, command, record); // its port is closed: the frames go nowhere
    shadowRun.Begin(start, shadow.Awaited());
    {
        const TDataMod::TAwaited a = module.Awaited(), b = shadow.Awaited();
        Require(a.Len == b.Len && a.Bytes == b.Bytes, "one command awaited two replies");
        Require(a.Len >= 0 && a.Len <= TDataMod::ExpectedSize, "ExpectedLen out of range");
        Require(command != Command::None || a.Len == 0, "a reply awaited before any command");
    }

    const std::vector<Bytes> batches = fuzz::DecodeBatches(in);
    Bytes device; // everything the device sends, batch after batch
    for (const Bytes &b : batches)
        device.insert(device.end(), b.begin(), b.end());
    // The device's bytes go out ahead of the receive events: a pseudo-terminal hands
    // written bytes to the reading side only after a scheduling delay, which would
    // otherwise be paid once per batch. The lead stays well below the terminal's queue.
    static constexpr size_t Lead = 4096;
    size_t sent = 0, taken = 0;

    for (const Bytes &received : batches) {
        const std::span<const uint8_t> batch(received);

        // What the module should hold once each part of the batch is parsed (parts of at
        // most RxBufferSize bytes, as the port never reports more at once), found with the
        // second module on an exact copy.
        Bytes before(module.Received().begin(), module.Received().end());
        bool consumed = false;
        for (size_t done = 0; done < batch.size();) {
            const auto part =
                batch.subspan(done, std::min<size_t>(batch.size() - done, TDataMod::RxBufferSize));
            done += part.size();
            const Bytes gathered = Gathered(before, part);
            const auto exact = std::make_unique<uint8_t[]>(gathered.size());
            std::memcpy(exact.get(), gathered.data(), gathered.size());
            shadowRun.Parsed = [&] {
                return std::span<const uint8_t>(exact.get(), gathered.size());
            };
            const int actionsBefore = shadowRun.Actions;
            consumed = shadow.ParseReceived(exact.get(), static_cast<int32_t>(gathered.size()));
            Require(shadowRun.Actions - actionsBefore <= (consumed ? 1 : 0),
                    "a parse acted more than once, or acted without consuming the reply");
            before = consumed || Discards(gathered) ? Bytes() : gathered;
        }

        const size_t due = std::max(taken + batch.size(), std::min(device.size(), taken + Lead));
        if (due > sent) {
            rig.Line.Send(std::span(device).subspan(sent, due - sent));
            sent = due;
        }
        module.CommRxCharSignal(&module.Comm, static_cast<int32_t>(batch.size()));
        taken += batch.size();

        const std::span<const uint8_t> now = module.Received();
        Require(now.size() <= TDataMod::RxBufferSize, "RxCount beyond 1024");
        Require(std::equal(now.begin(), now.end(), before.begin(), before.end()),
                "the gathered bytes are not the ones that stay by the receive rules");
        Require(run.State == shadowRun.State && run.Versions == shadowRun.Versions &&
                    run.Actions == shadowRun.Actions,
                "the port path and the direct parse acted differently");
    }
    // A later input must not find this one's bytes: every byte sent was to be read.
    Require(rig.Line.Unread() == 0, "received bytes were left in the port");
    return 0;
}
