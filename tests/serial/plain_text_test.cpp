// Plain text of strings that devices and the system supply (platform::PlainText): escape
// sequences, control characters and broken UTF-8 replaced, every printable character kept.
#include "text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The mark is itself well-formed UTF-8, three bytes for one printable character, so text that
// already holds marks can go through PlainText again unchanged.
const std::string Mark = "\xEF\xBF\xBD"; // U+FFFD

// Builds the expected output where one mark stands for each byte or control, not for a whole
// sequence: the surrogate bytes ED A0 80 need Marks(3). A count of zero gives an empty string.
std::string Marks(int Count) {
    std::string text;
    for (int i = 0; i < Count; ++i)
        text += Mark;
    return text;
}

} // namespace

// A whole escape sequence collapses into one mark, while stray bytes and single controls get one
// each. An OSC without its end takes the rest of the text with it, but a new ESC stops it:
// "\x1b]0;t\x1b[2Jz" gives a mark for the title, a mark for the clear-screen sequence, then "z".
TEST(PlainText, ReplacesSequencesAndControlsKeepsText) {
    // Some literals are split in two because a hex escape takes every hex digit that follows:
    // "\x9b2JB" in one piece would read 9b2 as a single value.
    const struct {
        const char *Name;
        // A std::string, not a char pointer, so that an input can hold a NUL; that case joins the
        // NUL in as a one-character string, since a plain literal would end there.
        std::string In;
        std::string Out;
    } cases[] = {
        {"plain ASCII", "FT232R USB UART", "FT232R USB UART"},
        {"Polish letters", "Zażółć gęślą jaźń ŁÓDŹ", "Zażółć gęślą jaźń ŁÓDŹ"},
        {"other scripts and symbols", "Привет 日本 € ✓ 😀", "Привет 日本 € ✓ 😀"},
        {"empty", "", ""},
        {"clear screen, whole", "A\x1b[2JB", "A" + Mark + "B"},
        {"CSI with parameters and intermediates", "\x1b[1;31mred\x1b[0m", Mark + "red" + Mark},
        {"CSI private parameters", "\x1b[?1049hX", Mark + "X"},
        {"CSI cut short at the end", "X\x1b[12", "X" + Mark},
        {"OSC title ended by BEL",
         "\x1b]0;owned\x07"
         "FTDI",
         Mark + "FTDI"},
        {"OSC title ended by ESC \\", "\x1b]2;owned\x1b\\FTDI", Mark + "FTDI"},
        {"OSC hyperlink", "\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\", Mark + "link" + Mark},
        {"OSC never ended", "FTDI\x1b]0;rest of it", "FTDI" + Mark},
        {"OSC ended by a new sequence", "\x1b]0;t\x1b[2Jz", Mark + Mark + "z"},
        {"DCS ended by C1 ST as UTF-8", "\x1bPq#0\xc2\x9cok", Mark + "ok"},
        {"charset designation", "\x1b(0x\x1b(B", Mark + "x" + Mark},
        {"reset and cursor save",
         "\x1b"
         "c\x1b"
         "7ok",
         Mark + Mark + "ok"},
        {"lone ESC at the end", "ok\x1b", "ok" + Mark},
        {"ESC before a letter of another script", "\x1bż", Mark + "ż"},
        {"BEL", "ding\x07", "ding" + Mark},
        {"CR and LF", "line1\r\nline2", "line1" + Marks(2) + "line2"},
        {"tab, NUL, DEL", "a\tb" + std::string(1, '\0') + "c\x7f",
         "a" + Mark + "b" + Mark + "c" + Mark},
        {"C1 CSI as UTF-8, whole",
         "A\xc2\x9b"
         "2JB",
         "A" + Mark + "B"},
        {"C1 CSI as a raw byte, whole",
         "A\x9b"
         "2JB",
         "A" + Mark + "B"},
        {"C1 OSC as UTF-8 up to BEL",
         "\xc2\x9d"
         "0;t\x07ok",
         Mark + "ok"},
        {"other C1 controls",
         "a\xc2\x85"
         "b\xc2\x80",
         "a" + Mark + "b" + Mark},
        {"invalid UTF-8 bytes",
         "a\xff\xfe"
         "b",
         "a" + Marks(2) + "b"},
        {"cut-off character", "x\xc5", "x" + Mark},
        {"overlong form", "\xc0\xaf", Marks(2)},
        {"surrogate", "\xed\xa0\x80", Marks(3)},
        {"code page 1250 bytes", "\xb3\xf3\xbf", Marks(3)},
        {"right-to-left override", "abc\xe2\x80\xaegpj.exe", "abc" + Mark + "gpj.exe"},
        {"line separator",
         "a\xe2\x80\xa8"
         "b",
         "a" + Mark + "b"},
    };
    for (const auto &c : cases) {
        const std::string out = platform::PlainText(c.In);
        EXPECT_EQ(out, c.Out) << c.Name;
        // A second pass must change nothing, so text cleaned twice on its way to the screen does
        // not gather extra marks.
        EXPECT_EQ(platform::PlainText(out), out) << c.Name << ": plain text stays as it is";
    }
}

// Only the character at the start is measured: "\xc5\x82rest" gives 2. Overlong, surrogate,
// out-of-range and cut-off forms give 1, so a caller stepping by the result moves past one bad
// byte at a time.
TEST(Utf8, CharacterLengthTellsWellFormedCharacters) {
    const struct {
        std::string Text;
        size_t Length;
    } cases[] = {
        {"a", 1},
        {"ł", 2},
        {"€", 3},
        {"😀", 4},
        {"\x80", 1},
        {"\xc1\x81", 1},
        {"\xe0\x80\x80", 1},
        {"\xed\xa0\x80", 1},
        {"\xf4\x90\x80\x80", 1},
        {"\xc5", 1},
        {"\xe2\x82", 1},
        {"\xc5\x82rest", 2},
    };
    for (const auto &c : cases)
        EXPECT_EQ(platform::Utf8CharacterLength(c.Text), c.Length) << c.Text;
}

// A text of fixed capacity keeps its first characters whole: a Polish letter (two bytes),
// a sign of three or four bytes is never cut in two, and a byte that begins no character
// counts as one of its own.
TEST(FirstCharacters, CountsCharactersNotBytes) {
    const struct {
        const char *Name;
        std::string In;
        // Counted in characters: 3 of "źdźbło" keeps five bytes, 2 + 1 + 2. In "a\xB3\xC5z" the
        // two broken bytes use up a place each, so "z" is dropped.
        size_t Count;
        std::string Out;
    } cases[] = {
        {"ASCII", "image.bin", 5, "image"},
        {"Polish letters", "źdźbło", 3, "źdź"},
        {"three and four bytes", "€😀x", 2, "€😀"},
        {"a stray byte and a cut-off one", "a\xB3\xC5z", 3, "a\xB3\xC5"},
        {"shorter than the capacity", "łódź", 255, "łódź"},
        {"none", "łódź", 0, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(platform::FirstCharacters(c.In, c.Count), c.Out) << c.Name;
}
