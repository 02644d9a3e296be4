// Each fault of the device emulator, seen from the programmer's end of the line.
#include "emu_port.h"

#include <algorithm>
#include <bit>
#include <thread>

using namespace emutest;
using tavemu::TEmulatorOptions;
using tavemu::TEmulatorReport;

namespace {

bool Eventually(const tavemu::TEmulator &E,
                const std::function<bool(const TEmulatorReport &)> &Condition) {
    return E.WaitUntil(Condition, ReplyTimeout);
}

TEmulatorOptions LoaderOptions() {
    auto o = FastOptions();
    o.Device.StartInLoader = true;
    return o;
}

// The version reply under each version fault; sums worked by hand (FF+FF+LEN+80+...).
struct TVersionCase {
    const char *Name;
    std::function<void(TEmulatorOptions &)> Set;
    Bytes Reply;
};

TEST(EmulatorFaults, VersionReplyFaults) {
    const std::vector<TVersionCase> cases = {
        {"byte 5 not zero",
         [](auto &o) { o.Device.VersionByte5 = 1; },
         // 1FE+06+80+01+02+01+00 = 288
         {0xFF, 0xFF, 0x00, 0x06, 0x80, 0x01, 0x02, 0x01, 0x00, 0x88}},
        {"short reply",
         [](auto &o) { o.Device.ShortVersionReply = true; },
         // LEN 4: 80 00 02 and the sum 1FE+04+80+02 = 284
         {0xFF, 0xFF, 0x00, 0x04, 0x80, 0x00, 0x02, 0x84}},
        {"version below 200",
         [](auto &o) {
             o.Device.Version = {1, 9, 9};
         },
         // 1FE+06+80+01+09+09 = 297
         {0xFF, 0xFF, 0x00, 0x06, 0x80, 0x00, 0x01, 0x09, 0x09, 0x97}},
    };
    for (const TVersionCase &c : cases) {
        SCOPED_TRACE(c.Name);
        auto options = FastOptions();
        c.Set(options);
        TBench bench(options);
        ASSERT_TRUE(bench.Started);
        bench.Port->Send(Plain(wire::VersionRequest));
        EXPECT_EQ(bench.Port->Read(c.Reply.size()), c.Reply);
        EXPECT_TRUE(bench.Port->ReadFor(QuietWindow).empty());
    }
}

TEST(EmulatorFaults, NeverAnswerReceivesButStaysSilent) {
    auto options = FastOptions();
    options.NeverAnswer = true;
    TBench bench(options);
    ASSERT_TRUE(bench.Started);
    bench.Port->Send(Plain(wire::VersionRequest));
    EXPECT_TRUE(bench.Port->ReadFor(QuietWindow).empty());
    ASSERT_TRUE(Eventually(bench.Emulator, [](auto &r) { return r.RepliesSuppressed == 1; }));
    EXPECT_EQ(bench.Emulator.Report().Device.VersionQueries, 1u);
    EXPECT_EQ(bench.Emulator.Report().BytesSent, 0u);
}

// Two records after start; "after N records" answers the first N and then nothing
// (silent) or closes the line (hang-up).
TEST(EmulatorFaults, SilentAndHangupAfterOneRecord) {
    const TExchange first = RecordFrame(EncodeRecord(0x1001, 0x0000, Bytes{1, 2, 3}));
    const TExchange second = RecordFrame(EncodeRecord(0x2002, 0x0010, Bytes{4, 5, 6}));
    for (const bool hangup : {false, true}) {
        SCOPED_TRACE(hangup ? "hang-up" : "silent");
        auto options = LoaderOptions();
        (hangup ? options.HangupAfter : options.SilentAfter) = 1;
        TBench bench(options);
        ASSERT_TRUE(bench.Started);
        TTestPort &port = *bench.Port;
        port.Send(Start(0x0001).Frame);
        ASSERT_EQ(port.Read(6).size(), 6u);
        port.Send(first.Frame);
        EXPECT_TRUE(Holds(port.Read(7), first.Expected));
        if (hangup) {
            ASSERT_TRUE(Eventually(bench.Emulator, [](auto &r) { return r.HungUp; }));
            port.ReadFor(QuietWindow);
            EXPECT_TRUE(port.HungUp) << "the programmer's end sees the cable pulled";
        } else {
            port.Send(second.Frame);
            port.Send(first.Frame); // a repeat of the first is not answered either
            EXPECT_TRUE(port.ReadFor(QuietWindow).empty());
            ASSERT_TRUE(
                Eventually(bench.Emulator, [](auto &r) { return r.RepliesSuppressed == 2; }));
            EXPECT_EQ(bench.Emulator.Report().Device.Records, 2u); // still written
            EXPECT_FALSE(port.HungUp);
        }
    }
}

// A device that hangs in its first run only (SilentRuns 1): after its first record it
// answers nothing until it is asked for its version again, then answers as before; its
// next run, a new session, is not silenced.
TEST(EmulatorFaults, SilentRunsHangOnceUntilAskedAgain) {
    auto options = LoaderOptions();
    options.SilentAfter = 1;
    options.SilentRuns = 1;
    TBench bench(options);
    ASSERT_TRUE(bench.Started);
    TTestPort &port = *bench.Port;
    const TExchange first = RecordFrame(EncodeRecord(0x1001, 0x0000, Bytes{1, 2, 3}));
    const TExchange second = RecordFrame(EncodeRecord(0x2002, 0x0010, Bytes{4, 5, 6}));
    for (const int run : {1, 2}) {
        SCOPED_TRACE(run);
        const TExchange hello = Challenge(static_cast<uint16_t>(0x0100 + run));
        port.Send(hello.Frame);
        EXPECT_TRUE(Holds(port.Read(8), hello.Expected));
        const TExchange erase = Erase(0x3333, wire::CmdErase1);
        port.Send(erase.Frame);
        EXPECT_TRUE(Holds(port.Read(7), erase.Expected));
        port.Send(Start(0x5555).Frame);
        ASSERT_EQ(port.Read(6).size(), 6u);
        port.Send(first.Frame);
        EXPECT_TRUE(Holds(port.Read(7), first.Expected));
        port.Send(second.Frame);
        if (run == 1) {
            EXPECT_TRUE(port.ReadFor(QuietWindow).empty()) << "silent in its first run";
            port.Send(Plain(wire::VersionRequest)); // the loader takes it without a word
            ASSERT_TRUE(
                Eventually(bench.Emulator, [](auto &r) { return r.Device.VersionQueries == 1; }));
            port.Send(second.Frame); // the programmer's repeat, answered now
        }
        EXPECT_TRUE(Holds(port.Read(7), second.Expected));
    }
    EXPECT_EQ(bench.Emulator.Report().RepliesSuppressed, 1u);
}

TEST(EmulatorFaults, SlowAcknowledgementCrossesTheRepeat) {
    // The programmer re-sends after 100 ms; the device answers each copy 250 ms late.
    auto options = LoaderOptions();
    options.Device.AckDelay = 250ms;
    TBench bench(options);
    ASSERT_TRUE(bench.Started);
    TTestPort &port = *bench.Port;
    port.Send(Start(0x0002).Frame);
    ASSERT_EQ(port.Read(6).size(), 6u);
    const TExchange record = RecordFrame(EncodeRecord(0x3003, 0x0400, Pattern(8)));
    const auto sent = Clock::now();
    port.Send(record.Frame);
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(port.ReadFor(Ms(0)).empty());
    port.Send(record.Frame);
    const auto batches = port.ReadBatches(14, ReplyTimeout);
    ASSERT_FALSE(batches.empty());
    EXPECT_GE(batches.front().At - sent, 240ms);
    Bytes acks;
    for (const auto &b : batches)
        acks.insert(acks.end(), b.Data.begin(), b.Data.end());
    ASSERT_EQ(acks.size(), 14u);
    EXPECT_TRUE(Holds(Bytes(acks.begin() + 7, acks.end()), record.Expected));
    EXPECT_EQ(bench.Emulator.Report().Device.RecordRepeats, 1u);
}

TEST(EmulatorFaults, NoiseBeforeRepliesIsRealisticAndLeavesThemRecognisable) {
    auto options = LoaderOptions();
    options.Noise = true;
    options.Seed = 7;
    TBench bench(options);
    ASSERT_TRUE(bench.Started);
    TTestPort &port = *bench.Port;
    size_t noiseSeen = 0;
    for (uint16_t key = 0x0100; key < 0x0100 + 8; ++key) {
        const TExchange challenge = Challenge(static_cast<uint16_t>(key * 977));
        port.Send(challenge.Frame);
        const Bytes got = ReadUntilHolds(port, challenge.Expected);
        const int32_t header = wire::FindBytes(Bytes{0xEE, 0xEE, 0x00}.data(), 3, got.data(),
                                               static_cast<int32_t>(got.size()));
        ASSERT_GE(header, 1) << "at least one noise byte before the reply";
        ASSERT_LE(header, tavemu::MaxNoiseBytes);
        for (int32_t i = 0; i < header; ++i)
            EXPECT_NE(std::find(tavemu::NoiseBytes.begin(), tavemu::NoiseBytes.end(), got[i]),
                      tavemu::NoiseBytes.end());
        EXPECT_EQ(wire::FindBytes(Bytes{0xFF, 0xFF}.data(), 2, got.data(), header), -1);
        EXPECT_TRUE(Holds(got, challenge.Expected));
        noiseSeen += static_cast<size_t>(header);
    }
    ASSERT_TRUE(Eventually(bench.Emulator, [&](auto &r) { return r.NoiseSent == noiseSeen; }));
}

TEST(EmulatorFaults, FragmentedRepliesArriveInPiecesWithGaps) {
    auto options = LoaderOptions();
    options.Fragment = true;
    options.FragmentGap = 25ms;
    TBench bench(options);
    ASSERT_TRUE(bench.Started);
    const TExchange challenge = Challenge(0x0BAD);
    const auto sent = testsupport::Clock::now();
    bench.Port->Send(challenge.Frame);
    const auto batches = bench.Port->ReadBatches(8, ReplyTimeout);
    Bytes reply;
    for (const auto &b : batches)
        reply.insert(reply.end(), b.Data.begin(), b.Data.end());
    EXPECT_TRUE(Holds(reply, challenge.Expected));
    ASSERT_FALSE(batches.empty());
    // Pieces of at most 3 bytes, a gap before each next one: by any moment no more has come
    // than 3 bytes per gap begun since the send. A busy reader may join pieces, never
    // bring them sooner; 8 bytes take 3 pieces or more, so 2 gaps or more.
    size_t received = 0;
    for (const auto &b : batches) {
        received += b.Data.size();
        const auto gapsBegun = static_cast<size_t>((b.At - sent) / options.FragmentGap);
        EXPECT_LE(received, 3 * (gapsBegun + 1)) << "at " << (b.At - sent) / 1ms << " ms";
    }
    EXPECT_GE(batches.back().At - sent, 2 * options.FragmentGap);
}

// Probability 1 shows the fault on every byte; a seeded middle probability shows the
// same choices for the same seed.
TEST(EmulatorFaults, DroppedAndCorruptedBytes) {
    const TExchange challenge = Challenge(0x5150);
    struct TCase {
        const char *Name;
        std::function<void(TEmulatorOptions &)> Set;
        std::function<void(const Bytes &Reply, const TEmulatorReport &R)> Check;
    };
    const std::vector<TCase> cases = {
        {"drop every received byte", [](auto &o) { o.DropRx = 1.0; },
         [](const Bytes &reply, const TEmulatorReport &r) {
             EXPECT_TRUE(reply.empty());
             EXPECT_EQ(r.RxDropped, 8u);
             EXPECT_EQ(r.Device.Challenges, 0u);
         }},
        {"corrupt every received byte", [](auto &o) { o.CorruptRx = 1.0; },
         [](const Bytes &reply, const TEmulatorReport &r) {
             EXPECT_TRUE(reply.empty());
             EXPECT_EQ(r.RxCorrupted, 8u);
         }},
        {"corrupt every sent byte", [](auto &o) { o.CorruptTx = 1.0; },
         [&](const Bytes &reply, const TEmulatorReport &r) {
             // Exactly one bit differs in each byte of the answer the device meant.
             const Bytes &meant = challenge.Reply;
             ASSERT_EQ(reply.size(), meant.size());
             for (size_t i = 0; i < reply.size(); ++i)
                 EXPECT_EQ(std::popcount(static_cast<unsigned>(reply[i] ^ meant[i])), 1) << i;
             EXPECT_EQ(r.TxCorrupted, 8u);
         }},
        {"drop every sent byte", [](auto &o) { o.DropTx = 1.0; },
         [](const Bytes &reply, const TEmulatorReport &r) {
             EXPECT_TRUE(reply.empty());
             EXPECT_EQ(r.TxDropped, 8u);
             EXPECT_EQ(r.Device.Challenges, 1u);
         }},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        auto options = LoaderOptions();
        c.Set(options);
        TBench bench(options);
        ASSERT_TRUE(bench.Started);
        bench.Port->Send(challenge.Frame);
        const Bytes reply = bench.Port->Read(8, QuietWindow);
        ASSERT_TRUE(Eventually(bench.Emulator, [](auto &r) { return r.BytesReceived == 8; }));
        c.Check(reply, bench.Emulator.Report());
    }
}

TEST(EmulatorFaults, SeededLossRepeatsItsChoices) {
    // Twenty challenges, each byte lost with probability 0.05: some answered, some not,
    // and the same seed answers the same ones.
    auto run = [](uint64_t seed) {
        auto options = LoaderOptions();
        options.DropRx = 0.05;
        options.Seed = seed;
        TBench bench(options);
        EXPECT_TRUE(bench.Started);
        std::vector<bool> answered;
        for (uint16_t i = 0; i < 20; ++i) {
            const TExchange challenge = Challenge(static_cast<uint16_t>(0x1000 + i * 313));
            bench.Port->Send(challenge.Frame);
            // A lost byte leaves a cut-off frame: wait out the idle gap either way.
            answered.push_back(Holds(bench.Port->Read(8, 60ms), challenge.Expected));
        }
        return answered;
    };
    const auto a = run(42), b = run(42);
    EXPECT_EQ(a, b);
    const auto count = std::count(a.begin(), a.end(), true);
    EXPECT_GT(count, 0);
    EXPECT_LT(count, 20);
}

} // namespace
