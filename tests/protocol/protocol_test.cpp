// Tests of the device protocol of the data module: the frames each command puts on a
// real pseudo-terminal, the reply each command awaits, and the recognition of replies
// fed through the terminal into CommRxCharSignal.
#include "frames.h"
#include "protocol_fixture.h"

#include <functional>
#include <thread>

namespace {

using namespace protocol_test;

// ---- Hand-worked cipher values ---------------------------------------------------------
//
// Enciphering P under key K (addend 5C): E = P + 5C - (K >> 8); the next key is K + E,
// rotated left by one bit, complemented, its two bytes exchanged.
//
// Challenge 54 41 56 at K0 = 0000:
//   54: E = 54+5C-00 = B0; 0000+B0 = 00B0, rotl 0160, not FE9F, swap 9FFE
//   41: E = 41+5C-9F = FE; 9FFE+FE = A0FC, rotl 41F9, not BE06, swap 06BE
//   56: E = 56+5C-06 = AC; 06BE+AC = 076A, rotl 0ED4, not F12B, swap 2BF1 = K1
// Answer 56 41 54 continuing from K1 = 2BF1:
//   56: E = 56+5C-2B = 87; 2BF1+87 = 2C78, rotl 58F0, not A70F, swap 0FA7
//   41: E = 41+5C-0F = 8E; 0FA7+8E = 1035, rotl 206A, not DF95, swap 95DF
//   54: E = 54+5C-95 = 1B                                  -> awaited 87 8E 1B
// Challenge at K0 = 1234:
//   54: E = 54+5C-12 = 9E; 1234+9E = 12D2, rotl 25A4, not DA5B, swap 5BDA
//   41: E = 41+5C-5B = 42; 5BDA+42 = 5C1C, rotl B838, not 47C7, swap C747
//   56: E = 56+5C-C7 = EB; C747+EB = C832, rotl 9065, not 6F9A, swap 9A6F = K1
// Answer from 9A6F:
//   56: E = 56+5C-9A = 18; 9A6F+18 = 9A87, rotl 350F, not CAF0, swap F0CA
//   41: E = 41+5C-F0 = AD; F0CA+AD = F177, rotl E2EF, not 1D10, swap 101D
//   54: E = 54+5C-10 = A0                                  -> awaited 18 AD A0
// Erase phase 1 at 0000: 01: E = 5D; 005D, rotl 00BA, not FF45, swap 45FF = K1
//   then 01 03 from 45FF: 01: E = 01+5C-45 = 18; 4617, rotl 8C2E, not 73D1, swap D173
//                         03: E = 03+5C-D1 = 8E           -> awaited 8E (18 is the echo)
// Erase phase 2 at 0000: 02: E = 5E; 005E, rotl 00BC, not FF43, swap 43FF = K1
//   then 02 03 from 43FF: 02: E = 02+5C-43 = 1B; 441A, rotl 8834, not 77CB, swap CB77
//                         03: E = 03+5C-CB = 94           -> awaited 94
// Erase phase 1 at 0018: 01: E = 5D; 0075, rotl 00EA, not FF15, swap 15FF = K1
//   then 01 03 from 15FF: 01: E = 01+5C-15 = 48; 1647, rotl 2C8E, not D371, swap 71D3
//                         03: E = 03+5C-71 = EE           -> awaited EE, a header byte
// Start 12 at 0000: E = 6E; 006E, rotl 00DC, not FF23, swap 23FF = K1
//   12 from 23FF: E = 12+5C-23 = 4B                       -> awaited 4B
// End 45 4E at 0000: 45: E = A1; 00A1, rotl 0142, not FEBD, swap BDFE
//   4E: E = 4E+5C-BD = ED; BEEB, rotl 7DD7, not 8228, swap 2882 = K1
//   45 4E from 2882: 45: E = 45+5C-28 = 79; 28FB, rotl 51F6, not AE09, swap 09AE
//                    4E: E = 4E+5C-09 = A1                 -> awaited 79 A1
// Finish 10 at A55A: E = 10+5C-A5 = C7; A621, rotl 4C43, not B3BC, swap BCB3 = K1
//   10 from BCB3: E = 10+5C-BC = B0                       -> awaited B0
// Record acknowledgement 4F 01 at the record key 1234:
//   4F: E = 4F+5C-12 = 99; 12CD, rotl 259A, not DA65, swap 65DA
//   01: E = 01+5C-65 = F8                                 -> awaited 99 F8

// Plain frames: FF+FF+00+80 = 27E -> 7E; FF+FF+02+0E = 20E -> 0E.
const Bytes VersionQuery{0xFF, 0xFF, 0x00, 0x80, 0x7E};
const Bytes SwitchFrame{0xFF, 0xFF, 0x02, 0x0E, 0x0E};

// Version replies. LEN 6: FF+FF+00+06+80+00+02+01+05 = 28C -> 8C.
const Bytes VersionReply{0xFF, 0xFF, 0x00, 0x06, 0x80, 0x00, 0x02, 0x01, 0x05, 0x8C};

Bytes Cat(std::initializer_list<Bytes> Parts) {
    Bytes all;
    for (const Bytes &p : Parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// ---- Frames and awaited replies -----------------------------------------------------------

struct CommandCase {
    const char *Name;
    std::function<void(TDataMod &)> Call;
    uint16_t Key; // the drawn frame key
    int Draws;    // keys drawn by one call
    Bytes Wire;
    Bytes Awaited;
};

TEST_F(ProtocolPty, EachCommandSendsItsFrameAndAwaitsItsReply) {
    static const TLDane record{0x0100, 0x1234, 6, Bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06}};
    const std::vector<CommandCase> cases{
        {"IdentifyDevice",
         [](TDataMod &d) { d.IdentifyDevice(); },
         0x0000,
         1,
         Cat({VersionQuery, {0xEE, 0xEE, 0x00, 0x00, 0x00, 0xB0, 0xFE, 0xAC}}),
         {0x87, 0x8E, 0x1B}},
        {"IdentifyDevice key 1234",
         [](TDataMod &d) { d.IdentifyDevice(); },
         0x1234,
         1,
         Cat({VersionQuery, {0xEE, 0xEE, 0x00, 0x12, 0x34, 0x9E, 0x42, 0xEB}}),
         {0x18, 0xAD, 0xA0}},
        {"SwitchToLoader",
         [](TDataMod &d) { d.SwitchToLoader(); },
         0x0000,
         1,
         Cat({SwitchFrame, {0xEE, 0xEE, 0x00, 0x00, 0x00, 0xB0, 0xFE, 0xAC}}),
         {0x87, 0x8E, 0x1B}},
        {"EraseMemory(1)",
         [](TDataMod &d) { d.EraseMemory(1); },
         0x0000,
         1,
         {0xEE, 0xEE, 0x00, 0x00, 0x00, 0x5D},
         {0x8E}},
        {"EraseMemory(2)",
         [](TDataMod &d) { d.EraseMemory(2); },
         0x0000,
         1,
         {0xEE, 0xEE, 0x00, 0x00, 0x00, 0x5E},
         {0x94}},
        {"StartProgramming",
         [](TDataMod &d) { d.StartProgramming(); },
         0x0000,
         1,
         {0xEE, 0xEE, 0x00, 0x00, 0x00, 0x6E},
         {0x4B}},
        {"SendRecord(0)",
         [](TDataMod &d) { d.SendRecord(record, 0); },
         0xBEEF,
         0,
         {0xEE, 0xEE, 0x00, 0x12, 0x34, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06},
         {0x99, 0xF8}},
        {"SendEnd",
         [](TDataMod &d) { d.SendEnd(); },
         0x0000,
         1,
         {0xEE, 0xEE, 0x00, 0x00, 0x00, 0xA1, 0xED},
         {0x79, 0xA1}},
        {"SendFinish",
         [](TDataMod &d) { d.SendFinish(); },
         0xBEEF,
         0,
         {0xEE, 0xEE, 0x00, 0xA5, 0x5A, 0xC7},
         {0xB0}},
    };
    for (const CommandCase &c : cases) {
        SCOPED_TRACE(c.Name);
        Data.Keys = {c.Key};
        Data.Draws = 0;
        c.Call(Data);
        EXPECT_EQ(ReadWire(c.Wire.size()), c.Wire);
        EXPECT_TRUE(WireQuiet()) << "more bytes than the frames";
        EXPECT_EQ(Data.Draws, c.Draws);
        EXPECT_EQ(Awaited(), c.Awaited);
        EXPECT_EQ(Data.Awaited().Len, static_cast<int32_t>(c.Awaited.size()));
    }
}

// Every identification draws a new key: the query stays, the challenge and the awaited
// answer change with the key. Records and the finish frame never change.
TEST_F(ProtocolPty, RepeatsDrawNewKeysButRecordAndFinishFramesStay) {
    Data.Keys = {0x0000, 0x1234};
    Data.IdentifyDevice();
    const Bytes first = ReadWire(13);
    const Bytes firstAwaited = Awaited();
    Data.IdentifyDevice();
    const Bytes second = ReadWire(13);
    EXPECT_EQ(Bytes(first.begin(), first.begin() + 5), Bytes(second.begin(), second.begin() + 5));
    EXPECT_EQ(Bytes(second.begin() + 5, second.end()),
              Bytes({0xEE, 0xEE, 0x00, 0x12, 0x34, 0x9E, 0x42, 0xEB}));
    EXPECT_NE(firstAwaited, Awaited());

    // A stored record of the largest size goes out as it is, behind its header.
    TLDane big{0x0000, 0x7FFF, RecordMaxLength, Bytes(RecordMaxLength)};
    for (size_t i = 0; i < big.Data.size(); ++i)
        big.Data[i] = static_cast<uint8_t>(i * 7 + 3);
    Records = {big};
    SendRecord(0);
    const Bytes rec1 = ReadWire(266);
    const Bytes ack1 = Awaited();
    SendRecord(0);
    EXPECT_EQ(ReadWire(266), rec1);
    EXPECT_EQ(Awaited(), ack1);
    ASSERT_EQ(rec1.size(), 266u);
    EXPECT_EQ(Bytes(rec1.begin(), rec1.begin() + 5), Bytes({0xEE, 0xEE, 0x00, 0x7F, 0xFF}));
    EXPECT_EQ(Bytes(rec1.begin() + 5, rec1.end()), big.Data);

    Data.SendFinish();
    const Bytes fin = ReadWire(6);
    Data.SendFinish();
    EXPECT_EQ(ReadWire(6), fin);
    EXPECT_TRUE(WireQuiet());
}

TEST_F(ProtocolPty, SendFrameWithoutBytesWritesNothing) {
    const uint8_t marker[] = {0x5A};
    Data.SendFrame(marker, 0);
    Data.SendFrame(marker, -1);
    Data.SendFrame(marker, 1);
    EXPECT_EQ(ReadWire(1), Bytes({0x5A}));
    EXPECT_TRUE(WireQuiet());
}

// The module's own keys cover 0 to FFFE and never FFFF (a million draws see both ends
// of the range with near certainty, and FFFF too if the range were one wider).
TEST(FrameKeys, UniformFrom0ToFFFE) {
    FakeRun run;
    KeyedDataMod data{run};
    uint16_t lo = 0xFFFF, hi = 0;
    for (int i = 0; i < 1000000; ++i) {
        const uint16_t k = data.RealKey();
        lo = std::min(lo, k);
        hi = std::max(hi, k);
    }
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 0xFFFE);
}

TEST(FrameBytes, ByteSumLeavesOutTheLastByte) {
    EXPECT_EQ(wire::ByteSum(VersionQuery.data(), 5), 0x7E);
    EXPECT_EQ(wire::ByteSum(SwitchFrame.data(), 5), 0x0E);
    EXPECT_EQ(wire::ByteSum(VersionReply.data(), 10), 0x8C);
}

// ---- FindBytes ------------------------------------------------------------------------------

TEST(FindBytes, RestartsAtTheCurrentByteOnly) {
    struct Case {
        Bytes Pattern, Buffer;
        int32_t Found;
    };
    const uint8_t A = 0xA, B = 0xB, X = 0x7;
    const std::vector<Case> cases{
        {{A, A, B}, {X, A, A, B}, 1},
        {{A, A, B}, {A, A, A, B}, -1}, // no backtracking into a failed candidate
        {{A, A, B}, {A, A, B}, 0},
        {{}, {A, A, B}, -1},     // an empty pattern is never found
        {{A, A, B}, {A, B}, -1}, // longer than the buffer
        {{0xEE, 0xEE}, {1, 0xEE, 2, 0xEE, 0xEE, 0xEE, 0xEE}, 3},
        {{B}, {A, A, B, B}, 2},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(wire::FindBytes(c.Pattern.data(), static_cast<int32_t>(c.Pattern.size()),
                                  c.Buffer.data(), static_cast<int32_t>(c.Buffer.size())),
                  c.Found);
    }
    const uint8_t one[] = {A};
    EXPECT_EQ(wire::FindBytes(one, -1, one, 1), -1);
    EXPECT_EQ(wire::FindBytes(one, 1, one, -1), -1);
}

// ---- Reply reception --------------------------------------------------------------------

struct PlainCase {
    const char *Name;
    TState State;
    Bytes Reply;
    bool Version; // CheckVersion is given the frame from its first FF
};

// Plain frames, each in one batch: a frame is consumed whenever it is whole and sound;
// only a version reply of full length in stIdentify reaches the version check.
TEST_F(ProtocolPty, PlainFramesAreTestedAndConsumed) {
    // LEN 5: FF+FF+00+05+80+00+02+01 = 286 -> 86; LEN 2: FF+FF+00+02+80 = 280 -> 80.
    const Bytes shortReply{0xFF, 0xFF, 0x00, 0x05, 0x80, 0x00, 0x02, 0x01, 0x86};
    const Bytes tinyReply{0xFF, 0xFF, 0x00, 0x02, 0x80, 0x80};
    Bytes otherTag = VersionReply;
    otherTag[4] = 0x81;
    otherTag[9] = 0x8D;
    Bytes badSum = VersionReply;
    badSum[9] = 0x8D;
    const std::vector<PlainCase> cases{
        {"version reply", stIdentify, VersionReply, true},
        {"noise before it", stIdentify, Cat({{0x12, 0xFF, 0x34, 0xEE}, VersionReply}), true},
        {"outside identification", stSwitchToLoader, VersionReply, false},
        {"another byte at offset 4", stIdentify, otherTag, false},
        {"LEN 5, shorter than nine bytes", stIdentify, shortReply, false},
        {"LEN 2", stIdentify, tinyReply, false},
        {"LEN 0", stIdentify, {0xFF, 0xFF, 0x00, 0x00, 0xFE}, false},
        {"wrong checksum", stIdentify, badSum, false},
        // FF FF inside an enciphered reply that holds the awaited byte wins: FF FF 00 01
        // is a plain frame whose checksum FF+FF+00+01 = 1FF -> FF sits at offset 4.
        {"FF FF inside an enciphered reply",
         stErase1,
         {0xEE, 0xEE, 0x00, 0x8E, 0xFF, 0xFF, 0x00, 0x01, 0xFF},
         false},
    };
    for (const PlainCase &c : cases) {
        SCOPED_TRACE(c.Name);
        Data.Keys = {0x0000};
        Data.EraseMemory(1); // awaits 8E
        ReadWire(6);
        Run.State = c.State;
        Run.Versions.clear();
        Run.SetStates.clear();
        Run.LoaderAnswers.clear();
        Feed(c.Reply);
        EXPECT_TRUE(Received().empty());
        EXPECT_TRUE(Run.SetStates.empty());
        EXPECT_TRUE(Run.LoaderAnswers.empty());
        if (c.Version) {
            ASSERT_EQ(Run.Versions.size(), 1u);
            EXPECT_EQ(Run.Versions[0], VersionReply);
        } else {
            EXPECT_TRUE(Run.Versions.empty());
        }
    }
}

TEST_F(ProtocolPty, PlainReplyInBatchesIsRecognisedAtItsLastByte) {
    Run.State = stIdentify;
    Feed({0x00, 0xFF, 0xFF, 0x00});
    Feed({0x06, 0x80, 0x00, 0x02, 0x01});
    Feed({0x05});
    EXPECT_TRUE(Run.Versions.empty());
    EXPECT_EQ(Received(), Cat({{0x00}, Bytes(VersionReply.begin(), VersionReply.end() - 1)}));
    Feed({0x8C, 0xEE, 0xEE}); // what follows the reply in its batch goes with it
    ASSERT_EQ(Run.Versions.size(), 1u);
    EXPECT_EQ(Run.Versions[0], VersionReply);
    EXPECT_TRUE(Received().empty());
}

TEST_F(ProtocolPty, EightyBytesWithoutAHeaderStayAndTheNextClearsThem) {
    const Bytes noise(80, 0x11);
    Feed(noise);
    EXPECT_EQ(Received(), noise);
    Feed({0xEE}); // one marker byte is no header
    EXPECT_TRUE(Received().empty());
}

struct CipherCase {
    TState State;
    void (*Send)(TDataMod &); // the command whose answer comes
    TState Next;              // stReset: the loader-answered entry or nothing, not SetState
};

// Each state moves on only by the answer to its own command; in the states without a row
// an answer is consumed. A late answer to the end command, say, must not end the run
// before the final command went out.
TEST_F(ProtocolPty, EncipheredReplyActsOnTheState) {
    static const TLDane record{0x0100, 0x1234, 6, Bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06}};
    const auto identify = [](TDataMod &d) { d.IdentifyDevice(); };
    const auto end = [](TDataMod &d) { d.SendEnd(); };
    const std::vector<CipherCase> cases{
        {stErase1, [](TDataMod &d) { d.EraseMemory(1); }, stErase1Done},
        {stErase2, [](TDataMod &d) { d.EraseMemory(2); }, stEraseDone},
        {stSendRecord, [](TDataMod &d) { d.SendRecord(record, 0); }, stRecordAcked},
        {stSendEnd, end, stFinish},
        {stFinish, [](TDataMod &d) { d.SendFinish(); }, stDone},
        {stIdentify, identify, stReset},
        {stSwitchToLoader, [](TDataMod &d) { d.SwitchToLoader(); }, stReset},
        {stSwitchToLoader, identify, stReset},
        {stStart, [](TDataMod &d) { d.StartProgramming(); }, stReset},
        {stFirstRecord, [](TDataMod &d) { d.StartProgramming(); }, stReset},
        // Answers to another step's command.
        {stFinish, end, stReset},
        {stSendEnd, [](TDataMod &d) { d.SendRecord(record, 0); }, stReset},
        {stErase2, [](TDataMod &d) { d.EraseMemory(1); }, stReset},
        {stSendRecord, identify, stReset},
    };
    for (const CipherCase &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.State));
        Data.Keys = {0x0000};
        Data.ForgetAwaited();
        c.Send(Data);
        const Bytes awaited = Awaited();
        Pty.ReadMasterBytes(300, 20ms); // the command's frames
        Bytes reply{0xEE, 0xEE, 0x00, 0x55, 0x66};
        reply.insert(reply.end(), awaited.begin(), awaited.end());
        reply.push_back(0x42);
        Run.State = c.State;
        Run.SetStates.clear();
        Run.LoaderAnswers.clear();
        Feed(reply);
        EXPECT_TRUE(Run.Versions.empty());
        const bool loader = c.State == stIdentify || c.State == stSwitchToLoader;
        if (loader) {
            ASSERT_EQ(Run.LoaderAnswers.size(), 1u);
            Bytes answer = awaited;
            answer.push_back(0x42);
            EXPECT_EQ(Run.LoaderAnswers[0], answer);
        } else {
            EXPECT_TRUE(Run.LoaderAnswers.empty());
        }
        if (c.Next != stReset) {
            EXPECT_EQ(Run.SetStates, std::vector<TState>{c.Next});
        } else {
            EXPECT_TRUE(Run.SetStates.empty());
        }
        Data.ResetReceiver();
    }
}

TEST_F(ProtocolPty, EncipheredHeaderWaitsForThreeMoreBytes) {
    Data.Keys = {0x0000};
    Data.EraseMemory(1); // awaits 8E
    ReadWire(6);
    Run.State = stErase1;
    Feed({0x01, 0xEE, 0xEE, 0x8E, 0x8E}); // the awaited byte is there, the reply too short
    EXPECT_TRUE(Run.SetStates.empty());
    EXPECT_EQ(Received().size(), 5u);
    Feed({0x00});
    EXPECT_EQ(Run.SetStates, std::vector<TState>{stErase1Done});
    EXPECT_TRUE(Received().empty());
}

// FF FF also occurs inside enciphered answers: here the header of the start command's
// answer under the key FFFF (the key after a start command drawn at FF91). Read as a plain
// frame, its LEN (the next EE) asks for 242 bytes that no answer brings: the record's
// acknowledgements that follow must count all the same.
TEST_F(ProtocolPty, PlainMarkersInsideAnEncipheredAnswerHoldBackNoAcknowledgement) {
    Records = {TLDane{0, 0x1111, 6, Bytes(6, 0x33)}};
    SendRecord(0);
    const Bytes ack = Awaited();
    ReadWire(11);
    Run.State = stSendRecord;
    Feed({0xEE, 0xEE, 0x00, 0xFF, 0xFF, 0x6F}); // the start command's answer, late
    EXPECT_TRUE(Run.SetStates.empty());
    Bytes answer{0xEE, 0xEE, 0x00, 0x11, 0x11};
    answer.insert(answer.end(), ack.begin(), ack.end());
    Feed(answer);
    EXPECT_EQ(Run.SetStates, std::vector<TState>{stRecordAcked});
    EXPECT_TRUE(Received().empty());
}

// The echo of the phase number alone is no answer; a one-byte awaited reply equal to a
// header byte is found in the header itself.
TEST_F(ProtocolPty, EraseAwaitsTheByteAfterTheEcho) {
    Data.Keys = {0x0000, 0x0018};
    Data.EraseMemory(1); // echo 18, awaited 8E
    ReadWire(6);
    Run.State = stErase1;
    Feed({0xEE, 0xEE, 0x00, 0x18, 0x00});
    EXPECT_TRUE(Run.SetStates.empty());
    EXPECT_EQ(Received().size(), 5u);

    Data.EraseMemory(1); // key 0018 awaits EE
    ReadWire(6);
    Feed({0x01}); // the waiting header now matches the new awaited byte
    EXPECT_EQ(Run.SetStates, std::vector<TState>{stErase1Done});
    Run.SetStates.clear();
    Run.State = stErase1;
    Feed({0xEE, 0xEE, 0x01, 0x02, 0x03});
    EXPECT_EQ(Run.SetStates, std::vector<TState>{stErase1Done});
}

// While a step lasts, the answer to any of its last eight sends counts: a slow adapter
// may deliver the answer to a send only after the next repeat went out under a new key.
// The set starts anew with another step's send, and ForgetAwaited empties it. A clearing
// phase is the exception: only its last send counts.
TEST_F(ProtocolPty, AnswersToTheStepsEarlierSendsCount) {
    std::vector<Bytes> awaited; // one per identification send, oldest first
    for (uint16_t key = 1; key <= 9; ++key) {
        Data.Keys = {static_cast<uint16_t>(key * 0x0101)};
        Data.IdentifyDevice();
        ReadWire(13);
        awaited.push_back(Awaited());
    }
    ASSERT_EQ(Data.AwaitedSends().size(), size_t{TDataMod::MaxAwaitedSends});
    const auto reply = [](const Bytes &Answer) {
        Bytes r{0xEE, 0xEE, 0x00, 0x00, 0x00};
        r.insert(r.end(), Answer.begin(), Answer.end());
        return r;
    };
    Run.State = stIdentify;
    Feed(reply(awaited[0])); // the ninth send back: no longer awaited
    EXPECT_TRUE(Run.LoaderAnswers.empty());
    Data.ResetReceiver();
    for (size_t i : {size_t{1}, size_t{5}, size_t{8}}) {
        SCOPED_TRACE(i);
        Run.LoaderAnswers.clear();
        Feed(reply(awaited[i]));
        EXPECT_EQ(Run.LoaderAnswers.size(), 1u);
        EXPECT_TRUE(Received().empty());
    }

    // Another step's send replaces the set; a repeat of it adds to the new set.
    Data.Keys = {0x0000, 0x1234};
    Data.SendEnd();
    const Bytes firstEnd = Awaited();
    Data.SendEnd();
    ReadWire(14);
    ASSERT_NE(firstEnd, Awaited());
    EXPECT_EQ(Data.AwaitedSends().size(), 2u);
    Run.LoaderAnswers.clear();
    Feed(reply(awaited[8]));
    EXPECT_TRUE(Run.LoaderAnswers.empty());
    Data.ResetReceiver();
    Run.State = stSendEnd;
    Feed(reply(firstEnd));
    EXPECT_EQ(Run.SetStates, std::vector<TState>{stFinish});

    // A clearing phase awaits its last send alone: a repeat starts another clearing,
    // which must be over before the records go out.
    Data.Keys = {0x0000, 0x1234};
    Data.EraseMemory(1); // awaits 8E
    const Bytes firstErase = Awaited();
    Data.EraseMemory(1);
    const Bytes secondErase = Awaited();
    ReadWire(12);
    ASSERT_EQ(firstErase, Bytes{0x8E});
    ASSERT_TRUE(secondErase[0] != 0xEE && secondErase[0] != 0x00 && secondErase[0] != 0x8E);
    EXPECT_EQ(Data.AwaitedSends().size(), 1u);
    Run.SetStates.clear();
    Run.State = stErase1;
    Feed(reply(firstErase));
    EXPECT_TRUE(Run.SetStates.empty());
    Data.ResetReceiver();
    Feed(reply(secondErase));
    EXPECT_EQ(Run.SetStates, std::vector<TState>{stErase1Done});

    // Each record is a step of its own: the previous record's answer never counts.
    Records = {TLDane{0, 0x1111, 6, Bytes(6, 0x33)}, TLDane{0x100, 0x2222, 6, Bytes(6, 0x44)}};
    SendRecord(0);
    const Bytes firstAck = Awaited();
    SendRecord(1);
    ReadWire(22);
    ASSERT_EQ(Data.AwaitedSends().size(), 1u);
    Run.SetStates.clear();
    Run.State = stSendRecord;
    Feed(reply(firstAck));
    EXPECT_TRUE(Run.SetStates.empty());
    Data.ResetReceiver();

    Data.ForgetAwaited();
    EXPECT_TRUE(Data.AwaitedSends().empty());
    EXPECT_EQ(Data.Awaited().Len, 0);
}

TEST_F(ProtocolPty, NothingAwaitedMatchesNothing) {
    Run.State = stErase1;
    const Bytes reply{0xEE, 0xEE, 0x00, 0x00, 0x00, 0x00, 0x00};
    Feed(reply);
    EXPECT_TRUE(Run.SetStates.empty());
    EXPECT_EQ(Received(), reply);
}

// A batch that does not fit behind the gathered bytes starts a new buffer: the waiting
// header before it is no longer looked at, though header and batch would form a reply.
TEST_F(ProtocolPty, BatchThatDoesNotFitStartsANewBuffer) {
    Data.Keys = {0x0000};
    Data.EraseMemory(1); // awaits 8E
    ReadWire(6);
    Run.State = stErase1;
    Bytes waiting(1000, 0x00);
    waiting[0] = waiting[1] = 0xEE;
    Feed(waiting);
    EXPECT_EQ(Received().size(), 1000u);
    const Bytes batch(25, 0x8E);
    Feed(batch);
    EXPECT_TRUE(Run.SetStates.empty());
    EXPECT_EQ(Received(), batch);
}

// More than the buffer holds in one event: read and parsed in parts, never beyond the
// buffer; a reply in the last part is recognised.
TEST_F(ProtocolPty, EventLargerThanTheBufferIsTakenInParts) {
    Run.State = stIdentify;
    const Bytes all = Cat({Bytes(1100, 0x33), VersionReply});
    Feed(all);
    ASSERT_EQ(Run.Versions.size(), 1u);
    EXPECT_EQ(Run.Versions[0], VersionReply);
    EXPECT_TRUE(Received().empty());
}

// A port that reports more bytes than it delivers: only the delivered ones count.
TEST_F(ProtocolPty, ShortReadAppendsOnlyTheBytesRead) {
    const Bytes some{0xEE, 0xEE, 0x01, 0x02};
    Feed(some, 10);
    EXPECT_EQ(Received(), some);
}

// The binding made by the module itself: the port's event thread delivers the bytes
// (with no application running, the hand-over runs the handler on that thread).
TEST(ProtocolEvents, ReceiveEventReachesTheHandler) {
    testsupport::PtyPair pty;
    ASSERT_TRUE(pty.Open());
    FakeRun run;
    run.State = stIdentify;
    KeyedDataMod data{run};
    data.Comm.SetDeviceName(pty.SlavePath);
    ASSERT_TRUE(data.Comm.Open()) << data.Comm.LastError();
    ASSERT_TRUE(pty.WriteMaster(VersionReply));
    const auto end = std::chrono::steady_clock::now() + 3s;
    while (run.Calls() == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(5ms);
    data.Comm.Close();
    std::lock_guard l(run.Lock);
    ASSERT_EQ(run.Versions.size(), 1u);
    EXPECT_EQ(run.Versions[0], VersionReply);
}

} // namespace
