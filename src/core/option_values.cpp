// The rule for an option given more than once.
#include "option_values.h"

#include "ascii.h"

namespace cmdline {

std::optional<std::string> TGivenValues::Clash(std::string_view Option, std::string_view Value) {
    // try_emplace leaves an existing entry as it is, so the first value stays the one compared
    // against: after "9600", a "0" clashes, and so does a second "0".
    const auto [at, added] = Given.try_emplace(std::string(Option), Value);
    if (added || at->second == Value)
        return std::nullopt;
    return at->second;
}

std::string ClashText(std::string_view Option, std::string_view Earlier, std::string_view Value) {
    return "option " + std::string(Option) + " is given twice with different values: '" +
           std::string(Earlier) + "' and '" + std::string(Value) + "'";
}

std::vector<std::string> WindowParameters(const std::vector<std::string> &Args,
                                          std::string_view Prefix) {
    std::vector<std::string> values;
    for (size_t i = 1; i < Args.size(); ++i) {
        const std::string &arg = Args[i];
        // Keeps arg[c] below within the argument. One that is just the prefix passes and yields an
        // empty value, so "P=" still counts as given.
        if (arg.size() < Prefix.size())
            continue;
        bool same = true;
        for (size_t c = 0; c < Prefix.size(); ++c)
            same = same && platform::UpperAscii(arg[c]) == platform::UpperAscii(Prefix[c]);
        if (same)
            values.push_back(arg.substr(Prefix.size()));
    }
    return values;
}

} // namespace cmdline
