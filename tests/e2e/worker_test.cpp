// The worker and the version check close up, on a pseudo-terminal that the test answers
// itself: the pacing across the tick count's wrap-around, the first clearing command
// right after the system's start, a late second acknowledgement of a repeated record,
// and the version check's choices.
#include "UDataMod.h"
#include "URoot.h"
#include "e2e_support.h"
#include "frames.h"
#include "gui_support.h"
#include "protocol.h"
#include "pty_pair.h"
#include "ticks.h"
#include "versioncheck.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Bytes the programmer wrote, each with the moment the test read it.
struct TWire {
    Bytes Data;
    std::vector<Clock::time_point> At;
};

class Worker : public ::testing::Test {
protected:
    // The program with an image of Records records of DataBytes bytes each, and its
    // port open on a pseudo-terminal whose other end the test holds.
    void Begin(int Records, int DataBytes) {
        std::string dir = (std::filesystem::temp_directory_path() / "tav-worker-XXXXXX").string();
        ASSERT_NE(::mkdtemp(dir.data()), nullptr);
        Dir = dir;
        Bytes image = EncodeHeader(0x2222, "210 PL", "1700000000", "00");
        for (int i = 0; i < Records; ++i) {
            Bytes data(static_cast<size_t>(DataBytes));
            for (size_t j = 0; j < data.size(); ++j)
                data[j] = static_cast<uint8_t>(i * 31 + j);
            const Bytes record = EncodeRecord(static_cast<uint16_t>(0x3100 + 0x77 * i),
                                              static_cast<uint16_t>(0x400 * i), data);
            image.insert(image.end(), record.begin(), record.end());
        }
        std::ofstream(Dir + "/image.bin", std::ios::binary)
            .write(reinterpret_cast<const char *>(image.data()),
                   static_cast<std::streamsize>(image.size()));
        ASSERT_TRUE(guitest::StartProgram({"P=" + Dir + "/image.bin"}));
        ASSERT_TRUE(guitest::WaitForReset());
        ASSERT_EQ(RecordList.size(), static_cast<size_t>(Records));

        ASSERT_TRUE(Pty.Open(true));
        DataMod->Comm.SetDeviceName(Pty.SlavePath);
        ASSERT_TRUE(DataMod->Comm.Open()) << DataMod->Comm.LastError();
    }

    void TearDown() override {
        e2e::EndProgramAndPortThreads();
        platform::ResetTickCount();
        Pty = {};
        if (!Dir.empty())
            std::filesystem::remove_all(Dir);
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

    // Serves events, collecting the wire, until Condition holds or TimeoutMs passes.
    bool CollectUntil(const std::function<bool()> &Condition, int TimeoutMs) {
        return guitest::WaitUntil(
            [&] {
                Collect();
                return Condition();
            },
            TimeoutMs);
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

    static Bytes RecordFrame(size_t Index) {
        TFrameBuffer buffer{};
        const TLDane &record = RecordList[Index];
        const int n =
            wire::BuildRecordFrame(buffer, record.Key, std::span(record.Data).first(record.Length));
        return Bytes(buffer.begin(), buffer.begin() + n);
    }

    // The loader's acknowledgement of a record: EE EE 00, the record's key, 4F 01
    // enciphered at that key.
    void Acknowledge(size_t Index) {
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
    std::string Dir;
    TWire Wire;
};

// A record that is not answered goes out again no sooner than 100 ms after its previous
// send, and not much later, also when the tick count wraps past its maximum between two
// sends.
TEST_F(Worker, TickWrapAroundNeitherDelaysNorHastensARepeat) {
    Begin(2, 16);
    const Bytes frame = RecordFrame(0);
    // The count wraps 150 ms from now: between the first send and its first repeat.
    platform::SetTickCountForTest(0xFFFFFFFFu - 150u);
    Form1->SetState(stFirstRecord);
    ASSERT_TRUE(CollectUntil([&] { return Occurrences(frame).size() >= 5; }, 5000))
        << Occurrences(frame).size() << " sends";
    Form1->SetState(stHalted); // no more sends
    const std::vector<size_t> at = Occurrences(frame);
    const double line = LineMs(frame.size());
    for (size_t i = 1; i < at.size(); ++i) {
        const double gap =
            std::chrono::duration<double, std::milli>(Wire.At[at[i]] - Wire.At[at[i - 1]]).count();
        // The previous send's line time, then 100 ms, then up to one 20 ms pass; a loaded
        // machine may add to the upper end, and to the lower one what the test's late
        // reading of the earlier send takes off.
        EXPECT_GE(gap, line + 100.0 - ReadingSlackMs) << "send " << i;
        EXPECT_LE(gap, line + 100.0 + 150.0) << "send " << i;
    }
}

// A wake ends the pause between passes, never the pacing of repeats: with the worker
// woken every few milliseconds, an unanswered record still goes out again no sooner than
// 100 ms after its previous send, and a lost clearing command only after 20000 ms of the
// tick count (run ten times faster here: two seconds).
TEST_F(Worker, WakesNeverHastenARepeat) {
    Begin(1, 16);
    const auto wakingCollect = [&](const std::function<bool()> &Done, int TimeoutMs) {
        return CollectUntil(
            [&] {
                MyThr->Wake();
                return Done();
            },
            TimeoutMs);
    };
    const Bytes frame = RecordFrame(0);
    Form1->SetState(stFirstRecord);
    ASSERT_TRUE(wakingCollect([&] { return Occurrences(frame).size() >= 4; }, 5000));
    Form1->SetState(stHalted);
    const std::vector<size_t> at = Occurrences(frame);
    for (size_t i = 1; i < at.size(); ++i) {
        const double gap =
            std::chrono::duration<double, std::milli>(Wire.At[at[i]] - Wire.At[at[i - 1]]).count();
        // The send's line time and 100 ms, less what the test's own reading may lose.
        EXPECT_GE(gap, LineMs(frame.size()) + 100.0 - ReadingSlackMs) << "send " << i;
    }

    guitest::ServeEvents(50);
    Collect();
    Wire = {};
    constexpr uint32_t Speed = 10;
    platform::SetTickCountForTest(1000000, Speed);
    std::vector<uint32_t> ticks; // the tick count when each clearing command was seen
    Form1->SetState(stLoaderFound);
    ASSERT_TRUE(wakingCollect(
        [&] {
            if (Wire.Data.size() >= 6 * (ticks.size() + 1))
                ticks.push_back(platform::GetTickCount());
            return ticks.size() >= 2;
        },
        10000))
        << Wire.Data.size() << " bytes of clearing commands";
    Form1->SetState(stHalted);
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
        QElapsedTimer clock;
        clock.start();
        Form1->SetState(stLoaderFound);
        // EE EE 00 Kh Kl phase: the erase command's six bytes.
        ASSERT_TRUE(CollectUntil([&] { return Wire.Data.size() >= 6; }, 2000))
            << "no clearing command after " << clock.elapsed() << " ms";
        EXPECT_LT(clock.elapsed(), 1000);
        EXPECT_EQ(Wire.Data[0], 0xEE);
        EXPECT_EQ(Form1->GetState(), stErase1);
        CollectUntil([] { return false; }, 300);
        EXPECT_EQ(Wire.Data.size(), 6u) << "a repeat only after 20000 ms";
        Form1->SetState(stHalted);
        guitest::ServeEvents(50);
        Collect();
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
        Form1->SetState(stFirstRecord);
        ASSERT_TRUE(CollectUntil([&] { return Occurrences(first).size() >= 2; }, 5000));
        Acknowledge(0); // the answer to the first send
        if (whileSending) {
            // The first bytes of record 1 are out; its frame takes 200 ms more.
            ASSERT_TRUE(
                CollectUntil([&] { return Wire.Data.size() > 2 * first.size() + 5; }, 3000));
        } else {
            // The worker has taken the answer and selected record 1 (one pass before it
            // sends it).
            ASSERT_TRUE(guitest::WaitUntil([] { return Form1->RecordIndex == 1; }, 3000));
        }
        Acknowledge(0); // the answer to the repeat
        ASSERT_TRUE(CollectUntil([&] { return Occurrences(second).size() >= 2; }, 3000))
            << "record 1 was not sent again; sends of record 2: " << Occurrences(third).size();
        EXPECT_TRUE(Occurrences(third).empty());
        EXPECT_EQ(Form1->RecordIndex, 1);
        // Its own answer moves the run on.
        Acknowledge(1);
        EXPECT_TRUE(CollectUntil([&] { return !Occurrences(third).empty(); }, 3000));
        Form1->SetState(stHalted);
        TearDown();
        Wire = {};
        Dir.clear();
    }
}

// ---- The version check ----------------------------------------------------------------

class VersionCheck : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(guitest::StartProgram());
        ASSERT_TRUE(guitest::WaitForReset());
        MyThr->StopFlag = true; // only the test moves the state
        delete MyThr;
        MyThr = nullptr;
    }
    void TearDown() override { e2e::EndProgramAndPortThreads(); }

    // FF FF 00 06 80 b5 b6 b7 b8 sum, handed to the check in identification.
    static TState Check(uint8_t B5, uint8_t B6, uint8_t B7, uint8_t B8) {
        const std::vector<uint8_t> reply = wire::BuildVersionReply(B5, {B6, B7, B8});
        Form1->SetState(stIdentify);
        Form1->CheckVersion(reply.data(), static_cast<int32_t>(reply.size()));
        return Form1->GetState();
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
        Form1->Engine.ImageVersion = ImageVersionNumber(c.Image);
        EXPECT_EQ(Check(0, c.B6, c.B7, c.B8), c.Next);
        EXPECT_EQ(DeviceVersion, c.Version);
        EXPECT_EQ(Form1->DeviceVersionText, c.Text);
    }
}

TEST_F(VersionCheck, IgnoresWhatItMustNotAct) {
    Form1->Engine.ImageVersion = ImageVersionNumber("215 PL");
    EXPECT_EQ(Check(0, 2, 1, 0), stAskNewer);
    // Byte 5 not 0: nothing changes.
    EXPECT_EQ(Check(1, 2, 2, 0), stIdentify);
    EXPECT_EQ(DeviceVersion, 210);
    // Too short to hold the version bytes: not read.
    const uint8_t shortReply[] = {0xFF, 0xFF, 0x00, 0x04, 0x80, 0x00, 0x02, 0x83};
    Form1->CheckVersion(shortReply, sizeof shortReply);
    EXPECT_EQ(Form1->GetState(), stIdentify);
    // A failure set meanwhile stands against a late answer.
    Form1->SetState(stFailed);
    const std::vector<uint8_t> reply = wire::BuildVersionReply(0, {2, 1, 0});
    const auto size = static_cast<int32_t>(reply.size());
    Form1->CheckVersion(reply.data(), size);
    Form1->LoaderAnswered(reply.data(), size);
    EXPECT_EQ(Form1->GetState(), stFailed);
}

} // namespace
