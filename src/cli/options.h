// The command line of tav100-cli: what to do, and how, read from its arguments.
#pragma once

#include "versionpolicy.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace cli {

enum class TCommand { Program, Series, Ports, Help, Version };
// How the version questions are answered: by the options, or on the terminal.
enum class TAnswer { Ask, Yes, No };

// The longest a run may take unless --timeout says otherwise. A full image (256 records of
// 256 bytes, 73 s on the line at 9600 bit/s with their answers) sent twice over, both
// clearings repeated to their limit (their fifth command goes out 80 s after the first),
// identification and the end command to theirs: about 5 minutes. Twice that leaves room
// for a slow device; a device that never comes up in its loader is stopped by it.
inline constexpr std::chrono::seconds DefaultRunLimit{600};

struct TOptions {
    TCommand Command = TCommand::Help;
    std::string Port;      // --port: the name to open, once an identity is resolved
    std::string PortGiven; // --port as given, when it named an adapter or a socket
    std::string Image;     // --image; empty: the built-in image
    TAnswer Answer = TAnswer::Ask;
    bool Quiet = false;
    std::string LogFile; // --log; empty: no log file
    // --timeout: the whole run, from the port's opening to its end.
    std::chrono::seconds RunLimit = DefaultRunLimit;
    // --json: one JSON object per line on stdout, the operator's texts on stderr.
    bool Json = false;
    bool Watch = false; // ports --watch: arrivals and removals until Ctrl+C
    // The series' options.
    int Count = 0;          // --count: units to do; 0: until Ctrl+C or the input ends
    std::string ReportFile; // --report; empty: no report file
    TPolicy Policy = TPolicy::SameOk;
    bool Wait = false; // --wait: the next unit is the next device to answer once unplugged
};

// The options from Args (without the program's name); none, with Error set, when the
// command line is not understood.
std::optional<TOptions> ParseOptions(const std::vector<std::string> &Args, std::string &Error);

// The usage text that --help prints.
const char *UsageText();

} // namespace cli
