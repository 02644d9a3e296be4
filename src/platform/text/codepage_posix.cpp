// iconv backend of the code page conversion (glibc's converter "CP1250"). A converter
// is opened for each call: the texts are a few bytes, converted at start-up and in the
// image builder, and an iconv descriptor must not be shared between threads.
#include "codepage.h"
#include "text.h"

#include <cerrno>
#include <cstring>
#include <iconv.h>

namespace platform {

namespace {

constexpr const char *CodePage = "CP1250";
constexpr const char *Utf8Name = "UTF-8";
constexpr const char *Replacement = "\xEF\xBF\xBD"; // U+FFFD

class TConverter {
public:
    TConverter(const char *To, const char *From) : Handle(::iconv_open(To, From)) {
        if (Handle == reinterpret_cast<iconv_t>(-1))
            throw CodePageUnavailable(std::string("no converter from ") + From + " to " + To +
                                      ": " + std::strerror(errno));
    }
    ~TConverter() { ::iconv_close(Handle); }
    TConverter(const TConverter &) = delete;
    TConverter &operator=(const TConverter &) = delete;

    // Converts from In onwards, appending to Out, until the input ends (true) or a
    // character cannot be converted (false, In at that character).
    bool Run(std::string_view &In, std::string &Out) {
        char buffer[256];
        while (!In.empty()) {
            char *from = const_cast<char *>(In.data());
            size_t fromLeft = In.size();
            char *to = buffer;
            size_t toLeft = sizeof buffer;
            const size_t result = ::iconv(Handle, &from, &fromLeft, &to, &toLeft);
            const int error = errno;
            Out.append(buffer, static_cast<size_t>(to - buffer));
            In.remove_prefix(In.size() - fromLeft);
            if (result != static_cast<size_t>(-1))
                continue;
            if (error == E2BIG)
                continue; // the buffer was full: go on with the rest
            return false; // EILSEQ or EINVAL: no such character, or a cut-off sequence
        }
        return true;
    }

private:
    iconv_t Handle;
};

} // namespace

std::string Cp1250ToUtf8(std::string_view Cp1250) {
    TConverter converter(Utf8Name, CodePage);
    std::string out;
    out.reserve(Cp1250.size());
    while (!converter.Run(Cp1250, out)) {
        out += Replacement;
        Cp1250.remove_prefix(1); // a single-byte code page: one byte, one character
    }
    return out;
}

std::optional<std::string> Utf8ToCp1250(std::string_view Utf8, std::string *Refused) {
    TConverter converter(CodePage, Utf8Name);
    std::string out;
    if (converter.Run(Utf8, out))
        return out;
    if (Refused != nullptr)
        *Refused = std::string(Utf8.substr(0, Utf8CharacterLength(Utf8)));
    return std::nullopt;
}

} // namespace platform
