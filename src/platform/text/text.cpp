// The UTF-8 check and the plain text of strings from devices and the system (text.h),
// shared by every backend: the code page conversion, the port list and its descriptions.
#include "text.h"

namespace platform {

namespace {

constexpr const char *Replacement = "\xEF\xBF\xBD"; // U+FFFD
constexpr unsigned char Esc = 0x1B;
constexpr unsigned char Bel = 0x07;
constexpr unsigned char StringTerminator = 0x9C; // C1 ST; ESC '\' in 7 bits

// The code point of the well-formed character of Length bytes at the start of Text.
char32_t Decode(std::string_view Text, size_t Length) {
    const auto byte = [&Text](size_t I) { return static_cast<unsigned char>(Text[I]); };
    if (Length == 1)
        return byte(0);
    char32_t code = byte(0) & (0x7F >> Length);
    for (size_t i = 1; i < Length; ++i)
        code = (code << 6) | (byte(i) & 0x3F);
    return code;
}

// One character of the text: its code point and its bytes. A byte that begins no
// well-formed character is one "character" of its own; Raw says so.
struct Character {
    char32_t Code = 0;
    size_t Length = 0;
    bool Raw = false;
};

Character At(std::string_view Text, size_t Pos) {
    const std::string_view rest = Text.substr(Pos);
    const size_t length = Utf8CharacterLength(rest);
    const auto lead = static_cast<unsigned char>(rest[0]);
    if (length == 1 && lead >= 0x80)
        return Character{lead, 1, true};
    return Character{Decode(rest, length), length, false};
}

// A C1 control, as UTF-8 (U+0080-U+009F) or as the raw byte of an 8-bit terminal: either
// way some terminals take it for ESC followed by Code - 0x40.
bool IsC1(char32_t Code) {
    return Code >= 0x80 && Code <= 0x9F;
}

bool IsControl(char32_t Code) {
    return Code < 0x20 || Code == 0x7F || IsC1(Code);
}

// Characters that reorder or break the text around them: a device's name could turn the
// rest of a line around or start a new one.
bool IsLayoutControl(char32_t Code) {
    return (Code >= 0x202A && Code <= 0x202E) || (Code >= 0x2066 && Code <= 0x2069) ||
           Code == 0x2028 || Code == 0x2029;
}

bool InRange(std::string_view Text, size_t Pos, unsigned char Low, unsigned char High) {
    if (Pos >= Text.size())
        return false;
    const auto byte = static_cast<unsigned char>(Text[Pos]);
    return byte >= Low && byte <= High;
}

// The end of a control string (OSC, DCS, SOS, PM, APC) whose text starts at Pos: behind
// its BEL or string terminator (ESC '\' or C1 ST), before an ESC that starts something
// else, or the end of Text.
size_t StringEnd(std::string_view Text, size_t Pos) {
    while (Pos < Text.size()) {
        const Character c = At(Text, Pos);
        if (c.Code == Bel || c.Code == StringTerminator)
            return Pos + c.Length;
        if (c.Code == Esc)
            return Text.substr(Pos + 1, 1) == "\\" ? Pos + 2 : Pos;
        Pos += c.Length;
    }
    return Pos;
}

// The end of a sequence whose introducer (the byte after ESC, or a C1 control less 0x40)
// is Kind, its first byte after the introducer at Pos.
size_t SequenceEnd(std::string_view Text, size_t Pos, char32_t Kind) {
    switch (Kind) {
    case '[': // CSI: parameter bytes, intermediate bytes, one final byte
        while (InRange(Text, Pos, 0x30, 0x3F))
            ++Pos;
        while (InRange(Text, Pos, 0x20, 0x2F))
            ++Pos;
        return InRange(Text, Pos, 0x40, 0x7E) ? Pos + 1 : Pos;
    case ']': // OSC, e.g. a window title
    case 'P': // DCS
    case 'X': // SOS
    case '^': // PM
    case '_': // APC
        return StringEnd(Text, Pos);
    default: // a single function (NEL, IND, ...)
        return Pos;
    }
}

// The end of the escape sequence whose ESC is at Pos.
size_t EscapeEnd(std::string_view Text, size_t Pos) {
    const size_t next = Pos + 1;
    if (InRange(Text, next, 0x40, 0x5F)) // the 7-bit form of a C1 control
        return SequenceEnd(Text, next + 1, static_cast<unsigned char>(Text[next]));
    if (InRange(Text, next, 0x20, 0x2F)) { // intermediate bytes, then a final byte
        size_t end = next;
        while (InRange(Text, end, 0x20, 0x2F))
            ++end;
        return InRange(Text, end, 0x30, 0x7E) ? end + 1 : end;
    }
    if (InRange(Text, next, 0x30, 0x3F) || InRange(Text, next, 0x60, 0x7E))
        return next + 1; // a private or standard single function (ESC 7, ESC c)
    return next;         // a lone ESC
}

} // namespace

std::string_view FirstCharacters(std::string_view Text, size_t Count) {
    size_t end = 0;
    for (size_t n = 0; n < Count && end < Text.size(); ++n)
        end += Utf8CharacterLength(Text.substr(end));
    return Text.substr(0, end);
}

size_t Utf8CharacterLength(std::string_view Text) {
    const auto byte = [&Text](size_t I) { return static_cast<unsigned char>(Text[I]); };
    const unsigned char lead = byte(0);
    size_t length = 1;
    unsigned char secondLow = 0x80, secondHigh = 0xBF; // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            secondLow = 0xA0; // shorter forms are overlong
        else if (lead == 0xED)
            secondHigh = 0x9F; // D800 to DFFF are surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            secondLow = 0x90;
        else if (lead == 0xF4)
            secondHigh = 0x8F; // nothing beyond 10FFFF
    }
    if (length == 1 || length > Text.size() || byte(1) < secondLow || byte(1) > secondHigh)
        return 1;
    for (size_t i = 2; i < length; ++i)
        if ((byte(i) & 0xC0) != 0x80)
            return 1;
    return length;
}

std::string PlainText(std::string_view Text) {
    std::string out;
    out.reserve(Text.size());
    size_t pos = 0;
    while (pos < Text.size()) {
        const Character c = At(Text, pos);
        if (c.Code == Esc) {
            pos = EscapeEnd(Text, pos);
            out += Replacement;
        } else if (IsC1(c.Code)) {
            pos = SequenceEnd(Text, pos + c.Length, c.Code - 0x40);
            out += Replacement;
        } else if (c.Raw || IsControl(c.Code) || IsLayoutControl(c.Code)) {
            pos += c.Length;
            out += Replacement;
        } else {
            out.append(Text.substr(pos, c.Length));
            pos += c.Length;
        }
    }
    return out;
}

} // namespace platform
