// Names for GoogleTest's parameterised cases.
#include "names.h"

#include <cctype>

namespace testsupport {

std::string TestName(std::string_view Description) {
    std::string name;
    for (char c : Description)
        if (std::isalnum(static_cast<unsigned char>(c)))
            name += c;
    return name;
}

} // namespace testsupport
