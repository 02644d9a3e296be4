// The hex dump of the log lines: ByteToHex digits and padding, BytesToHex and its cut.
#include "hexdump.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(HexDump, ByteToHexPadsToAnEvenDigitCount) {
    // A number with an odd count of hex digits gets one leading zero: 256 is 100 in hex and reads
    // "0100", and the five digits of 0xFFFFF become six.
    const std::pair<uint32_t, const char *> cases[] = {
        {0, "00"},           {7, "07"},        {15, "0F"},
        {0xAB, "AB"},        {255, "FF"},      {256, "0100"},
        {0xFFFFF, "0FFFFF"}, {0x1234, "1234"}, {0xFFFFFFFFu, "FFFFFFFF"},
    };
    for (const auto &[value, text] : cases)
        EXPECT_EQ(ByteToHex(value), text) << value;
}

TEST(HexDump, BytesToHexTwoDigitsAndABlankPerByte) {
    const uint8_t bytes[] = {0x00, 0xFF, 0x0A};
    EXPECT_EQ(BytesToHex(bytes, 3), "00 FF 0A ");
    EXPECT_EQ(BytesToHex(bytes, 0), "");
    EXPECT_EQ(BytesToHex(nullptr, 0), "");
}

TEST(HexDump, BytesToHexCutsAt32768Bytes) {
    // With 40000 bytes given and 32768 kept, the last 7232 must leave no trace in the text.
    std::vector<uint8_t> data(40000);
    // 7 is odd, so the 256 byte values all occur before the pattern repeats.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7);
    const std::string text = BytesToHex(data.data(), 40000);
    // The loop below reads by offset, so a wrong length has to end the test here.
    ASSERT_EQ(text.size(), 32768u * 3);
    const char *digits = "0123456789ABCDEF";
    for (size_t i = 0; i < 32768; ++i) {
        const char expected[] = {digits[data[i] >> 4], digits[data[i] & 15], ' '};
        ASSERT_EQ(text.compare(i * 3, 3, expected, 3), 0) << "byte " << i;
    }
}

} // namespace
