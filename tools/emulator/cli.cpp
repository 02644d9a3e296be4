// Option parsing of tav100-emulator.
#include "cli.h"

#include "option_values.h"

#include <charconv>
#include <limits>

namespace tavemu {

namespace {

// Converts the whole of Text or nothing. std::from_chars skips no blanks, takes no leading '+' and
// takes a minus sign only for signed or floating types, so " 5", "+5" and, for unsigned T, "-5"
// are refused.
template <typename T> std::optional<T> ParseNumber(std::string_view Text) {
    T value{};
    const char *end = Text.data() + Text.size();
    const auto [ptr, ec] = std::from_chars(Text.data(), end, value);
    // The ptr check refuses trailing characters: for "50ms" the conversion succeeds with 50 but
    // stops at 'm', short of end. A number too large for T arrives here as an error in ec.
    if (Text.empty() || ec != std::errc() || ptr != end)
        return std::nullopt;
    return value;
}

std::optional<double> ParseProbability(std::string_view Text) {
    auto p = ParseNumber<double>(Text);
    // The range test is written as a negated "inside" test because every comparison with NaN is
    // false; "p < 0 || p > 1" would let "nan" through.
    if (!p || !(*p >= 0.0 && *p <= 1.0)) // also refuses NaN
        return std::nullopt;
    return p;
}

} // namespace

// Takes one to three digits, a dot and exactly two digits, which become three separate bytes:
// "2.10" gives {2, 1, 0}. "2.1" and "2.100" are refused for their length.
std::optional<TVersionBytes> ParseVersionText(std::string_view Text) {
    const size_t dot = Text.find('.');
    // The length test also protects the lookups below, since it guarantees that dot + 1 and dot +
    // 2 are valid indexes. For "2.10" dot is 1 and the size must be 4. npos has to be ruled out
    // before dot is used in the sum.
    if (dot == std::string_view::npos || dot == 0 || dot > 3 || Text.size() != dot + 3)
        return std::nullopt;
    const auto major = ParseNumber<unsigned>(Text.substr(0, dot));
    auto digit = [&](size_t i) -> std::optional<uint8_t> {
        const char c = Text[i];
        if (c < '0' || c > '9')
            return std::nullopt;
        return static_cast<uint8_t>(c - '0');
    };
    const auto minor = digit(dot + 1), patch = digit(dot + 2);
    // The major part may have three digits, so up to 999 can get here; without the limit the cast
    // to uint8_t would turn 256 into 0.
    if (!major || *major > 255 || !minor || !patch)
        return std::nullopt;
    return TVersionBytes{static_cast<uint8_t>(*major), *minor, *patch};
}

// Walks Args once from left to right and fills a default-built TCommandLine, so an option that is
// not given keeps its default. The first problem ends the parse with nullopt and its message in
// Error; on success Error is left as it was. Element 0 is parsed like the others, so Args must not
// contain the program name.
std::optional<TCommandLine> ParseCommandLine(std::span<const std::string> Args,
                                             std::string &Error) {
    TCommandLine cl;
    TEmulatorOptions &o = cl.Options;
    // Lives outside the loop because it has to remember the values of earlier options for the
    // clash check.
    cmdline::TGivenValues given;

    for (size_t i = 0; i < Args.size(); ++i) {
        std::string name = Args[i];
        std::optional<std::string> inlineValue;
        // Only names starting with "--" are split, and at the first '=', so "--dump=a=b" yields
        // the value "a=b", while "-h=1" stays whole and ends up as an unknown option.
        if (const size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            // The value must be copied out before name is cut, as both come from the same string.
            inlineValue = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        // The option's value: after '=' or the next argument, and the same as before when
        // the option was given already.
        auto value = [&]() -> std::optional<std::string> {
            std::optional<std::string> v = inlineValue;
            // Moving i on here makes the loop skip the argument used as value, so value() may be
            // called only once per option. An inline value wins even when empty: "--dump=" does
            // not reach for the next argument. The next argument is taken whatever it looks like,
            // so in "--seed -5" it is the number check that refuses "-5".
            if (!v && i + 1 < Args.size())
                v = Args[++i];
            if (!v) {
                Error = "option " + name + " needs a value";
                return std::nullopt;
            }
            if (const auto earlier = given.Clash(name, *v)) {
                Error = cmdline::ClashText(name, *earlier, *v);
                return std::nullopt;
            }
            return v;
        };
        auto bad = [&](const std::string &v, const char *what) {
            Error = "bad value '" + v + "' for " + name + ": " + what;
        };
        // Flags do not go through value(), so repeating one is harmless and a following argument
        // is read as the next option. Only the '=' form can hand a flag a value, and that is
        // refused.
        auto flag = [&](bool &target) -> bool {
            if (inlineValue) {
                Error = "option " + name + " takes no value";
                return false;
            }
            target = true;
            return true;
        };
        // Like the other typed helpers below, writes target only after a successful parse and sets
        // Error whenever it returns false. Whole numbers up to 4294967295 fit; "1.5" and "-1" are
        // refused.
        auto milliseconds = [&](std::chrono::milliseconds &target) -> bool {
            const auto v = value();
            if (!v)
                return false;
            const auto n = ParseNumber<uint32_t>(*v);
            if (!n) {
                bad(*v, "expected milliseconds, a whole number of at least 0");
                return false;
            }
            target = std::chrono::milliseconds(*n);
            return true;
        };
        auto probability = [&](double &target) -> bool {
            const auto v = value();
            if (!v)
                return false;
            const auto p = ParseProbability(*v);
            if (!p) {
                bad(*v, "expected a probability from 0 to 1");
                return false;
            }
            target = *p;
            return true;
        };
        auto count = [&](int &target) -> bool {
            const auto v = value();
            if (!v)
                return false;
            const auto n = ParseNumber<int>(*v);
            // The type is signed, so "-1" parses and has to be refused here.
            if (!n || *n < 0) {
                bad(*v, "expected a whole number of at least 0");
                return false;
            }
            target = *n;
            return true;
        };
        auto version = [&](TVersionBytes &target) -> bool {
            const auto v = value();
            if (!v)
                return false;
            const auto parsed = ParseVersionText(*v);
            if (!parsed) {
                bad(*v, "expected a version like 2.10");
                return false;
            }
            target = *parsed;
            return true;
        };

        // Every branch below must leave Error set when it makes ok false, because the caller gets
        // nothing else to report.
        bool ok = true;
        if (name == "--help" || name == "-h") {
            ok = flag(cl.Help);
        } else if (name == "--version") {
            ok = version(o.Device.Version);
        } else if (name == "--new-version") {
            TVersionBytes v{};
            ok = version(v);
            // Assigned even when parsing failed; that does no harm, since the check after the
            // chain then discards cl.
            o.Device.NewVersion = v;
        } else if (name == "--erase-time") {
            ok = milliseconds(o.Device.EraseTime);
        } else if (name == "--switch-delay") {
            ok = milliseconds(o.Device.SwitchDelay);
        } else if (name == "--ack-delay") {
            ok = milliseconds(o.Device.AckDelay);
        } else if (name == "--reply-delay") {
            ok = milliseconds(o.Device.ReplyDelay);
        } else if (name == "--rate") {
            const auto v = value();
            ok = v.has_value();
            if (ok) {
                const auto n = ParseNumber<uint32_t>(*v);
                // 0 is a special case that turns pacing off, so it is let through although it is
                // below the minimum. At 10 bits a byte, 50 bit/s means 5 bytes a second, or 200 ms
                // for each.
                if (!n || (*n != 0 && *n < 50)) {
                    bad(*v, "expected bit/s, 0 (no pacing) or at least 50");
                    ok = false;
                } else {
                    o.Rate = *n;
                }
            }
        } else if (name == "--loader") {
            ok = flag(o.Device.StartInLoader);
        } else if (name == "--seed") {
            const auto v = value();
            ok = v.has_value();
            if (ok) {
                const auto n = ParseNumber<uint64_t>(*v);
                if (!n) {
                    bad(*v, "expected a whole number");
                    ok = false;
                } else {
                    o.Seed = *n;
                }
            }
        } else if (name == "--drop-rx") {
            ok = probability(o.DropRx);
        } else if (name == "--drop-tx") {
            ok = probability(o.DropTx);
        } else if (name == "--corrupt-rx") {
            ok = probability(o.CorruptRx);
        } else if (name == "--corrupt-tx") {
            ok = probability(o.CorruptTx);
        } else if (name == "--fragment") {
            ok = flag(o.Fragment);
        } else if (name == "--fragment-gap") {
            ok = milliseconds(o.FragmentGap);
        } else if (name == "--noise") {
            ok = flag(o.Noise);
        } else if (name == "--silent-after") {
            ok = count(o.SilentAfter);
        } else if (name == "--lose-records") {
            ok = count(o.Device.LoseRecords);
        } else if (name == "--hangup-after") {
            ok = count(o.HangupAfter);
        } else if (name == "--never-answer") {
            ok = flag(o.NeverAnswer);
        } else if (name == "--version-byte5") {
            const auto v = value();
            ok = v.has_value();
            if (ok) {
                const auto n = ParseNumber<unsigned>(*v);
                // Parsed wider than a byte so that 256 is refused instead of being cut to 0 by the
                // cast.
                if (!n || *n > 255) {
                    bad(*v, "expected a byte value 0 to 255");
                    ok = false;
                } else {
                    o.Device.VersionByte5 = static_cast<uint8_t>(*n);
                }
            }
        } else if (name == "--short-version-reply") {
            ok = flag(o.Device.ShortVersionReply);
        } else if (name == "--finish-unanswered") {
            ok = flag(o.Device.FinishUnanswered);
        } else if (name == "--dump") {
            const auto v = value();
            ok = v.has_value();
            // An empty name, as from "--dump=", is refused because an empty DumpFile stands for
            // "no dump" in the check after the loop.
            if (ok && v->empty()) {
                Error = "option --dump needs a file name";
                ok = false;
            } else if (ok) {
                cl.DumpFile = *v;
            }
        } else if (name == "--dump-after-finish") {
            ok = flag(cl.DumpAfterFinish);
        } else if (name == "--expect") {
            const auto v = value();
            ok = v.has_value();
            if (ok && v->empty()) {
                Error = "option --expect needs an image file";
                ok = false;
            } else if (ok) {
                cl.ExpectImage = *v;
            }
        } else {
            // No branch has called value() at this point, so Args[i] is still the option itself,
            // shown as typed with any "=value" part.
            Error = "unknown option '" + Args[i] + "'";
            ok = false;
        }
        if (!ok)
            return std::nullopt;
    }
    // Checked after the loop so that the two options may come in either order. It applies with
    // --help too.
    if (cl.DumpAfterFinish && cl.DumpFile.empty()) {
        Error = "--dump-after-finish needs --dump FILE";
        return std::nullopt;
    }
    return cl;
}

std::string UsageText() {
    // The defaults and limits quoted in this text are typed by hand, so a change to an option or
    // its default has to be repeated here. The raw string keeps line breaks and spaces as written
    // and ends at the first closing parenthesis followed directly by a double quote.
    return R"(Usage: tav100-emulator [options]
A TAV-100 device on a pseudo-terminal. The first line printed is the port to open
(e.g. /dev/pts/5). Runs until SIGINT or SIGTERM.

Device:
  --version X.YZ          version the application reports (default 2.10)
  --new-version X.YZ      version reported after the final command (default: --version)
  --loader                start in the loader instead of the application
  --erase-time MS         time each erase phase takes (default 2000)
  --switch-delay MS       restart time from the switch frame into the loader (default 50)
  --ack-delay MS          acknowledge each record only after MS (a slow device)
  --reply-delay MS        every reply leaves MS later (a slow adapter or device)
  --version-byte5 N       byte 5 of the version reply (default 0; others are ignored)
  --short-version-reply   version reply with LEN 4 instead of 6
  --finish-unanswered     take the final command without answering it
  --never-answer          receive everything, answer nothing
  --silent-after N        answer nothing once N records were written
  --hangup-after N        close the line (a pulled cable) once N records were written
  --lose-records N        the first N records are lost on the line (repeats are taken)

Line:
  --rate BPS              bit/s in both directions, 10 bits a byte (default 9600; 0: no pacing)
  --seed N                seed of every random fault (default 1)
  --drop-rx P, --drop-tx P         lose each received / sent byte with probability P
  --corrupt-rx P, --corrupt-tx P   flip one bit of each received / sent byte with probability P
  --fragment              send replies in pieces of 1 to 3 bytes with gaps
  --fragment-gap MS       gap between pieces (default 4)
  --noise                 1 to 4 glitch bytes (FE FC F8 F0 E0 C0 80 00) before each reply

Report:
  --dump FILE             on exit write the memory image to FILE and the report to FILE.txt
  --dump-after-finish     also write them after every final command
  --expect IMAGE          on exit compare the memory with what IMAGE programs
                          (exit code 3 when they differ)
  -h, --help              this text

Options take their value as the next argument or after '=' (--rate=0). An option
given twice must have the same value both times.

Exit codes: 0 stopped by a signal, 1 the line failed, 2 bad options, 3 the memory
is not what --expect IMAGE programs.
)";
}

} // namespace tavemu
