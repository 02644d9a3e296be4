// The running-key byte cipher: a vector worked out by hand, KeyStep, round trips, key
// continuation and the edges of Scramble.
#include "firmware.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

// Worked by hand from the algorithm, CipherAddend 5C, key 1234, plain 00 41 FF:
//  byte 1: H=12, E = 00+5C-12 = 4A.  K = 1234+4A = 127E; rotl -> 24FC; not -> DB03;
//          swap -> 03DB.
//  byte 2: H=03, E = 41+5C-03 = 9A.  K = 03DB+9A = 0475; rotl -> 08EA; not -> F715;
//          swap -> 15F7.
//  byte 3: H=15, E = FF+5C-15 = 146 -> 46.  K = 15F7+46 = 163D; rotl -> 2C7A;
//          not -> D385; swap -> 85D3.
constexpr uint16_t HandKey = 0x1234;
const Bytes HandPlain{0x00, 0x41, 0xFF};
const Bytes HandCipher{0x4A, 0x9A, 0x46};
constexpr uint16_t HandKeyAfter = 0x85D3;

TEST(Cipher, HandWorkedVectorBothDirections) {
    Bytes data = HandPlain;
    EXPECT_EQ(EncipherInPlace(data, HandKey), HandKeyAfter);
    EXPECT_EQ(data, HandCipher);

    EXPECT_EQ(Unscramble(HandCipher, HandKey), HandPlain);
    Bytes back = HandCipher;
    EXPECT_EQ(DecipherInPlace(back, HandKey), HandKeyAfter);
    EXPECT_EQ(back, HandPlain);

    TFrameBuffer buffer{};
    std::copy(HandPlain.begin(), HandPlain.end(), buffer.begin());
    TFrameBuffer out{};
    int32_t count = -7;
    EXPECT_EQ(Scramble(buffer, 0, 2, HandKey, out, count), HandKeyAfter);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 3), HandCipher);
}

TEST(Cipher, KeyStepByHand) {
    struct Case {
        uint16_t K;
        uint8_t E;
        uint16_t Next;
        const char *Why;
    };
    const Case cases[] = {
        {0x1234, 0x4A, 0x03DB, "first step of the hand vector"},
        // 8001: rotl carries bit 15 into bit 0 -> 0003; not -> FFFC; swap -> FCFF.
        {0x8001, 0x00, 0xFCFF, "bit 15 set goes round into bit 0"},
        // FF80+90 = 10010 -> 0010; rotl -> 0020; not -> FFDF; swap -> DFFF.
        {0xFF80, 0x90, 0xDFFF, "the sum wraps modulo 65536"},
        // FFFF+01 = 0000; rotl 0000; not FFFF; swap FFFF.
        {0xFFFF, 0x01, 0xFFFF, "wrap to zero"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(KeyStep(c.K, c.E), c.Next) << c.Why;
}

Bytes Pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(seed + i * 37 + (i >> 3));
    return b;
}

TEST(Cipher, ScrambleThenUnscrambleRoundTripsAndKeysAgree) {
    for (uint16_t key : {0x0000, 0x0001, 0x7FFF, 0x8000, 0xA55A, 0xFFFF}) {
        const Bytes plain = Pattern(FrameBufferSize, static_cast<uint8_t>(key));
        TFrameBuffer buffer{};
        std::copy(plain.begin(), plain.end(), buffer.begin());
        int32_t count = 0;
        const uint16_t newKey = Scramble(buffer, 0, FrameBufferSize - 1, key, buffer, count);
        EXPECT_EQ(count, FrameBufferSize);
        const Bytes cipher(buffer.begin(), buffer.end());
        EXPECT_NE(cipher, plain);
        EXPECT_EQ(Unscramble(cipher, key), plain) << "key " << key;
        Bytes back = cipher;
        EXPECT_EQ(DecipherInPlace(back, key), newKey) << "decipherer reaches the same key";
    }
    EXPECT_TRUE(Unscramble(Bytes{}, 0x1234).empty());
}

TEST(Cipher, SamePlainByteEnciphersDifferentlyAlongTheStream) {
    Bytes zeros(16, 0x00);
    EncipherInPlace(zeros, HandKey);
    // By hand: first 00 -> 4A at key 1234, second 00 -> 00+5C-03 = 59 at key 03DB.
    EXPECT_EQ(zeros[0], 0x4A);
    EXPECT_EQ(zeros[1], 0x59);
}

TEST(Cipher, TwoCallsContinuingTheKeyEqualOneCall) {
    const Bytes plain = Pattern(40, 3);
    TFrameBuffer whole{};
    std::copy(plain.begin(), plain.end(), whole.begin());
    TFrameBuffer split = whole;
    int32_t count = 0;
    const uint16_t keyWhole = Scramble(whole, 0, 39, 0xBEEF, whole, count);
    const uint16_t mid = Scramble(split, 0, 16, 0xBEEF, split, count);
    EXPECT_EQ(count, 17);
    const uint16_t keySplit = Scramble(split, 17, 39, mid, split, count);
    EXPECT_EQ(count, 40);
    EXPECT_EQ(keySplit, keyWhole);
    EXPECT_EQ(split, whole);
}

TEST(Cipher, ScrambleStartAboveLastCopiesAndKeepsKey) {
    TFrameBuffer buffer{};
    std::iota(buffer.begin(), buffer.end(), uint8_t{1});
    TFrameBuffer out;
    out.fill(0xCC);
    int32_t count = 0;
    EXPECT_EQ(Scramble(buffer, 9, 5, 0x4321, out, count), 0x4321);
    EXPECT_EQ(count, 6);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 6, buffer.begin()));
    EXPECT_EQ(out[6], 0xCC) << "nothing beyond Last is written";
}

TEST(Cipher, ScrambleNegativeLastWritesNothing) {
    TFrameBuffer buffer{};
    buffer.fill(0x11);
    TFrameBuffer out;
    out.fill(0xCC);
    int32_t count = 99;
    EXPECT_EQ(Scramble(buffer, 0, -1, 0x4321, out, count), 0x4321);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(out[0], 0xCC);
}

TEST(Cipher, ScrambleFromStartLeavesEarlierBytesAndKeyAlone) {
    const Bytes plain = Pattern(30, 9);
    TFrameBuffer buffer{};
    std::copy(plain.begin(), plain.end(), buffer.begin());
    int32_t count = 0;
    constexpr int start = 5, last = 29;
    const uint16_t newKey = Scramble(buffer, start, last, 0x0F0F, buffer, count);
    EXPECT_EQ(count, last + 1);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + start, plain.begin()));
    const Bytes tail(buffer.begin() + start, buffer.begin() + last + 1);
    EXPECT_EQ(Unscramble(tail, 0x0F0F), Bytes(plain.begin() + start, plain.end()));
    Bytes again(plain.begin() + start, plain.end());
    EXPECT_EQ(EncipherInPlace(again, 0x0F0F), newKey);
}

TEST(Cipher, HandVectorAtAnOffsetInPlace) {
    TFrameBuffer buffer{};
    buffer[0] = 0xEE;
    std::copy(HandPlain.begin(), HandPlain.end(), buffer.begin() + 1);
    int32_t count = 0;
    EXPECT_EQ(Scramble(buffer, 1, 3, HandKey, buffer, count), HandKeyAfter);
    EXPECT_EQ(buffer[0], 0xEE);
    EXPECT_EQ(Bytes(buffer.begin() + 1, buffer.begin() + 4), HandCipher);
}

} // namespace
