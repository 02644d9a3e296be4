// The worker and the version check close up, on a pseudo-terminal that the test answers
// itself: the pacing across the tick count's wrap-around, the first clearing command
// right after the system's start, a late second acknowledgement of a repeated record,
// and the version check's choices.
#include "engine_fixture.h"
#include "frames.h"
#include "protocol.h"
#include "pty_pair.h"
#include "texts.h"
#include "ticks.h"
#include "versioncheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Bytes the programmer wrote, each with the moment the test read it.
struct TWire {
    Bytes Data;
    std::vector<Clock::time_point> At;
};

class Worker : public enginetest::TEngineTest {
protected:
    // The programmer with an image of Records records of DataBytes bytes each, and its
    // port open on a pseudo-terminal whose other end the test holds.
    // Keys, when given, are the records' keys in order.
    void Begin(int Records, int DataBytes, const std::vector<uint16_t> &Keys = {}) {
        Bytes image = EncodeHeader(0x2222, "210 PL", "1700000000", "00");
        for (int i = 0; i < Records; ++i) {
            Bytes data(static_cast<size_t>(DataBytes));
            for (size_t j = 0; j < data.size(); ++j)
                data[j] = static_cast<uint8_t>(i * 31 + j);
            const auto key = static_cast<size_t>(i) < Keys.size()
                                 ? Keys[static_cast<size_t>(i)]
                                 : static_cast<uint16_t>(0x3100 + 0x77 * i);
            const Bytes record = EncodeRecord(key, static_cast<uint16_t>(0x400 * i), data);
            image.insert(image.end(), record.begin(), record.end());
        }
        Make(testsupport::AcceptedImage(image));
        ASSERT_EQ(Programmer->RecordList.size(), static_cast<size_t>(Records));

        ASSERT_TRUE(Pty.Open(true));
        Probe().Comm().SetDeviceName(Pty.SlavePath);
        ASSERT_TRUE(Probe().Comm().Open()) << Probe().Comm().LastError();
    }

    void TearDown() override {
        TEngineTest::TearDown();
        platform::ResetTickCount();
        Pty = {};
    }

    // Takes what the programmer has written so far.
    void Collect() {
        uint8_t buffer[1024];
        for (;;) {
            const ssize_t n = ::read(Pty.Master.get(), buffer, sizeof buffer);
            if (n <= 0)
                return;
            const auto now = Clock::now();
            Wire.Data.insert(Wire.Data.end(), buffer, buffer + n);
            Wire.At.insert(Wire.At.end(), static_cast<size_t>(n), now);
        }
    }

    // Serves hand-overs, collecting the wire, until Condition holds or TimeoutMs passes.
    bool CollectUntil(const std::function<bool()> &Condition, int TimeoutMs) {
        return testsupport::ServeUntil(
            [&] {
                Collect();
                return Condition();
            },
            std::chrono::milliseconds(TimeoutMs));
    }
    // Serves hand-overs for a while, then takes what was written meanwhile.
    void Drain() {
        testsupport::ServeUntil([] { return false; }, 50ms);
        Collect();
    }

    // Start positions of every occurrence of Frame on the wire so far.
    std::vector<size_t> Occurrences(const Bytes &Frame) const {
        std::vector<size_t> at;
        auto from = Wire.Data.begin();
        for (;;) {
            const auto it = std::search(from, Wire.Data.end(), Frame.begin(), Frame.end());
            if (it == Wire.Data.end())
                return at;
            at.push_back(static_cast<size_t>(it - Wire.Data.begin()));
            from = it + 1;
        }
    }

    Bytes RecordFrame(size_t Index) const {
        TFrameBuffer buffer{};
        const TLDane &record = Programmer->RecordList[Index];
        const int n =
            wire::BuildRecordFrame(buffer, record.Key, std::span(record.Data).first(record.Length));
        return Bytes(buffer.begin(), buffer.begin() + n);
    }

    // The loader's acknowledgement of a record: EE EE 00, the record's key, 4F 01
    // enciphered at that key.
    void Acknowledge(size_t Index) {
        const std::vector<TLDane> &RecordList = Programmer->RecordList;
        uint16_t key = RecordList[Index].Key;
        const auto ack = wire::EncipherNext(wire::RecordAck, key);
        const uint8_t frame[] = {0xEE,
                                 0xEE,
                                 0x00,
                                 static_cast<uint8_t>(RecordList[Index].Key >> 8),
                                 static_cast<uint8_t>(RecordList[Index].Key),
                                 ack[0],
                                 ack[1]};
        ASSERT_TRUE(Pty.WriteMaster(frame));
    }

    // Record 0 answered as soon as it is on the wire: the device's pace is learnt to be
    // quick, so that repeats are paced by the loader's 100 ms.
    void AnswerFirstRecordAtOnce() {
        const Bytes first = RecordFrame(0);
        ASSERT_TRUE(CollectUntil([&] { return !Occurrences(first).empty(); }, 5000));
        Acknowledge(0);
    }

    // How much sooner a repeat may seem to follow its send than it did: the wire is
    // stamped when the test reads it, and a loaded machine (sanitizers, CPU-bound
    // processes beside) may read a send tens of milliseconds late. A hastened repeat
    // would follow after its send's line time and one pass (under 50 ms), well below
    // the bound that this slack leaves (the line time and 50 ms).
    static constexpr double ReadingSlackMs = 50.0;

    // The programmer's own line time for Count bytes at 9600 bit/s.
    static double LineMs(size_t Count) {
        return static_cast<double>(Count) * 10.0 * 1000.0 / 9600.0;
    }

    testsupport::PtyPair Pty;
    TWire Wire;
};

// With a device that answers at once, a record that is not answered goes out again no
// sooner than 100 ms after its previous send, each further repeat twice as long after the
// one before (the back-off), and not much later, also when the tick count wraps past its
// maximum between two sends.
TEST_F(Worker, TickWrapAroundNeitherDelaysNorHastensARepeat) {
    Begin(2, 16);
    const Bytes frame = RecordFrame(1);
    // The count wraps 200 ms from now: among the sends of record 1.
    platform::SetTickCountForTest(0xFFFFFFFFu - 200u);
    Probe().SetState(stFirstRecord);
    AnswerFirstRecordAtOnce();
    ASSERT_TRUE(CollectUntil([&] { return Occurrences(frame).size() >= 5; }, 5000))
        << Occurrences(frame).size() << " sends";
    Probe().SetState(stHalted); // no more sends
    const std::vector<size_t> at = Occurrences(frame);
    const double line = LineMs(frame.size());
    for (size_t i = 1; i < at.size(); ++i) {
        const double gap =
            std::chrono::duration<double, std::milli>(Wire.At[at[i]] - Wire.At[at[i - 1]]).count();
        // The previous send's line time, then 100, 200, 400 ... ms, then up to one 20 ms
        // pass; a loaded machine may add to the upper end, and to the lower one what the
        // test's late reading of the earlier send takes off.
        const double wait = std::min(100.0 * (1 << (i - 1)), 1000.0);
        EXPECT_GE(gap, line + wait - ReadingSlackMs) << "send " << i;
        EXPECT_LE(gap, line + wait + 150.0) << "send " << i;
    }
}

// A wake ends the pause between passes, never the pacing of repeats: with the worker
// woken every few milliseconds, an unanswered record still goes out again no sooner than
// 100 ms after its previous send, and a lost clearing command only after 20000 ms of the
// tick count (run ten times faster here: two seconds).
TEST_F(Worker, WakesNeverHastenARepeat) {
    Begin(2, 16);
    const auto wakingCollect = [&](const std::function<bool()> &Done, int TimeoutMs) {
        return CollectUntil(
            [&] {
                Probe().Worker().Wake();
                return Done();
            },
            TimeoutMs);
    };
    const Bytes frame = RecordFrame(1);
    Probe().SetState(stFirstRecord);
    AnswerFirstRecordAtOnce();
    ASSERT_TRUE(wakingCollect([&] { return Occurrences(frame).size() >= 4; }, 5000));
    Probe().SetState(stHalted);
    const std::vector<size_t> at = Occurrences(frame);
    for (size_t i = 1; i < at.size(); ++i) {
        const double gap =
            std::chrono::duration<double, std::milli>(Wire.At[at[i]] - Wire.At[at[i - 1]]).count();
        // The send's line time and 100 ms, less what the test's own reading may lose.
        EXPECT_GE(gap, LineMs(frame.size()) + 100.0 - ReadingSlackMs) << "send " << i;
    }

    Drain();
    Wire = {};
    constexpr uint32_t Speed = 10;
    platform::SetTickCountForTest(1000000, Speed);
    std::vector<uint32_t> ticks; // the tick count when each clearing command was seen
    Probe().SetState(stLoaderFound);
    ASSERT_TRUE(wakingCollect(
        [&] {
            if (Wire.Data.size() >= 6 * (ticks.size() + 1))
                ticks.push_back(platform::GetTickCount());
            return ticks.size() >= 2;
        },
        10000))
        << Wire.Data.size() << " bytes of clearing commands";
    Probe().SetState(stHalted);
    // 20000 ms of the tick count, less 200 ms of the test's reading at ten times the pace.
    EXPECT_GE(ticks[1] - ticks[0], 20000u - 200u * Speed);
}

// The first clearing command goes out on the first pass, whatever the tick count: also
// on a machine started a moment ago (count below 20000) and right before the wrap.
// Its repeat waits 20000 ms.
TEST_F(Worker, FirstClearingGoesOutAtOnce) {
    Begin(1, 16);
    for (uint32_t now : {0u, 5000u, 19999u, 0xFFFFFFF0u}) {
        SCOPED_TRACE(now);
        Wire = {};
        platform::SetTickCountForTest(now);
        const auto start = Clock::now();
        const auto elapsedMs = [&] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start)
                .count();
        };
        Probe().SetState(stLoaderFound);
        // EE EE 00 Kh Kl phase: the erase command's six bytes.
        ASSERT_TRUE(CollectUntil([&] { return Wire.Data.size() >= 6; }, 2000))
            << "no clearing command after " << elapsedMs() << " ms";
        EXPECT_LT(elapsedMs(), 1000);
        EXPECT_EQ(Wire.Data[0], 0xEE);
        EXPECT_EQ(Programmer->GetState(), stErase1);
        CollectUntil([] { return false; }, 300);
        EXPECT_EQ(Wire.Data.size(), 6u) << "a repeat only after 20000 ms";
        Probe().SetState(stHalted);
        Drain();
    }
}

// A record answered only after its repeat went out is answered twice. The second answer
// may come after the worker has moved on to the next record, before that record is
// sent or while it is still going out: it must not count for that record, which is
// sent again until its own answer comes.
TEST_F(Worker, LateSecondAnswerDoesNotAcknowledgeTheNextRecord) {
    for (const bool whileSending : {false, true}) {
        SCOPED_TRACE(whileSending ? "while the next record goes out" : "before it is sent");
        Begin(3, 200); // 209-byte frames: about 218 ms on the line each
        const Bytes first = RecordFrame(0), second = RecordFrame(1), third = RecordFrame(2);
        Probe().SetState(stFirstRecord);
        ASSERT_TRUE(CollectUntil([&] { return Occurrences(first).size() >= 2; }, 5000));
        Acknowledge(0); // the answer to the first send
        if (whileSending) {
            // The first bytes of record 1 are out; its frame takes 200 ms more.
            ASSERT_TRUE(
                CollectUntil([&] { return Wire.Data.size() > 2 * first.size() + 5; }, 3000));
        } else {
            // The worker has taken the answer and selected record 1 (one pass before it
            // sends it).
            ASSERT_TRUE(
                testsupport::ServeUntil([&] { return Programmer->RecordIndex() == 1; }, 3000ms));
        }
        Acknowledge(0); // the answer to the repeat
        ASSERT_TRUE(CollectUntil([&] { return Occurrences(second).size() >= 2; }, 3000))
            << "record 1 was not sent again; sends of record 2: " << Occurrences(third).size();
        EXPECT_TRUE(Occurrences(third).empty());
        EXPECT_EQ(Programmer->RecordIndex(), 1);
        // Its own answer moves the run on.
        Acknowledge(1);
        EXPECT_TRUE(CollectUntil([&] { return !Occurrences(third).empty(); }, 3000));
        Probe().SetState(stHalted);
        TearDown();
        Wire = {};
    }
}

// The start command goes unanswered: nothing tells when the loader is ready, so the first
// record follows a command pass after it, while a record that follows an answer goes out
// at once.
TEST_F(Worker, FirstRecordWaitsAPassAfterTheStartCommand) {
    Begin(2, 16);
    const Bytes first = RecordFrame(0), second = RecordFrame(1);
    Probe().SetState(stStart);
    ASSERT_TRUE(CollectUntil([&] { return !Occurrences(first).empty(); }, 5000));
    ASSERT_GE(Occurrences(first)[0], 6u) << "the start command comes first";
    const auto startSent = Wire.At[5]; // the start command's last byte
    const auto recordSent = Wire.At[Occurrences(first)[0]];
    const double gap = std::chrono::duration<double, std::milli>(recordSent - startSent).count();
    // 100 ms, less what a late reading of the start command takes off.
    EXPECT_GE(gap, 100.0 - ReadingSlackMs);
    Acknowledge(0);
    ASSERT_TRUE(CollectUntil([&] { return !Occurrences(second).empty(); }, 5000));
    Probe().SetState(stHalted);
}

// Under the twin keys, record 1's acknowledgement reads like record 0's. A late second
// answer to record 0, come before record 1 goes out, is dropped: record 1 is sent again
// until its own answer, and bytes that come meanwhile (noise) do not make the stale answer
// count.
TEST_F(Worker, TwinAcknowledgementOfThePreviousRecordIsDropped) {
    const auto [a, b] = wire::RecordAckTwinKeys;
    Begin(3, 16, {a, b});
    const Bytes first = RecordFrame(0), second = RecordFrame(1), third = RecordFrame(2);
    Probe().SetState(stFirstRecord);
    ASSERT_TRUE(CollectUntil([&] { return Occurrences(first).size() >= 2; }, 5000));
    Acknowledge(0);
    ASSERT_TRUE(testsupport::ServeUntil([&] { return Programmer->RecordIndex() == 1; }, 3000ms));
    Acknowledge(0); // the answer to the repeat, before record 1 is sent
    ASSERT_TRUE(CollectUntil([&] { return !Occurrences(second).empty(); }, 3000));
    const uint8_t noise[] = {0x00};
    ASSERT_TRUE(Pty.WriteMaster(noise));
    ASSERT_TRUE(CollectUntil([&] { return Occurrences(second).size() >= 2; }, 3000))
        << "record 1 counted as acknowledged by record 0's answer";
    EXPECT_TRUE(Occurrences(third).empty());
    EXPECT_EQ(Programmer->RecordIndex(), 1);
    Acknowledge(1);
    EXPECT_TRUE(CollectUntil([&] { return !Occurrences(third).empty(); }, 3000));
    Probe().SetState(stHalted);
}

// Before a record whose acknowledgement reads like the previous record's the line must
// fall quiet. On a line that never does (a device that babbles, noise), each pass that
// heard a byte counts as a send of the record: the run fails at the record's limit, with
// the record step's text, instead of waiting for ever.
TEST_F(Worker, TwinRecordOnALineThatNeverFallsQuietFailsAtTheLimit) {
    const auto [a, b] = wire::RecordAckTwinKeys;
    Begin(2, 16, {a, b});
    Probe().SetState(stFirstRecord);
    AnswerFirstRecordAtOnce();
    ASSERT_TRUE(testsupport::ServeUntil([&] { return Programmer->RecordIndex() == 1; }, 3000ms));
    const auto quietPassBegan = Clock::now();
    std::atomic<bool> babbling{true};
    std::thread babbler([&] {
        const uint8_t noise[] = {0x00};
        while (babbling) {
            (void)Pty.WriteMaster(noise);
            std::this_thread::sleep_for(10ms);
        }
    });
    const bool failed = CollectUntil([&] { return Programmer->GetState() == stFailed; }, 30000);
    babbling = false;
    babbler.join();
    ASSERT_TRUE(failed) << "the quiet pass waited without a bound";
    EXPECT_EQ(Probe().Run().FailedFrom.load(), static_cast<uint8_t>(stSendRecord));
    EXPECT_EQ(Probe().Run().ErrorText, texts::ProgramFailed);
    // Twelve passes of 100 ms heard the line, as twelve sends would have gone unanswered.
    EXPECT_GE(Clock::now() - quietPassBegan, 1100ms);
    EXPECT_EQ(Programmer->RecordIndex(), 1);
}

// The final command is repeated at the end command's pace until the device answers it.
// Answered, the run ends in success; never answered, it still ends in success after the
// end command's limit (the end command's answer confirmed the memory), and the log says
// that the device did not confirm leaving its loader.
TEST_F(Worker, FinalCommandIsRepeatedUntilAnswered) {
    const Bytes finish = [] {
        const wire::TCommandFrame f = wire::BuildFinish();
        return Bytes(f.Bytes.begin(), f.Bytes.begin() + f.Length);
    }();
    for (const bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "answered at the third" : "never answered");
        Begin(1, 16);
        Probe().BeginRun(); // the run's end is decided and told as a real run's
        Probe().SetState(stFinish);
        if (answered) {
            ASSERT_TRUE(CollectUntil([&] { return Occurrences(finish).size() >= 3; }, 5000));
            const auto a = Probe().Data().Awaited();
            const uint8_t reply[] = {0xEE, 0xEE, 0x00, 0xA5, 0x5A, a.Bytes[0]};
            ASSERT_TRUE(Pty.WriteMaster(reply));
        }
        ASSERT_TRUE(CollectUntil([&] { return View.Saw("ShowSuccess"); }, 10000));
        EXPECT_EQ(Programmer->GetState(), stDone);
        Drain();
        EXPECT_EQ(Occurrences(finish).size(), answered ? 3u : 12u);
        const std::vector<std::string> log = View.LogLines();
        const bool told = std::find(log.begin(), log.end(), texts::FinishUnconfirmed) != log.end();
        EXPECT_EQ(told, !answered);
        EXPECT_EQ(View.Count("ShowSuccess"), 1);
        TearDown();
        View.Clear();
        Wire = {};
    }
}

// ---- The version check ----------------------------------------------------------------

class VersionCheck : public enginetest::TEngineTest {
protected:
    // A programmer of an image of the version Version, its worker stopped: only the test
    // moves the state.
    void MakeFor(const std::string &Version) {
        Programmer.reset();
        testsupport::TTestImage image;
        image.Version = Version;
        Make(image);
        StopWorker();
    }
    // FF FF 00 06 80 b5 b6 b7 b8 sum, handed to the check in identification.
    TState Check(uint8_t B5, uint8_t B6, uint8_t B7, uint8_t B8) {
        const std::vector<uint8_t> reply = wire::BuildVersionReply(B5, {B6, B7, B8});
        Probe().SetState(stIdentify);
        Probe().CheckVersion(reply.data(), static_cast<int32_t>(reply.size()));
        return Programmer->GetState();
    }
};

TEST_F(VersionCheck, ChoosesByTheDeviceVersion) {
    const struct {
        const char *Image;
        uint8_t B6, B7, B8;
        TState Next;
        int32_t Version;
        const char *Text;
    } cases[] = {
        {"199", 2, 0, 0, stAskOlder, 200, "2.00"},
        {"199", 1, 9, 9, stWrongDevice, 199, "1.99"},
        {"215 PL", 0, 0, 5, stWrongDevice, 5, "0.05"},
        {"215 PL", 2, 12, 3, stAskOlder, 323, "2.123"},
        {"215 PL", 2, 1, 5, stSameVersion, 215, "2.15"},
        {"215 PL", 2, 1, 0, stAskNewer, 210, "2.10"},
        {"2x5", 2, 0, 5, stSameVersion, 205, "2.05"}, // a non-digit counts 0
        {"x", 2, 0, 0, stAskOlder, 200, "2.00"},      // image version 0
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Image);
        MakeFor(c.Image);
        EXPECT_EQ(Check(0, c.B6, c.B7, c.B8), c.Next);
        EXPECT_EQ(Programmer->DeviceVersion(), c.Version);
        EXPECT_EQ(Programmer->DeviceVersionText(), c.Text);
    }
}

TEST_F(VersionCheck, IgnoresWhatItMustNotAct) {
    MakeFor("215 PL");
    EXPECT_EQ(Check(0, 2, 1, 0), stAskNewer);
    // Byte 5 not 0: nothing changes.
    EXPECT_EQ(Check(1, 2, 2, 0), stIdentify);
    EXPECT_EQ(Programmer->DeviceVersion(), 210);
    // Too short to hold the version bytes: not read.
    const uint8_t shortReply[] = {0xFF, 0xFF, 0x00, 0x04, 0x80, 0x00, 0x02, 0x83};
    Probe().CheckVersion(shortReply, sizeof shortReply);
    EXPECT_EQ(Programmer->GetState(), stIdentify);
    // A failure set meanwhile stands against a late answer.
    Probe().SetState(stFailed);
    const std::vector<uint8_t> reply = wire::BuildVersionReply(0, {2, 1, 0});
    const auto size = static_cast<int32_t>(reply.size());
    Probe().CheckVersion(reply.data(), size);
    Probe().LoaderAnswered(reply.data(), size);
    EXPECT_EQ(Programmer->GetState(), stFailed);
}

} // namespace
