// The device emulator driven over its pseudo-terminal: a hand-worked exchange, the
// application and the loader, a whole programming run, repeats, frame delimiting after
// garbage and lost bytes, and the line rate.
#include "emu_port.h"

#include <thread>

using namespace emutest;
using tavemu::TEmulatorReport;

namespace {

// Waits until the report satisfies Condition (the device's counters lag the bytes read).
bool Eventually(const tavemu::TEmulator &E,
                const std::function<bool(const TEmulatorReport &)> &Condition) {
    return E.WaitUntil(Condition, ReplyTimeout);
}

// Worked by hand with CipherAddend 5C. One byte P under key K: E = P + 5C - high(K);
// then K := K + E, rotated left by one bit, complemented, its bytes exchanged.
//
// Challenge at K0 = 0000, plain 54 41 56:
//   54: E = 54+5C-00 = B0; K = 00B0 -> rol 0160 -> not FE9F -> swap 9FFE
//   41: E = 41+5C-9F = FE; K = 9FFE+FE = A0FC -> rol 41F9 -> not BE06 -> swap 06BE
//   56: E = 56+5C-06 = AC; K = 06BE+AC = 076A -> rol 0ED4 -> not F12B -> swap 2BF1 = K1
// Answer 56 41 54 continuing from K1 = 2BF1, sent under the header key 2BF1:
//   56: E = 56+5C-2B = 87; K = 2BF1+87 = 2C78 -> rol 58F0 -> not A70F -> swap 0FA7
//   41: E = 41+5C-0F = 8E; K = 0FA7+8E = 1035 -> rol 206A -> not DF95 -> swap 95DF
//   54: E = 54+5C-95 = 1B
// Start at K0 = 0000, plain 12: E = 12+5C = 6E; K1 = 006E -> rol 00DC -> not FF23 -> 23FF;
//   answer 12 from 23FF: E = 12+5C-23 = 4B.
// Record key 1234, leading 00, address 0100, one data byte AA: plain 00 01 00 01 AA and
// the checksum 00+01+00+01+AA = AC, all from 1234:
//   00: E = 00+5C-12 = 4A; K = 1234+4A = 127E -> rol 24FC -> not DB03 -> swap 03DB
//   01: E = 01+5C-03 = 5A; K = 03DB+5A = 0435 -> rol 086A -> not F795 -> swap 95F7
//   00: E = 00+5C-95 = C7; K = 95F7+C7 = 96BE -> rol 2D7D -> not D282 -> swap 82D2
//   01: E = 01+5C-82 = DB; K = 82D2+DB = 83AD -> rol 075B -> not F8A4 -> swap A4F8
//   AA: E = AA+5C-A4 = 62; K = A4F8+62 = A55A -> rol 4AB5 -> not B54A -> swap 4AB5
//   AC: E = AC+5C-4A = BE
// Acknowledgement 4F 01 at the record's own key 1234:
//   4F: E = 4F+5C-12 = 99; K = 1234+99 = 12CD -> rol 259A -> not DA65 -> swap 65DA
//   01: E = 01+5C-65 = F8
TEST(EmulatorExchange, HandWorkedChallengeStartAndRecord) {
    auto options = FastOptions();
    options.Device.StartInLoader = true;
    TBench bench(options);
    ASSERT_TRUE(bench.Started);
    TTestPort &port = *bench.Port;

    port.Send({0xEE, 0xEE, 0x00, 0x00, 0x00, 0xB0, 0xFE, 0xAC});
    EXPECT_EQ(port.Read(8), (Bytes{0xEE, 0xEE, 0x00, 0x2B, 0xF1, 0x87, 0x8E, 0x1B}));

    port.Send({0xEE, 0xEE, 0x00, 0x00, 0x00, 0x6E});
    EXPECT_EQ(port.Read(6), (Bytes{0xEE, 0xEE, 0x00, 0x23, 0xFF, 0x4B}));

    port.Send({0xEE, 0xEE, 0x00, 0x12, 0x34, 0x4A, 0x5A, 0xC7, 0xDB, 0x62, 0xBE});
    EXPECT_EQ(port.Read(7), (Bytes{0xEE, 0xEE, 0x00, 0x12, 0x34, 0x99, 0xF8}));

    ASSERT_TRUE(Eventually(bench.Emulator, [](auto &r) { return r.Device.Records == 1; }));
    const auto memory = bench.Emulator.Memory();
    EXPECT_EQ(memory[0x0100], 0xAA);
    EXPECT_EQ(memory[0x00FF], tavemu::FreshMemoryByte); // never erased
    EXPECT_EQ(memory[0x0101], tavemu::FreshMemoryByte);
}

TEST(EmulatorApplication, AnswersTheVersionQueryAndIgnoresEncipheredFrames) {
    TBench bench(FastOptions());
    ASSERT_TRUE(bench.Started);
    TTestPort &port = *bench.Port;
    // As the programmer identifies: the version query and a challenge back to back.
    port.Send(Concat({Plain(wire::VersionRequest), Challenge(0x4711).Frame}));
    // FF FF 00 LEN=06 80 00 02 01 00, sum FF+FF+06+80+02+01 = 287 -> 87.
    EXPECT_EQ(port.Read(10), (Bytes{0xFF, 0xFF, 0x00, 0x06, 0x80, 0x00, 0x02, 0x01, 0x00, 0x87}));
    EXPECT_TRUE(port.ReadFor(QuietWindow).empty());
    const auto r = bench.Emulator.Report();
    EXPECT_EQ(r.Device.VersionQueries, 1u);
    EXPECT_EQ(r.Device.Challenges, 0u);
    EXPECT_EQ(r.Mode, tavemu::TMode::Application);
}

TEST(EmulatorApplication, SwitchFrameRestartsIntoTheLoader) {
    TBench bench(FastOptions());
    ASSERT_TRUE(bench.Started);
    TTestPort &port = *bench.Port;
    const Bytes switchFrame = Plain(wire::SwitchRequest);
    ASSERT_EQ(switchFrame, (Bytes{0xFF, 0xFF, 0x02, 0x0E, 0x0E}));

    // The challenge right behind the switch frame reaches a restarting device: lost.
    port.Send(Concat({switchFrame, Challenge(0x1111).Frame}));
    EXPECT_TRUE(port.ReadFor(QuietWindow).empty());
    ASSERT_TRUE(
        Eventually(bench.Emulator, [](auto &r) { return r.Mode == tavemu::TMode::Loader; }));

    // The programmer repeats both; the loader ignores the plain frame and answers.
    const TExchange challenge = Challenge(0x2222);
    port.Send(Concat({switchFrame, challenge.Frame}));
    const Bytes reply = port.Read(8);
    EXPECT_TRUE(Holds(reply, challenge.Expected));
    EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 3), (Bytes{0xEE, 0xEE, 0x00}));

    // A version query to the loader goes unanswered too.
    port.Send(Plain(wire::VersionRequest));
    EXPECT_TRUE(port.ReadFor(QuietWindow).empty());
    const auto r = bench.Emulator.Report();
    EXPECT_EQ(r.Device.SwitchFrames, 2u);
    EXPECT_EQ(r.Device.PlainIgnored, 2u);
    EXPECT_EQ(r.Device.Challenges, 1u);
}

// One record of a test image: its address, data and leading byte.
struct TImageRecord {
    uint16_t Key;
    uint16_t Address;
    Bytes Data;
    uint8_t Leading;
};

TEST(EmulatorProgramming, WholeRunWritesTheImageAndReportsTheNewVersion) {
    auto options = FastOptions();
    options.Device.Version = {2, 0, 5};
    options.Device.NewVersion = {2, 1, 7};
    TBench bench(options);
    ASSERT_TRUE(bench.Started);
    TTestPort &port = *bench.Port;

    // Leading bytes and addresses chosen so that a record's first plain bytes read like a
    // command: 45 4E ("EN"), 54 41 56 (the challenge), 10 under the final key, 01, 12.
    const std::vector<TImageRecord> image = {
        {0x0102, 0x0100, Pattern(256, 1), 0x00}, // count byte 0: 256 bytes
        {0xBEEF, 0x4E00, Pattern(17, 2), 0x45},  // plain 45 4E 00 ...
        {0x0042, 0x4156, Pattern(3, 3), 0x54},   // plain 54 41 56 ...
        {wire::FinishKey, 0x7000, Pattern(5, 4), wire::CmdFinish},
        {0x9000, 0x8000, Pattern(1, 5), wire::CmdErase1},
        {0x0000, 0x9000, Pattern(64, 6), wire::CmdStart},
        {0xFFFF, 0xFFF8, Pattern(16, 7), 0x00}, // wraps to 0000..0007
    };

    port.Send(Plain(wire::VersionRequest));
    // 1FE+06+80+02+00+05 = 28B
    EXPECT_EQ(port.Read(10), (Bytes{0xFF, 0xFF, 0x00, 0x06, 0x80, 0x00, 0x02, 0x00, 0x05, 0x8B}));

    port.Send(Concat({Plain(wire::SwitchRequest), Challenge(0x0001).Frame}));
    ASSERT_TRUE(
        Eventually(bench.Emulator, [](auto &r) { return r.Mode == tavemu::TMode::Loader; }));
    auto exchange = [&](const TExchange &x, size_t replyLength) {
        port.Send(x.Frame);
        const Bytes reply = port.Read(replyLength);
        EXPECT_TRUE(Holds(reply, x.Expected)) << "frame of " << x.Frame.size() << " bytes";
    };
    const TExchange hello = Challenge(0x0002);
    port.Send(Concat({Plain(wire::SwitchRequest), hello.Frame})); // as the programmer repeats it
    EXPECT_TRUE(Holds(port.Read(8), hello.Expected));
    exchange(Erase(0x3333, wire::CmdErase1), 7);
    exchange(Erase(0x4444, wire::CmdErase2), 7);
    exchange(Start(0x5555), 6);
    for (const TImageRecord &r : image)
        exchange(RecordFrame(EncodeRecord(r.Key, r.Address, r.Data, r.Leading)), 7);
    exchange(End(0x6666), 7);
    exchange(Finish(), 6);

    ASSERT_TRUE(
        Eventually(bench.Emulator, [](auto &r) { return r.Mode == tavemu::TMode::Application; }));
    port.Send(Plain(wire::VersionRequest));
    // 1FE+06+80+02+01+07 = 28E
    EXPECT_EQ(port.Read(10), (Bytes{0xFF, 0xFF, 0x00, 0x06, 0x80, 0x00, 0x02, 0x01, 0x07, 0x8E}));

    // Memory: every record's data at its address, the rest erased.
    tavemu::TMemory expected;
    expected.fill(tavemu::ErasedByte);
    for (const TImageRecord &r : image)
        for (size_t i = 0; i < r.Data.size(); ++i)
            expected[(r.Address + i) % tavemu::MemorySize] = r.Data[i];
    const auto memory = bench.Emulator.Memory();
    size_t differing = 0;
    for (size_t a = 0; a < memory.size(); ++a)
        differing += memory[a] != expected[a];
    EXPECT_EQ(differing, 0u);
    EXPECT_EQ(memory[0x0003], image.back().Data[11]); // the wrapped part

    const auto r = bench.Emulator.Report();
    EXPECT_EQ(r.Device.Records, image.size());
    EXPECT_EQ(r.Device.RecordRepeats, 0u);
    EXPECT_EQ(r.Device.BadRecords, 0u);
    EXPECT_EQ(r.Device.RecordsBeforeStart, 0u);
    EXPECT_EQ(r.Device.Erase1, 1u);
    EXPECT_EQ(r.Device.Erase2, 1u);
    EXPECT_EQ(r.Device.Starts, 1u);
    EXPECT_EQ(r.Device.Ends, 1u);
    EXPECT_EQ(r.Device.Finishes, 1u);
    EXPECT_EQ(r.Device.VersionQueries, 2u);
}

TEST(EmulatorProgramming, RepeatedRecordsAndCommandsAreAnsweredAgain) {
    auto options = FastOptions();
    options.Device.StartInLoader = true;
    TBench bench(options);
    ASSERT_TRUE(bench.Started);
    TTestPort &port = *bench.Port;
    port.Send(Start(0x0101).Frame);
    port.Read(6);

    // A re-sent record crossing its acknowledgement: both copies back to back.
    const TExchange record = RecordFrame(EncodeRecord(0x2468, 0x0200, Pattern(40, 9)));
    port.Send(Concat({record.Frame, record.Frame}));
    const Bytes acks = port.Read(14);
    ASSERT_EQ(acks.size(), 14u);
    EXPECT_TRUE(Holds(Bytes(acks.begin(), acks.begin() + 7), record.Expected));
    EXPECT_TRUE(Holds(Bytes(acks.begin() + 7, acks.end()), record.Expected));

    // The end command twice (each with its own key): both answered.
    const TExchange end1 = End(0x1357), end2 = End(0x9BDF);
    port.Send(end1.Frame);
    EXPECT_TRUE(Holds(port.Read(7), end1.Expected));
    port.Send(end2.Frame);
    EXPECT_TRUE(Holds(port.Read(7), end2.Expected));

    ASSERT_TRUE(Eventually(bench.Emulator, [](auto &r) { return r.Device.Ends == 2; }));
    const auto r = bench.Emulator.Report();
    EXPECT_EQ(r.Device.Records, 1u);
    EXPECT_EQ(r.Device.RecordRepeats, 1u);
    EXPECT_EQ(r.Device.CommandRepeats, 1u);
    EXPECT_EQ(bench.Emulator.Memory()[0x0200], Pattern(40, 9)[0]);
}

// Delimiting after damage on the line, in the records phase. Each case sends its pieces
// with the given pause after each and expects the record's acknowledgement a number of
// times, and the device's verdict on the damaged frame.
struct TDelimitCase {
    const char *Name;
    std::vector<std::pair<Bytes, Ms>> Pieces;
    size_t Acks;
    uint64_t BadRecords;
    uint64_t IncompleteAtLeast;
};

TEST(EmulatorDelimiting, RecoversFromGarbageLostBytesAndBadChecksums) {
    const TExchange record = RecordFrame(EncodeRecord(0x5A5A, 0x3000, Pattern(30, 11)));
    const Bytes &f = record.Frame;
    Bytes missingByte = f;
    missingByte.erase(missingByte.begin() + 12);
    Bytes badSum = f;
    badSum.back() ^= 0x20;
    const Bytes garbage{0x00, 0x12, 0xEE, 0x41, 0xEE, 0xEE, 0x01, 0xFF, 0x80};

    const std::vector<TDelimitCase> cases = {
        {"garbage before the frame", {{garbage, 0ms}, {f, 0ms}}, 1, 0, 0},
        {"cut-off frame, pause, whole frame",
         {{Bytes(f.begin(), f.begin() + 9), 60ms}, {f, 0ms}},
         1,
         0,
         1},
        {"frame with a lost byte, then the repeat at once",
         {{Concat({missingByte, f}), 0ms}},
         1,
         1,
         0},
        {"bad checksum, then the repeat", {{badSum, 60ms}, {f, 0ms}}, 1, 1, 0},
        {"header alone, pause, frame", {{Bytes{0xEE, 0xEE, 0x00, 0x5A}, 60ms}, {f, 0ms}}, 1, 0, 1},
    };
    for (const TDelimitCase &c : cases) {
        SCOPED_TRACE(c.Name);
        auto options = FastOptions();
        options.Device.StartInLoader = true;
        TBench bench(options);
        ASSERT_TRUE(bench.Started);
        TTestPort &port = *bench.Port;
        port.Send(Start(0x0F0F).Frame);
        ASSERT_EQ(port.Read(6).size(), 6u);

        for (const auto &[bytes, pause] : c.Pieces) {
            port.Send(bytes);
            std::this_thread::sleep_for(pause);
        }
        const Bytes replies = port.Read(7 * c.Acks);
        EXPECT_EQ(replies.size(), 7 * c.Acks);
        EXPECT_TRUE(Holds(replies, record.Expected));
        EXPECT_TRUE(port.ReadFor(QuietWindow).empty());
        ASSERT_TRUE(Eventually(bench.Emulator, [](auto &r) { return r.Device.Records == 1; }));
        const auto r = bench.Emulator.Report();
        EXPECT_EQ(r.Device.BadRecords, c.BadRecords);
        EXPECT_GE(r.Device.IncompleteFrames, c.IncompleteAtLeast);
        EXPECT_EQ(bench.Emulator.Memory()[0x3000 + 29], Pattern(30, 11)[29]);
    }
}

TEST(EmulatorDelimiting, EndAndFinalCommandAreTakenWhenTheLineGoesQuiet) {
    // After start a frame is read as a record first; a short command is taken once the
    // line stays quiet for a few byte times and no record fits.
    auto options = FastOptions();
    options.Device.StartInLoader = true;
    TBench bench(options);
    ASSERT_TRUE(bench.Started);
    TTestPort &port = *bench.Port;
    port.Send(Start(0x1234).Frame);
    ASSERT_EQ(port.Read(6).size(), 6u);
    const TExchange end = End(0x4321), finish = Finish(), challenge = Challenge(0x7777);
    port.Send(end.Frame);
    EXPECT_TRUE(Holds(port.Read(7), end.Expected));
    // A new handshake in the records phase (a run started over) is answered as well.
    port.Send(challenge.Frame);
    EXPECT_TRUE(Holds(port.Read(8), challenge.Expected));
    port.Send(finish.Frame);
    EXPECT_TRUE(Holds(port.Read(6), finish.Expected));
    ASSERT_TRUE(
        Eventually(bench.Emulator, [](auto &r) { return r.Mode == tavemu::TMode::Application; }));
}

TEST(EmulatorDelimiting, NoClearingOnceProgrammingHasStarted) {
    // A record garbled into "02" (its checksum failing) must not pass for the second
    // clearing phase and wipe the records written so far; after a new handshake the
    // device clears again.
    auto options = FastOptions();
    options.Device.StartInLoader = true;
    TBench bench(options);
    ASSERT_TRUE(bench.Started);
    TTestPort &port = *bench.Port;
    port.Send(Start(0x1111).Frame);
    ASSERT_EQ(port.Read(6).size(), 6u);
    const TExchange record = RecordFrame(EncodeRecord(0x2222, 0x0400, Pattern(16, 3)));
    port.Send(record.Frame);
    ASSERT_TRUE(Holds(port.Read(7), record.Expected));

    const TExchange erase = Erase(0x3333, wire::CmdErase2);
    port.Send(erase.Frame);
    EXPECT_TRUE(port.ReadFor(QuietWindow + options.Device.EraseTime).empty());
    EXPECT_EQ(bench.Emulator.Memory()[0x0400], Pattern(16, 3)[0]);
    EXPECT_EQ(bench.Emulator.Report().Device.Erase2, 0u);

    const TExchange challenge = Challenge(0x4444);
    port.Send(challenge.Frame);
    ASSERT_TRUE(Holds(port.Read(8), challenge.Expected));
    port.Send(erase.Frame);
    EXPECT_TRUE(Holds(port.Read(7), erase.Expected));
    EXPECT_EQ(bench.Emulator.Memory()[0x0400], 0xFF);
}

TEST(EmulatorDelimiting, NoClearingOnceARecordWasWrittenWithoutStart) {
    // The start command lost on the line: the first record still opens programming, and
    // a later record garbled into "02" does not clear the memory.
    auto options = FastOptions();
    options.Device.StartInLoader = true;
    TBench bench(options);
    ASSERT_TRUE(bench.Started);
    TTestPort &port = *bench.Port;
    const TExchange record = RecordFrame(EncodeRecord(0x2222, 0x0400, Pattern(16, 3)));
    port.Send(record.Frame);
    ASSERT_TRUE(Holds(port.Read(7), record.Expected));
    port.Send(Erase(0x3333, wire::CmdErase2).Frame);
    EXPECT_TRUE(port.ReadFor(QuietWindow + options.Device.EraseTime).empty());
    EXPECT_EQ(bench.Emulator.Memory()[0x0400], Pattern(16, 3)[0]);
}

TEST(EmulatorLineRate, RepliesArePacedAtTheLineRate) {
    // 1200 bit/s, 10 bits a byte: 8.33 ms a byte. The 8-byte challenge counts as received
    // only after its last byte's wire time, and the 8-byte answer takes as long again.
    auto options = FastOptions();
    options.Rate = 1200;
    options.Device.StartInLoader = true;
    TBench bench(options);
    ASSERT_TRUE(bench.Started);
    TTestPort &port = *bench.Port;
    const TExchange challenge = Challenge(0xABCD);
    const auto sent = Clock::now();
    port.Send(challenge.Frame);
    const auto batches = port.ReadBatches(8, ReplyTimeout);
    const auto done = Clock::now();
    Bytes reply;
    for (const auto &b : batches)
        reply.insert(reply.end(), b.Data.begin(), b.Data.end());
    EXPECT_TRUE(Holds(reply, challenge.Expected));
    const auto elapsed = std::chrono::duration_cast<Ms>(done - sent);
    EXPECT_GE(elapsed, 125ms); // 16 byte times = 133 ms
    EXPECT_LT(elapsed, 2000ms);
    EXPECT_GE(batches.size(), 2u) << "paced bytes arrive one by one, not in one batch";
}

} // namespace
