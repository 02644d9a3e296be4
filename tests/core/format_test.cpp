// Format, the one printf-style helper: the values the engine's and the tools' patterns use,
// a text longer than any fixed buffer, and the empty result.
#include "format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(Format, GivesWhatPrintfPrints) {
    EXPECT_EQ(Format("%d.%d%d", 2, 1, 5), "2.15");
    EXPECT_EQ(Format("%0*X", 4, 0xBEEFu), "BEEF");
    EXPECT_EQ(Format("  %5zu  %04X", size_t{12}, 0x2A0u), "     12  02A0");
    EXPECT_EQ(Format("%llu bajty, %.1f s, %.0f%%", 1234567890123ull, 2.5, 99.6),
              "1234567890123 bajty, 2.5 s, 100%");
    EXPECT_EQ(Format("rekord %d z %u", -1, 4000000000u), "rekord -1 z 4000000000");
}

TEST(Format, TextOfAnyLength) {
    const std::string longText(5000, 'x');
    const std::string text = Format("<%s|%s>", longText.c_str(), "end");
    EXPECT_EQ(text.size(), 5000u + 6);
    EXPECT_EQ(text.substr(text.size() - 5), "|end>");
    EXPECT_EQ(text.find('\0'), std::string::npos) << "no terminating zero inside the text";
}

TEST(Format, EmptyPatternGivesEmptyText) {
    EXPECT_EQ(Format("%s", ""), "");
}

} // namespace
