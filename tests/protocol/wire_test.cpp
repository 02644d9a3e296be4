// The protocol core without a port: the command builders checked against the emulated
// device's own answers, the reply scanner on a table of received byte strings, and the
// table of states that follow a recognised loader reply.
#include "device.h"
#include "firmware.h"
#include "protocol.h"
#include "transitions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// ---- Command builders -------------------------------------------------------------------

// Feeds Frame to Device and gives every byte it answers with (timers run to completion).
Bytes DeviceAnswer(tavemu::TDevice &Device, std::span<const uint8_t> Frame) {
    // Time is simulated and starts from the clock's zero on each call: bytes arrive 1 ms apart,
    // and nothing here really sleeps.
    auto t = tavemu::TimePoint{};
    for (uint8_t b : Frame)
        Device.Feed(b, t += std::chrono::milliseconds(1));
    // The 50 ms of silence comes after the last byte, so whatever the device does on a pause in
    // the line happens before its timers are run.
    Device.Idle(t += std::chrono::milliseconds(50));
    // max keeps the clock from running backwards when a timer was due before the idle point. The
    // loop ends only once no timer is pending, so a device that rearmed a timer for ever would
    // hang it.
    while (const auto next = Device.NextTimer())
        Device.RunTimers(t = std::max(t, *next));
    Bytes all;
    for (const tavemu::TReply &r : Device.TakeReplies())
        all.insert(all.end(), r.Data.begin(), r.Data.end());
    // Separate replies are joined in the order taken, so the caller can't see where one ended and
    // the next began.
    return all;
}

// Build is a plain function pointer, so a lambda fits only without captures. Builders with other
// parameters are wrapped to take just the key, as the erase and finish rows do.
struct TCommandCase {
    const char *Name;
    wire::TCommandFrame (*Build)(uint16_t Key);
    // Counts the bytes after the cipher header, not the whole frame.
    int PayloadLen;
    bool AtFinishKey = false; // the final command ignores the drawn key
};

TEST(WireCommands, TheDeviceAnswersEachCommandWithItsAwaitedReply) {
    // The order of the rows matters: they all go to one device, and each command meets the state
    // the one before it left.
    const TCommandCase cases[] = {
        {"handshake", wire::BuildHandshake, 3},
        {"erase 1", [](uint16_t k) { return wire::BuildErase(k, 1); }, 1},
        {"erase 2", [](uint16_t k) { return wire::BuildErase(k, 2); }, 1},
        {"start", wire::BuildStart, 1},
        {"end", wire::BuildEnd, 2},
        {"finish", [](uint16_t) { return wire::BuildFinish(); }, 1, true},
    };
    // With 0x1234 and 0xBEEF the two key bytes differ, so a swapped byte order would show, which
    // 0x0000 can't reveal. Each key gets a new device, so the counts below start afresh.
    for (const uint16_t key : {uint16_t{0x0000}, uint16_t{0x1234}, uint16_t{0xBEEF}}) {
        tavemu::TDeviceSettings settings;
        // Starting in the loader lets the handshake be the first command, with no switch request
        // before it.
        settings.StartInLoader = true;
        settings.EraseTime = std::chrono::milliseconds(1);
        tavemu::TDevice device(settings);
        for (const TCommandCase &c : cases) {
            SCOPED_TRACE(std::string(c.Name) + " at key " + std::to_string(key));
            const wire::TCommandFrame f = c.Build(key);
            const uint16_t sent = c.AtFinishKey ? wire::FinishKey : key;
            ASSERT_EQ(f.Length, wire::CipherHeaderSize + c.PayloadLen);
            EXPECT_EQ(f.Bytes[0], wire::CipherMarker);
            EXPECT_EQ(f.Bytes[1], wire::CipherMarker);
            EXPECT_EQ(f.Bytes[2], 0x00);
            // The key travels in clear, high byte first: 0x1234 gives 0x12 in byte 3 and 0x34 in
            // byte 4.
            EXPECT_EQ(f.Bytes[3], sent >> 8);
            EXPECT_EQ(f.Bytes[4], sent & 0xFF);
            ASSERT_GT(f.Awaited.Len, 0);
            const Bytes answer = DeviceAnswer(device, f.Frame());
            ASSERT_FALSE(answer.empty());
            // The scanner finds the awaited reply in the device's answer; it ends the answer.
            const wire::TAwaitedReply set[] = {f.Awaited};
            const wire::TScanResult r =
                wire::ScanReceived(answer.data(), static_cast<int32_t>(answer.size()), set);
            ASSERT_EQ(r.Outcome, wire::TScanOutcome::Awaited);
            // At is the offset of the awaited reply in the answer, so At plus its length reaching
            // the size means no byte follows it.
            EXPECT_EQ(r.At + f.Awaited.Len, static_cast<int32_t>(answer.size()));
            // For an awaited reply the scanner's Length runs to the end of the received bytes. It
            // equals Awaited.Len here only because nothing follows the reply.
            EXPECT_EQ(r.Length, f.Awaited.Len);
        }
        // The counts show that the device took each frame for the intended command, once, and did
        // not merely answer something.
        EXPECT_EQ(device.Counts().Challenges, 1u);
        EXPECT_EQ(device.Counts().Erase1, 1u);
        EXPECT_EQ(device.Counts().Erase2, 1u);
        EXPECT_EQ(device.Counts().Starts, 1u);
        EXPECT_EQ(device.Counts().Ends, 1u);
        EXPECT_EQ(device.Counts().Finishes, 1u);
    }
}

TEST(WireCommands, KeysMoveOnAndDifferentKeysGiveDifferentFrames) {
    const wire::TCommandFrame a = wire::BuildHandshake(0x1234);
    const wire::TCommandFrame b = wire::BuildHandshake(0x1235);
    // The frames are copied into Bytes because the views that Frame gives are compared here by
    // content.
    EXPECT_NE(Bytes(a.Frame().begin(), a.Frame().end()), Bytes(b.Frame().begin(), b.Frame().end()));
    EXPECT_NE(a.NextKey, 0x1234);
    EXPECT_EQ(wire::BuildFinish().Frame()[3], wire::FinishKey >> 8);
    // A record goes out as stored; its acknowledgement is the same for every repeat.
    TLDane record;
    record.Key = 0x4321;
    record.Length = 6;
    record.Data = {1, 2, 3, 4, 5, 6};
    const wire::TCommandFrame r1 = wire::BuildRecord(record);
    const wire::TCommandFrame r2 = wire::BuildRecord(record);
    ASSERT_EQ(r1.Length, wire::CipherHeaderSize + 6);
    // The payload starts right after the five header bytes and equals record.Data, so the builder
    // does not encipher it again.
    EXPECT_EQ(Bytes(r1.Frame().begin() + 5, r1.Frame().end()), Bytes({1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(r1.Awaited.Len, 2);
    // Only the first Awaited.Len bytes, two here, belong to the reply, so the comparison stops
    // there.
    EXPECT_EQ(Bytes(r1.Awaited.Bytes.begin(), r1.Awaited.Bytes.begin() + 2),
              Bytes(r2.Awaited.Bytes.begin(), r2.Awaited.Bytes.begin() + 2));
}

TEST(WireCommands, PlainRequests) {
    // The last byte is the sum of all bytes before it, modulo 256: FF + FF + 00 + 80 = 27E, which
    // leaves 7E.
    EXPECT_EQ(wire::BuildVersionRequest(), (std::array<uint8_t, 5>{0xFF, 0xFF, 0x00, 0x80, 0x7E}));
    EXPECT_EQ(wire::BuildSwitchRequest(), (std::array<uint8_t, 5>{0xFF, 0xFF, 0x02, 0x0E, 0x0E}));
}

TEST(WireVersionReply, LayoutFullAndShort) {
    // LEN, the fourth byte, counts what follows it, including the sum: 80, 00, three version bytes
    // and the sum make 6. The whole frame is thus LEN + 4 = 10 bytes.
    EXPECT_EQ(wire::BuildVersionReply(0, {2, 1, 0}),
              Bytes({0xFF, 0xFF, 0x00, 0x06, 0x80, 0x00, 0x02, 0x01, 0x00, 0x87}));
    // The third argument sets LEN. With 4 only the first version byte fits, so 0 and 1 are dropped
    // and the sum is 28A, written as 8A.
    EXPECT_EQ(wire::BuildVersionReply(5, {3, 0, 1}, 4),
              Bytes({0xFF, 0xFF, 0x00, 0x04, 0x80, 0x05, 0x03, 0x8A}));
}

// ---- The scanner ------------------------------------------------------------------------

struct TScanCase {
    const char *Name;
    Bytes Received;
    wire::TScanOutcome Outcome;
    // Offset of the reply in Received. The rows with NeedMore or Discard hold -1 and 0 as
    // placeholders, which the loop doesn't compare.
    int32_t At;
    // For Version and Plain this is the length of the frame alone. For Awaited it is everything
    // from At to the end: in "two awaited replies in one batch" 13 bytes came and At is 5, so it
    // is 8.
    int32_t Length;
};

Bytes Cat(std::initializer_list<Bytes> Parts) {
    Bytes all;
    for (const Bytes &p : Parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST(WireScanner, OutcomesOnReceivedBytes) {
    using O = wire::TScanOutcome;
    const Bytes version = wire::BuildVersionReply(0, {2, 1, 0});
    Bytes badSum = version;
    // Flipping the lowest bit turns the sum 87 into 86, while the header and LEN stay valid.
    badSum.back() ^= 1;
    const Bytes head{0xEE, 0xEE, 0x00, 0x12, 0x34};
    // These sit on either side of the limit: 80 bytes without a header still wait for more, the
    // 81st makes the scanner discard them.
    const Bytes noise80(80, 0x5A), noise81(81, 0x5A);
    const TScanCase cases[] = {
        {"nothing yet", {}, O::NeedMore, -1, 0},
        {"80 headerless bytes wait", noise80, O::NeedMore, -1, 0},
        {"81 headerless bytes go", noise81, O::Discard, -1, 0},
        {"a lone EE is headerless", Cat({noise80, {0xEE}}), O::Discard, -1, 0},
        {"cipher header, 4 bytes", {0xEE, 0xEE, 0x00, 0x12}, O::NeedMore, -1, 0},
        {"cipher frame, nothing awaited in it", Cat({head, {0x99}}), O::NeedMore, -1, 0},
        {"awaited reply after the header", Cat({head, {0x11, 0x22}}), O::Awaited, 5, 2},
        {"awaited reply in parts", Cat({head, {0x11}}), O::NeedMore, -1, 0},
        {"noise before the header", Cat({{1, 2, 3}, head, {0x11, 0x22, 0x77}}), O::Awaited, 8, 3},
        {"earliest of the awaited set", Cat({head, {0x44, 0x33, 0x11, 0x22}}), O::Awaited, 6, 3},
        {"an awaited reply before the header is not seen", Cat({{0x11, 0x22}, head, {0x55}}),
         O::NeedMore, -1, 0},
        {"plain header, 4 bytes", {0xFF, 0xFF, 0x00, 0x06}, O::NeedMore, -1, 0},
        {"version reply", version, O::Version, 0, 10},
        {"version reply, one byte short", Bytes(version.begin(), version.end() - 1), O::NeedMore,
         -1, 0},
        {"version reply behind noise", Cat({{7, 7}, version, {9}}), O::Version, 2, 10},
        {"version reply with a wrong sum", badSum, O::Discard, -1, 0},
        {"LEN 0", {0xFF, 0xFF, 0x00, 0x00, 0x00}, O::Discard, -1, 0},
        {"short version reply is consumed", wire::BuildVersionReply(0, {2, 1, 0}, 4), O::Plain, 0,
         8},
        {"other plain reply is consumed", {0xFF, 0xFF, 0x00, 0x02, 0x42, 0x42}, O::Plain, 0, 6},
        {"plain header wins over an earlier awaited reply", Cat({head, {0x11, 0x22}, version}),
         O::Version, 7, 10},
        // FF FF inside enciphered bytes: a plain frame that is not complete (its LEN could
        // ask for bytes that never come) holds back no awaited reply.
        {"unfinished plain frame inside an enciphered reply",
         Cat({{0xEE, 0xEE, 0x00, 0xFF, 0xFF, 0x6F}, head, {0x11, 0x22}}), O::Awaited, 11, 2},
        {"unfinished plain frame before an enciphered reply",
         Cat({{0xFF, 0xFF, 0x00, 0xEE}, head, {0x11, 0x22}}), O::Awaited, 9, 2},
        {"unfinished version reply behind an enciphered frame waits",
         Cat({head, {0x99}, Bytes(version.begin(), version.end() - 1)}), O::NeedMore, -1, 0},
        {"two awaited replies in one batch", Cat({head, {0x33}, head, {0x11, 0x22}}), O::Awaited, 5,
         8},
    };
    // The position in the received bytes decides, not the order in this set: after the header, 44
    // 33 11 22 gives the 33 at offset 6, though 11 22 is listed first.
    const wire::TAwaitedReply set[] = {{{0x11, 0x22}, 2}, {{0x33}, 1}};
    for (const TScanCase &c : cases) {
        SCOPED_TRACE(c.Name);
        const wire::TScanResult r =
            wire::ScanReceived(c.Received.data(), static_cast<int32_t>(c.Received.size()), set);
        EXPECT_EQ(r.Outcome, c.Outcome);
        if (c.Outcome != O::NeedMore && c.Outcome != O::Discard) {
            EXPECT_EQ(r.At, c.At);
            EXPECT_EQ(r.Length, c.Length);
        }
    }
}

TEST(WireScanner, VersionReplyInPieces) {
    const Bytes version = wire::BuildVersionReply(0, {3, 0, 4});
    // Each proper prefix, from 0 to 9 bytes, must ask for more. A Discard at any length would lose
    // a reply that is still arriving.
    for (size_t n = 0; n < version.size(); ++n) {
        // The awaited set is empty, since a plain version reply is recognised without being asked
        // for.
        const wire::TScanResult r = wire::ScanReceived(version.data(), static_cast<int32_t>(n), {});
        EXPECT_EQ(r.Outcome, wire::TScanOutcome::NeedMore) << n << " bytes";
    }
    EXPECT_EQ(wire::ScanReceived(version.data(), static_cast<int32_t>(version.size()), {}),
              (wire::TScanResult{wire::TScanOutcome::Version, 0, 10}));
}

// ---- Transitions ------------------------------------------------------------------------

TEST(LoaderReplyTransitions, EveryState) {
    // nullopt means that a loader reply gives no next state from there. The rows are written by
    // hand, so a state added to TState is checked only once it gets a row here.
    const std::pair<TState, std::optional<TState>> table[] = {
        {stReset, std::nullopt},
        {stDipSwitch, std::nullopt},
        {stSelectPort, std::nullopt},
        {stIdentify, stLoaderFound},
        {stAskOlder, std::nullopt},
        {stSameVersion, std::nullopt},
        {stAskNewer, std::nullopt},
        {stWrongDevice, std::nullopt},
        {stSwitchToLoader, stLoaderFound},
        {stLoaderFound, std::nullopt},
        {stErase1, stErase1Done},
        {stErase1Done, std::nullopt},
        {stErase2, stEraseDone},
        {stEraseDone, std::nullopt},
        {stStart, std::nullopt},
        {stFirstRecord, std::nullopt},
        {stSendRecord, stRecordAcked},
        {stRecordAcked, std::nullopt},
        {stSendEnd, stFinish},
        {stFinish, stDone},
        {stDone, std::nullopt},
        {stFailed, std::nullopt},
        {stHalted, std::nullopt},
    };
    for (const auto &[from, to] : table)
        EXPECT_EQ(StateAfterLoaderReply(from), to) << "from state " << int(from);
}

} // namespace
