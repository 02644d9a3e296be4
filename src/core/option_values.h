// The one rule of tav100-cli, tav100-emulator and tav100-imagebuilder for an option given
// more than once on a command line. Each program words its refusal in its own language.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cmdline {

// The values the options of one command line were given. A value option given again with
// the same text is taken: it says the same thing twice (a script's default repeated by
// hand). Given again with another text it is refused: nothing tells which of the two was
// meant, and in a tool that programs devices the last one winning could quietly pick
// another port, image or fault than the one the operator read. Options without a value
// (flags) may be repeated; they are not noted here.
class TGivenValues {
public:
    // Notes that Option was given Value. The value Option was given before when that
    // differs (the caller refuses the command line); nothing when Option is new here or
    // repeats its value. Aliases of one option are noted under one name.
    std::optional<std::string> Clash(std::string_view Option, std::string_view Value);

private:
    std::map<std::string, std::string, std::less<>> Given;
};

// The refusal in English, for the tools: "option --rate is given twice with different
// values: '9600' and '0'".
std::string ClashText(std::string_view Option, std::string_view Earlier, std::string_view Value);

// The windows' parameters: "X=value" with X in any case (P=, R=, H=). The values of every
// parameter of Args (Args[0] being the program's own name) that begins with Prefix ("P="),
// in the order given; each window says which of them counts.
std::vector<std::string> WindowParameters(const std::vector<std::string> &Args,
                                          std::string_view Prefix);

} // namespace cmdline
