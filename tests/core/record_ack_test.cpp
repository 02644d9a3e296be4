// The rule for consecutive records' acknowledgements (wire::RecordAckCollides): a search
// over all 65536 keys for keys that share an acknowledgement finds the documented pair, and
// the rule agrees, for every later key, with the device's answer laid out by hand.
#include "protocol.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

// 4F 01 enciphered at Key, laid out here from its definition.
std::array<uint8_t, 2> AckByHand(uint16_t Key) {
    std::array<uint8_t, 2> ack{0x4F, 0x01};
    EncipherInPlace(ack, Key);
    return ack;
}

// The device's answer to a record under Key, and the EE of the answer after it.
std::vector<uint8_t> LateAnswerByHand(uint16_t Key) {
    const auto ack = AckByHand(Key);
    return {0xEE,   0xEE,   0x00, static_cast<uint8_t>(Key >> 8), static_cast<uint8_t>(Key & 0xFF),
            ack[0], ack[1], 0xEE};
}

bool HoldsPair(const std::vector<uint8_t> &Bytes, std::array<uint8_t, 2> Pair) {
    for (size_t i = 0; i + 1 < Bytes.size(); ++i)
        if (Bytes[i] == Pair[0] && Bytes[i + 1] == Pair[1])
            return true;
    return false;
}

TEST(RecordAck, SearchOverTheKeysFindsTheTwinKeys) {
    std::map<std::array<uint8_t, 2>, std::vector<uint16_t>> keysByAck;
    for (uint32_t k = 0; k <= 0xFFFF; ++k) {
        const auto key = static_cast<uint16_t>(k);
        const wire::TAwaitedReply awaited = wire::BuildRecord(key, {}).Awaited;
        ASSERT_EQ(awaited.Len, 2);
        ASSERT_EQ((std::array{awaited.Bytes[0], awaited.Bytes[1]}), AckByHand(key)) << key;
        keysByAck[AckByHand(key)].push_back(key);
    }
    // The documented pair: key 1200 and key 1280 are both acknowledged with 99 90.
    const auto [a, b] = wire::RecordAckTwinKeys;
    EXPECT_EQ(keysByAck.at(AckByHand(a)), (std::vector<uint16_t>{a, b}));
    EXPECT_EQ(AckByHand(a), (std::array<uint8_t, 2>{0x99, 0x90}));
    EXPECT_TRUE(wire::RecordAckCollides(a, b));
    EXPECT_TRUE(wire::RecordAckCollides(b, a));

    // What the rule's comment says of all keys: 256 keys have an acknowledgement of their
    // own, every other key shares it with exactly one key, whose low byte differs by 80.
    size_t alone = 0, pairs = 0;
    for (const auto &[ack, keys] : keysByAck) {
        ASSERT_LE(keys.size(), 2u);
        if (keys.size() == 1) {
            ++alone;
            continue;
        }
        ++pairs;
        EXPECT_EQ(keys[0] ^ keys[1], 0x0080) << keys[0] << " " << keys[1];
        EXPECT_TRUE(wire::RecordAckCollides(keys[0], keys[1]));
        EXPECT_TRUE(wire::RecordAckCollides(keys[1], keys[0]));
    }
    EXPECT_EQ(alone, 256u);
    EXPECT_EQ(pairs, (0x10000u - 256) / 2);
}

// Beyond equal acknowledgements: the awaited bytes found in the late answer's header, or
// across its end into the next answer's EE, pass for an acknowledgement just as well.
TEST(RecordAck, RuleAgreesWithTheLateAnswerByHand) {
    for (const uint16_t earlier : {0x0000, 0x1234, 0xBEEF, 0xFFFE}) {
        SCOPED_TRACE(earlier);
        const std::vector<uint8_t> late = LateAnswerByHand(earlier);
        size_t equal = 0, elsewhere = 0;
        for (uint32_t k = 0; k <= 0xFFFF; ++k) {
            const auto later = static_cast<uint16_t>(k);
            const bool collides = HoldsPair(late, AckByHand(later));
            ASSERT_EQ(wire::RecordAckCollides(earlier, later), collides) << later;
            if (collides)
                ++(AckByHand(later) == AckByHand(earlier) ? equal : elsewhere);
        }
        EXPECT_GE(equal, 1u) << "the key itself";
        EXPECT_GE(equal + elsewhere, 2u);
    }
    // Key BEEF answers EE EE 00 BE EF ED 17: a key acknowledged with BE EF, its own key
    // bytes (the key's high byte is then AB - BE = ED), collides with it although the two
    // acknowledgements differ.
    const std::vector<uint8_t> late = LateAnswerByHand(0xBEEF);
    EXPECT_EQ(late, (std::vector<uint8_t>{0xEE, 0xEE, 0x00, 0xBE, 0xEF, 0xED, 0x17, 0xEE}));
    uint16_t headerTwin = 0;
    for (uint32_t k = 0xED00; k <= 0xEDFF && headerTwin == 0; ++k)
        if (AckByHand(static_cast<uint16_t>(k)) == std::array<uint8_t, 2>{0xBE, 0xEF})
            headerTwin = static_cast<uint16_t>(k);
    ASSERT_NE(headerTwin, 0);
    EXPECT_TRUE(wire::RecordAckCollides(0xBEEF, headerTwin));
    EXPECT_FALSE(wire::RecordAckCollides(headerTwin, 0xBEEF)) << "the rule has a direction";

    // Key 003C answers EE EE 00 00 3C AB 2C; key 7F1C is acknowledged with 2C EE, found
    // where that answer ends and the next one begins.
    EXPECT_EQ(LateAnswerByHand(0x003C),
              (std::vector<uint8_t>{0xEE, 0xEE, 0x00, 0x00, 0x3C, 0xAB, 0x2C, 0xEE}));
    EXPECT_EQ(AckByHand(0x7F1C), (std::array<uint8_t, 2>{0x2C, 0xEE}));
    EXPECT_TRUE(wire::RecordAckCollides(0x003C, 0x7F1C));
}

TEST(RecordAck, AnswerIsTheAcknowledgementBehindTheKey) {
    // Key 1234: E1 = 4F+5C-12 = 99; K = 1234+99 = 12CD, rotl 259A, not DA65, swap 65DA;
    // E2 = 01+5C-65 = F8.
    EXPECT_EQ(wire::BuildRecordAnswer(0x1234), (std::array<uint8_t, wire::RecordAnswerSize>{
                                                   0xEE, 0xEE, 0x00, 0x12, 0x34, 0x99, 0xF8}));
}

} // namespace
