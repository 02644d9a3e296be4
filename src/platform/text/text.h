// Text helpers every backend shares: the UTF-8 well-formedness check (the code page
// conversion uses it) and plain text made of strings that devices and the system supply
// (USB descriptor strings, registry values), so that no terminal or widget acts on them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// The length of the well-formed UTF-8 character at the start of Text, or 1 when the byte
// there begins none (a stray, cut-off, overlong or surrogate sequence). Text is not empty.
size_t Utf8CharacterLength(std::string_view Text);

// The first Count characters of Text, never cutting one in two: a well-formed UTF-8
// character counts one, and so does each byte that begins none (a path in another
// encoding is cut by its bytes).
std::string_view FirstCharacters(std::string_view Text, size_t Count);

// Text as plain text, one U+FFFD in place of each of:
// - a whole escape sequence: ESC or a C1 introducer (U+0080-U+009F, or its raw byte) with
//   what belongs to it (CSI parameters and final byte; OSC, DCS, SOS, PM and APC strings
//   up to their BEL or string terminator, or to the end of Text when none comes);
// - any other control character: C0 (CR, LF and tab included), DEL, C1;
// - a character that reorders or breaks the text around it (the bidirectional
//   embeddings, overrides and isolates, the line and paragraph separators);
// - a byte that begins no well-formed UTF-8 character.
// Everything else (Polish letters, any printable character) is kept as it is.
std::string PlainText(std::string_view Text);

} // namespace platform
