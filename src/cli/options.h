// The command line of tav100-cli: what to do, and how, read from its arguments.
#pragma once

#include "firmware.h"
#include "hooks.h"
#include "versionpolicy.h"

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace cli {

enum class TCommand { Program, Series, Ports, Report, Help, Version };
// How the version questions are answered: by the options, or on the terminal.
enum class TAnswer { Ask, Yes, No };

// The longest a run may take beside its records, unless --timeout says otherwise: both
// clearings repeated to their limit (their fifth command goes out 80 s after the first),
// identification and the end command to theirs, with room for a slow device; a device
// that never comes up in its loader is stopped by it.
inline constexpr std::chrono::seconds DefaultRunLimit{600};
// The most --timeout takes: a run has nothing to gain from more than a day.
inline constexpr std::chrono::seconds MaxRunLimit{24 * 60 * 60};

// The longest a run of an image with Records may take unless --timeout says otherwise:
// DefaultRunLimit plus twice the line time of every record frame and its answer at 9600
// bit/s (each record sent twice over), rounded up to whole seconds, at most MaxRunLimit.
// The largest image the format holds (65,536 records of one byte) gets 3,058 s.
std::chrono::seconds RunLimitFor(std::span<const TLDane> Records);

// The most characters a unit's ID, an operator's name or a lot may have: room for any
// barcode a label carries.
inline constexpr size_t MaxFieldCharacters = 64;
// Why Text cannot stand as a unit's ID, an operator's name or a lot in the report (more
// than MaxFieldCharacters characters; a control or other unprintable character, or no
// UTF-8); none when it can. An empty Text is the caller's to judge.
std::optional<std::string> FieldRefusal(const std::string &Text);

// The most --retry takes, and --port-fail-limit's default.
inline constexpr int MaxRetries = 100;
inline constexpr int DefaultPortFailLimit = 3;

// One --port of a series: the name to open, and what --port said when it named an adapter
// or a socket (empty when the name itself was given).
struct TPortOption {
    std::string Port;
    std::string Given;
    friend bool operator==(const TPortOption &, const TPortOption &) = default;
};

struct TOptions {
    TCommand Command = TCommand::Help;
    std::string Port;      // --port: the name to open, once an identity is resolved
    std::string PortGiven; // --port as given, when it named an adapter or a socket
    // Series: every --port, in order (Ports[0] is Port): one programmer per port. A port
    // given twice is refused.
    std::vector<TPortOption> Ports;
    std::string Image; // --image; empty: the built-in image
    TAnswer Answer = TAnswer::Ask;
    bool Quiet = false;
    std::string LogFile; // --log; empty: no log file
    // --timeout: the whole run, from the port's opening to its end. Without it the
    // program sets RunLimitFor(the image's records) once the image is accepted.
    std::chrono::seconds RunLimit = DefaultRunLimit;
    bool RunLimitGiven = false;
    // --json: one JSON object per line on stdout, the operator's texts on stderr.
    bool Json = false;
    bool Watch = false; // ports --watch: arrivals and removals until Ctrl+C
    // The series' options.
    int Count = 0;          // --count: units to do; 0: until Ctrl+C or the input ends
    std::string ReportFile; // --report; empty: no report file
    // --policy; without it same-ok, and upgrade with --wait: a unit that comes back after a
    // power cycle answers the image's version and is skipped, never programmed twice.
    TPolicy Policy = TPolicy::SameOk;
    bool PolicyGiven = false;
    bool Wait = false; // --wait: the next unit is the next device to answer once unplugged
    // --unit-id-required: the prompt takes no unit without its ID (refused with --wait,
    // which has no prompt).
    bool UnitIdRequired = false;
    std::string Operator, Lot; // --operator, --lot: on every report line; empty: not given
    int Retry = 0;             // --retry: more attempts at a failed unit, on its port
    // --port-fail-limit: units failed in a row that take a port out of service.
    int PortFailLimit = DefaultPortFailLimit;
    // --expect-sha256: the one image to take, as a Sha256Pin (lower-case hex); empty:
    // whatever image is accepted.
    std::string ExpectSha256;
    // --on-unit, --on-unit-timeout, --on-unit-required: the program each finished unit's
    // line is handed to; no Path: none.
    THookSettings Hook;
    // report: the report files to sum up, in the order given.
    std::vector<std::string> Files;
};

// The options from Args (without the program's name); none, with Error set, when the
// command line is not understood.
std::optional<TOptions> ParseOptions(const std::vector<std::string> &Args, std::string &Error);

// The usage text that --help prints.
const char *UsageText();

} // namespace cli
