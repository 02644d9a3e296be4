// tav100-imagebuilder: builds an enciphered TAV-100 firmware image from a raw binary or an
// Intel HEX file, and describes an existing image with the programmer's own loader.
#include "codepage.h"
#include "format.h"
#include "imagebuilder.h"
#include "option_values.h"

#include <cstdlib>
#include <ctime>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace imagebuilder;

// Exit codes.
constexpr int ExitOk = 0;
constexpr int ExitFailed = 1; // bad input, refused image, output not written
constexpr int ExitUsage = 2;  // bad or missing options

const char *const Usage =
    "Usage:\n"
    "  tav100-imagebuilder build (--bin FILE --address ADDR | --hex FILE) --version TEXT\n"
    "                            [--stamp SECONDS] [--kind TEXT] [--seed N] -o OUT\n"
    "  tav100-imagebuilder info IMAGE\n"
    "  tav100-imagebuilder --help\n"
    "\n"
    "build   makes an image: records of at most 256 bytes, each under its own key, and no\n"
    "        two records in a row acknowledged alike by the device.\n"
    "  --bin FILE       raw binary, loaded at --address ADDR (decimal or 0x hex)\n"
    "  --hex FILE       Intel HEX (record types 00, 01, 02, 04; 03 and 05 ignored)\n"
    "  --version TEXT   firmware version, at most 10 characters (e.g. \"215 PL\")\n"
    "                   texts are UTF-8, stored in code page 1250 (Polish letters fit)\n"
    "  --stamp SECONDS  build time, seconds since 1970; default SOURCE_DATE_EPOCH, else now\n"
    "  --kind TEXT      image kind, at most 2 characters; default 00\n"
    "  --seed N         seed of the header and record keys; default: the stamp\n"
    "  -o OUT           output image, written whole or not at all\n"
    "info    prints an image's description and records and whether it is valid\n"
    "        (exit 0 when valid, 1 when not).\n"
    "An option given twice must have the same value both times.\n";

// A usage error: the message and the exit code 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// An empty optional means the option was not given, which differs from one given as empty text:
// without --kind the kind becomes "00", while --kind "" stays empty.
struct TBuildOptions {
    std::optional<std::string> Bin, Hex, Address, Version, Stamp, Kind, Seed, Out;
};

// Turns option/value pairs into TBuildOptions, then checks which options are present and how they
// combine. Numbers and texts are still unparsed on return; Build checks them, so a badly written
// number ends with exit code 1, not 2.
TBuildOptions ParseBuildOptions(const std::vector<std::string> &Args) {
    TBuildOptions o;
    cmdline::TGivenValues given;
    for (size_t i = 0; i < Args.size(); ++i) {
        const std::string &a = Args[i];
        // Points at the member of o that the option fills, so the value handling below the chain
        // is written once for every option.
        std::optional<std::string> *slot = nullptr;
        if (a == "--bin")
            slot = &o.Bin;
        else if (a == "--hex")
            slot = &o.Hex;
        else if (a == "--address")
            slot = &o.Address;
        else if (a == "--version")
            slot = &o.Version;
        else if (a == "--stamp")
            slot = &o.Stamp;
        else if (a == "--kind")
            slot = &o.Kind;
        else if (a == "--seed")
            slot = &o.Seed;
        else if (a == "-o" || a == "--output")
            slot = &o.Out;
        else
            throw UsageError("unknown option " + a);
        if (i + 1 >= Args.size())
            throw UsageError(a + " needs a value");
        // The extra increment steps past the value, so the loop's own increment lands on the next
        // option. The value is taken as it stands, even with a leading dash: "--version --bin"
        // makes the version "--bin".
        const std::string &value = Args[++i];
        // -o and --output are one option.
        if (const auto earlier = given.Clash(slot == &o.Out ? "-o" : a, value))
            throw UsageError(cmdline::ClashText(a, *earlier, value));
        *slot = value;
    }
    // Equal flags cover both mistakes at once: neither input given, or both. After this check
    // exactly one of Bin and Hex is set.
    if (o.Bin.has_value() == o.Hex.has_value())
        throw UsageError("give exactly one input: --bin FILE or --hex FILE");
    // Build dereferences Address whenever Bin is set, and Version and Out in every case; these
    // checks are what make that valid.
    if (o.Bin && !o.Address)
        throw UsageError("--bin needs --address ADDR");
    if (o.Hex && o.Address)
        throw UsageError("--address goes with --bin only; a HEX file carries its addresses");
    if (!o.Version)
        throw UsageError("missing --version TEXT");
    if (!o.Out)
        throw UsageError("missing -o OUT");
    return o;
}

// SOURCE_DATE_EPOCH comes before the clock, so a build that sets it gets a repeatable stamp and,
// without --seed, repeatable keys. An empty variable counts as unset. Its text is returned
// unparsed, and CheckSettings judges it like a --stamp value.
std::string DefaultStamp() {
    if (const char *epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch && *epoch)
        return epoch;
    return std::to_string(static_cast<long long>(std::time(nullptr)));
}

// Runs options, settings, memory, records, image and file in that order. Each failure is thrown to
// main, and the output is written last, so an error in any earlier step leaves an existing output
// file alone.
int Build(const std::vector<std::string> &Args) {
    const TBuildOptions o = ParseBuildOptions(Args);
    TImageSettings settings;
    settings.Version = *o.Version;
    settings.Stamp = o.Stamp ? *o.Stamp : DefaultStamp();
    settings.Kind = o.Kind ? *o.Kind : "00";
    CheckSettings(settings); // before reading the input: a bad option is reported first
    // The stamp has already passed CheckSettings as decimal, so the 0x form that ParseNumber also
    // takes can only come in through --seed. Equal settings and input with an equal seed draw the
    // same keys.
    settings.Seed = o.Seed ? ParseNumber("--seed", *o.Seed, UINT64_MAX)
                           : ParseNumber("stamp", settings.Stamp, UINT64_MAX);

    TMemory memory;
    if (o.Bin) {
        // The limit is 65535, so the cast to 32 bits below loses nothing. It bounds only the first
        // byte: at 0xFFFF a one-byte file fits, while MemoryFromBinary refuses a two-byte one.
        const uint64_t address = ParseNumber("--address", *o.Address, AddressLimit - 1);
        const Bytes data = ReadInputFile(*o.Bin);
        if (data.empty())
            throw BuildError(*o.Bin + " is empty");
        memory = MemoryFromBinary(data, static_cast<uint32_t>(address));
    } else {
        const Bytes text = ReadInputFile(*o.Hex);
        // The parser knows only the text and names the line, so the file name is put in front
        // here. The read stays outside the try, which keeps its errors from getting this prefix.
        try {
            memory = ParseIntelHex(
                std::string_view(reinterpret_cast<const char *>(text.data()), text.size()));
        } catch (const BuildError &e) {
            throw BuildError(*o.Hex + ": " + e.what());
        }
    }
    const std::vector<TChunk> chunks = SplitRecords(memory);
    const Bytes image = AssembleImage(settings, chunks);
    WriteFileAtomically(*o.Out, image);
    // Reached only after the write has succeeded, since WriteFileAtomically throws on failure.
    std::cout << *o.Out << ": " << chunks.size() << " records, " << memory.size() << " data bytes, "
              << image.size() << " bytes in all\n";
    return ExitOk;
}

std::string StampDate(const std::string &Stamp) {
    // Must come before std::stoll, which throws on text without a leading number and would read
    // "12a" as 12.
    if (Stamp.empty() || Stamp.find_first_not_of("0123456789") != std::string::npos)
        return "not a number";
    // For example, 1700000000 gives "2023-11-14 22:13:20 UTC".
    const std::time_t t = static_cast<std::time_t>(std::stoll(Stamp));
    std::tm tm{};
    if (!gmtime_r(&t, &tm))
        return "out of range";
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return text;
}

int Info(const std::vector<std::string> &Args) {
    if (Args.size() != 1)
        throw UsageError("info takes exactly one IMAGE");
    const std::string &path = Args[0];
    ReadInputFile(path); // a missing or unreadable file is an error, not the built-in image

    std::string message;
    ImageHooks hooks;
    // Supplies no built-in image, so the loader has nothing to put in place of the file named on
    // the command line.
    hooks.ReadBuiltIn = [] { return std::optional<Bytes>(); };
    // Keeps the loader's message for the last line of the report. The hook holds a reference, so
    // message is declared before firmware and outlives it.
    hooks.ShowMessage = [&message](const std::string &text) { message = text; };
    TFirmWare firmware(hooks);
    const bool valid = firmware.LoadImage(path);
    const FirmwareInfo info = firmware.GetInfo();

    std::cout << "image:   " << path << "\n";
    // An invalid image still has its header printed when at least one of the three texts was read,
    // which helps to tell which image was refused.
    if (firmware.Verdict() != ImageVerdict::Invalid || !info.Version.empty() ||
        !info.Stamp.empty() || !info.Kind.empty()) {
        // The header's texts are code page 1250; printed as UTF-8.
        std::cout << "version: \"" << platform::Cp1250ToUtf8(info.Version) << "\"\n"
                  << "stamp:   " << info.Stamp << " (" << StampDate(info.Stamp) << ")\n"
                  << "kind:    \"" << platform::Cp1250ToUtf8(info.Kind) << "\"\n";
    }
    if (valid) {
        // Length counts the record header and one further byte besides the data, so both are taken
        // off here and in the table below: a record with 256 data bytes has a Length of
        // RecordHeaderSize + 257.
        size_t dataBytes = 0;
        for (const TLDane &r : firmware.RecordList)
            dataBytes += r.Length - RecordHeaderSize - 1;
        std::cout << "records: " << firmware.RecordList.size() << ", " << dataBytes
                  << " data bytes\n"
                  << "  index  address  length  key\n";
        for (size_t i = 0; i < firmware.RecordList.size(); ++i) {
            const TLDane &r = firmware.RecordList[i];
            std::cout << Format("  %5zu  %04X     %6u  %04X\n", i, r.Address,
                                static_cast<unsigned>(r.Length - RecordHeaderSize - 1), r.Key);
        }
        std::cout << "valid\n";
        return ExitOk;
    }
    std::cout << "invalid: " << firmware.Problem();
    if (!message.empty())
        std::cout << " (the programmer shows \"" << message << "\")";
    std::cout << "\n";
    // The same exit code as for an unreadable file, but the verdict goes to standard output, while
    // errors go to standard error.
    return ExitFailed;
}

} // namespace

int main(int argc, char **argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.empty())
            throw UsageError("no command given");
        const std::string &verb = args[0];
        if (verb == "--help" || verb == "-h" || verb == "help") {
            std::cout << Usage;
            return ExitOk;
        }
        const std::vector<std::string> rest(args.begin() + 1, args.end());
        // Looks through all the arguments before the command runs, so a help request wins over
        // missing or wrong options. Option values are matched too: "--version -h" prints the help.
        for (const std::string &a : rest)
            if (a == "--help" || a == "-h") {
                std::cout << Usage;
                return ExitOk;
            }
        if (verb == "build")
            return Build(rest);
        if (verb == "info")
            return Info(rest);
        throw UsageError("unknown command " + verb);
    } catch (const UsageError &e) {
        // UsageError must be caught before std::exception, its base, or bad options would end with
        // exit code 1 and without the usage text.
        std::cerr << "tav100-imagebuilder: " << e.what() << "\n\n" << Usage;
        return ExitUsage;
    } catch (const std::exception &e) {
        // Takes BuildError and whatever else derives from std::exception, such as a failed
        // allocation; the options were understood, so the usage text is not repeated.
        std::cerr << "tav100-imagebuilder: " << e.what() << "\n";
        return ExitFailed;
    }
}
