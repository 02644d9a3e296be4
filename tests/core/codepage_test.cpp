// The conversion of the image's texts between code page 1250 and UTF-8: the Polish
// letters both ways, the undefined bytes, and the characters the code page cannot hold.
#include "codepage.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::Cp1250ToUtf8;
using platform::Utf8ToCp1250;

// Code page 1250 bytes and the characters they stand for, as Windows defines them.
const struct {
    const char *Cp1250;
    const char *Utf8;
} Pairs[] = {
    {"215 PL", "215 PL"},
    {"\xB3\xB5", "łµ"},
    {"\xB9\xE6\xEA\xB3\xF1\xF3\x9C\x9F\xBF", "ąćęłńóśźż"},
    {"\xA5\xC6\xCA\xA3\xD1\xD3\x8C\x8F\xAF", "ĄĆĘŁŃÓŚŹŻ"},
    {"\x80", "€"},
    {"\xE4\xF6\xFC\xDF", "äöüß"},
    {"\xA0", "\u00A0"}, // no-break space
    {"", ""},
};

TEST(CodePage1250, PolishLettersBothWays) {
    for (const auto &p : Pairs) {
        SCOPED_TRACE(p.Utf8);
        EXPECT_EQ(Cp1250ToUtf8(p.Cp1250), p.Utf8);
        std::string refused = "untouched";
        EXPECT_EQ(Utf8ToCp1250(p.Utf8, &refused), std::optional<std::string>(p.Cp1250));
        EXPECT_EQ(refused, "untouched");
    }
}

TEST(CodePage1250, EveryDefinedByteComesBackAsItself) {
    int undefined = 0;
    for (int b = 1; b < 256; ++b) {
        const std::string byte(1, static_cast<char>(b));
        const std::string shown = Cp1250ToUtf8(byte);
        if (shown == "\uFFFD") {
            ++undefined;
            continue;
        }
        EXPECT_EQ(Utf8ToCp1250(shown), std::optional<std::string>(byte)) << "byte " << b;
    }
    EXPECT_EQ(undefined, 5); // 81 83 88 90 98
}

TEST(CodePage1250, UndefinedBytesShowAsReplacementsInPlace) {
    EXPECT_EQ(Cp1250ToUtf8("a\x81"
                           "b\x98"),
              "a\uFFFD"
              "b\uFFFD");
    EXPECT_EQ(Cp1250ToUtf8("\x83\x88\x90\xB3"), "\uFFFD\uFFFD\uFFFDł");
}

TEST(CodePage1250, CharactersOutsideTheCodePageAreRefusedByName) {
    const struct {
        const char *Utf8;
        const char *Refused;
    } cases[] = {
        {"ñ", "ñ"},
        {"2.15 ø", "ø"},
        {"ł中µ", "中"},
        {"a😀", "😀"},
        {"x\xC3", "\xC3"}, // a lead byte cut off at the end
        {"\xC3(", "\xC3"}, // a lead byte without its continuation
        {"\xB3", "\xB3"},  // a code page byte is no UTF-8
        {"ab\xFF", "\xFF"},
        {"\xC0\xAF", "\xC0"},     // an overlong form
        {"\xED\xA0\x80", "\xED"}, // a surrogate
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Utf8);
        std::string refused;
        EXPECT_EQ(Utf8ToCp1250(c.Utf8, &refused), std::nullopt);
        EXPECT_EQ(refused, c.Refused);
        EXPECT_EQ(Utf8ToCp1250(c.Utf8), std::nullopt) << "also without asking which";
    }
}

TEST(CodePage1250, LongTextsPassWhole) {
    std::string utf8, cp;
    for (int i = 0; i < 1000; ++i) {
        utf8 += "żółw ";
        cp += "\xBF\xF3\xB3w ";
    }
    EXPECT_EQ(Utf8ToCp1250(utf8), std::optional<std::string>(cp));
    EXPECT_EQ(Cp1250ToUtf8(cp), utf8);
}

} // namespace
