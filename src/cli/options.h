// The command line of tav100-cli: what to do, and how, read from its arguments.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace cli {

enum class TCommand { Program, Ports, Help, Version };
// How the version questions are answered: by the options, or on the terminal.
enum class TAnswer { Ask, Yes, No };

struct TOptions {
    TCommand Command = TCommand::Help;
    std::string Port;  // --port
    std::string Image; // --image; empty: the built-in image
    TAnswer Answer = TAnswer::Ask;
    bool Quiet = false;
    std::string LogFile; // --log; empty: no log file
};

// The options from Args (without the program's name); none, with Error set, when the
// command line is not understood.
std::optional<TOptions> ParseOptions(const std::vector<std::string> &Args, std::string &Error);

// The usage text that --help prints.
const char *UsageText();

} // namespace cli
