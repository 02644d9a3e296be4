// The programmer's side of the emulator's pseudo-terminal, for the emulator tests: opens
// the slave in raw mode, writes frames, reads replies with time-outs. Also builds loader
// frames and the bytes the programmer awaits for them.
#pragma once

#include "emulator.h"
#include "firmware.h"
#include "frames.h"
#include "pty_pair.h"
#include "unique_fd.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace emutest {

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;
using tavemu::Clock;

// Long enough for a loaded CI machine under a sanitizer; only failures wait this long.
constexpr Ms ReplyTimeout{3000};
// How long "no answer" is watched for.
constexpr Ms QuietWindow{150};

class TTestPort {
public:
    explicit TTestPort(const std::string &Path)
        : Fd(::open(Path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
        if (!Fd.valid()) {
            ADD_FAILURE() << "cannot open " << Path << ": " << std::strerror(errno);
            return;
        }
        termios tio{};
        tcgetattr(Fd.get(), &tio);
        cfmakeraw(&tio);
        tcsetattr(Fd.get(), TCSANOW, &tio);
    }

    void Send(const Bytes &Data) {
        if (!testsupport::WriteAll(Fd.get(), Data))
            ADD_FAILURE() << "write: " << std::strerror(errno);
    }

    using TBatch = testsupport::TBatch;

    // Reads until Count bytes arrived or Timeout passed; HungUp is set on EIO or HUP.
    std::vector<TBatch> ReadBatches(size_t Count, Ms Timeout) {
        return testsupport::ReadBatches(Fd.get(), Count, Timeout, &HungUp);
    }

    Bytes Read(size_t Count, Ms Timeout = ReplyTimeout) {
        return testsupport::ReadBytes(Fd.get(), Count, Timeout, &HungUp);
    }
    // Everything that arrives within Window.
    Bytes ReadFor(Ms Window) { return Read(SIZE_MAX, Window); }

    platform::unique_fd Fd;
    bool HungUp = false;
};

// A loader command frame and the reply bytes the programmer awaits for it.
struct TExchange {
    Bytes Frame;
    Bytes Expected; // enciphered as the device is to send them
    Bytes Reply;    // the whole answer frame the device means to send
};

inline Bytes Frame(const TFrameBuffer &Buffer, int Length) {
    return Bytes(Buffer.begin(), Buffer.begin() + Length);
}

// A command that the device answers continuing the key stream: the programmer awaits the
// answer enciphered from K1; AwaitFrom says from which answer byte on (1 for erase, whose
// echoed phase number is not awaited).
inline TExchange Command(uint16_t K0, const Bytes &Plain, const Bytes &Answer,
                         size_t AwaitFrom = 0) {
    TFrameBuffer buffer{};
    uint16_t k1 = 0;
    const int n = wire::BuildCipherFrame(buffer, K0, Plain, k1);
    const Bytes frame = Frame(buffer, n);
    Bytes answer = Answer;
    EncipherInPlace(answer, k1);
    uint16_t unused = 0;
    const int r = wire::BuildCipherFrame(buffer, k1, Answer, unused);
    return {frame, Bytes(answer.begin() + static_cast<std::ptrdiff_t>(AwaitFrom), answer.end()),
            Frame(buffer, r)};
}

inline TExchange Challenge(uint16_t K0) {
    return Command(K0, {wire::LoaderChallenge.begin(), wire::LoaderChallenge.end()},
                   {wire::LoaderChallenge[2], wire::LoaderChallenge[1], wire::LoaderChallenge[0]});
}
inline TExchange Erase(uint16_t K0, uint8_t Phase) {
    return Command(K0, {Phase}, {Phase, wire::EraseDone}, 1);
}
inline TExchange Start(uint16_t K0) {
    return Command(K0, {wire::CmdStart}, {wire::CmdStart});
}
inline TExchange End(uint16_t K0) {
    return Command(K0, {wire::CmdEnd.begin(), wire::CmdEnd.end()},
                   {wire::CmdEnd.begin(), wire::CmdEnd.end()});
}
inline TExchange Finish() {
    return Command(wire::FinishKey, {wire::CmdFinish}, {wire::CmdFinish});
}

// A record frame: EE EE 00, the key high byte first, the stored bytes after the key; the
// programmer awaits 4F 01 enciphered at the record's own key.
inline TExchange RecordFrame(const Bytes &Stored) {
    const uint16_t key = LoadLE16(Stored.data()); // stored low byte first
    TFrameBuffer buffer{};
    const Bytes frame =
        Frame(buffer, wire::BuildRecordFrame(buffer, key, std::span(Stored).subspan(2)));
    Bytes ack(wire::RecordAck.begin(), wire::RecordAck.end());
    EncipherInPlace(ack, key);
    uint16_t unused = 0;
    const int r = wire::BuildCipherFrame(buffer, key, wire::RecordAck, unused);
    return {frame, ack, Frame(buffer, r)};
}

// Data bytes for test records.
inline Bytes Pattern(size_t n, uint8_t Seed = 0) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(Seed + i * 7);
    return b;
}

inline Bytes Plain(std::array<uint8_t, 2> Request) {
    Bytes f(wire::PlainFrameSize);
    wire::BuildPlainFrame(f.data(), Request);
    return f;
}

// Whether the received bytes hold the awaited ones, found the way the programmer finds
// them (from the first EE EE on).
inline bool Holds(const Bytes &Received, const Bytes &Expected) {
    const int32_t header = wire::FindBytes(Bytes{wire::CipherMarker, wire::CipherMarker}.data(), 2,
                                           Received.data(), static_cast<int32_t>(Received.size()));
    if (header < 0)
        return false;
    return wire::FindBytes(Expected.data(), static_cast<int32_t>(Expected.size()),
                           Received.data() + header,
                           static_cast<int32_t>(Received.size()) - header) >= 0;
}

// Reads until the awaited bytes have arrived (or the time-out); everything read.
inline Bytes ReadUntilHolds(TTestPort &Port, const Bytes &Expected, Ms Timeout = ReplyTimeout) {
    Bytes got;
    const auto end = Clock::now() + Timeout;
    while (!Holds(got, Expected) && !Port.HungUp && Clock::now() < end) {
        const Bytes more = Port.Read(1, Ms(20));
        got.insert(got.end(), more.begin(), more.end());
    }
    return got;
}

inline Bytes Concat(std::initializer_list<Bytes> Parts) {
    Bytes all;
    for (const Bytes &p : Parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Options for fast tests: no pacing, short erase and restart.
inline tavemu::TEmulatorOptions FastOptions() {
    tavemu::TEmulatorOptions o;
    o.Rate = 0;
    o.Device.EraseTime = 5ms;
    o.Device.SwitchDelay = 20ms;
    return o;
}

// A running emulator with the test's end of the line open.
struct TBench {
    explicit TBench(tavemu::TEmulatorOptions Options) : Emulator(Options) {
        std::string error;
        Started = Emulator.Start(error);
        EXPECT_TRUE(Started) << error;
        if (Started)
            Port = std::make_unique<TTestPort>(Emulator.PortPath());
    }
    tavemu::TEmulator Emulator;
    bool Started = false;
    std::unique_ptr<TTestPort> Port;
};

} // namespace emutest
