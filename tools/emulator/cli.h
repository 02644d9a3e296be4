// Command line of tav100-emulator, parsed into emulator options without side effects
// so that tests can check every refusal.
#pragma once

#include "emulator.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tavemu {

struct TCommandLine {
    TEmulatorOptions Options;
    std::string DumpFile;         // empty: no dump
    bool DumpAfterFinish = false; // also write the dump after every final command
    std::string ExpectImage;      // on exit, compare the memory with this image's records
    bool Help = false;
};

// "X.YZ": X a decimal number 0 to 255, Y and Z one digit each; 2.10 gives 2, 1, 0.
std::optional<TVersionBytes> ParseVersionText(std::string_view Text);

// Args without the program name. Nothing on failure, with Error saying why.
std::optional<TCommandLine> ParseCommandLine(std::span<const std::string> Args, std::string &Error);

std::string UsageText();

} // namespace tavemu
