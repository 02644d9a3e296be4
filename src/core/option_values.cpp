// The rule for an option given more than once.
#include "option_values.h"

namespace cmdline {

std::optional<std::string> TGivenValues::Clash(std::string_view Option, std::string_view Value) {
    const auto [at, added] = Given.try_emplace(std::string(Option), Value);
    if (added || at->second == Value)
        return std::nullopt;
    return at->second;
}

std::string ClashText(std::string_view Option, std::string_view Earlier, std::string_view Value) {
    return "option " + std::string(Option) + " is given twice with different values: '" +
           std::string(Earlier) + "' and '" + std::string(Value) + "'";
}

} // namespace cmdline
