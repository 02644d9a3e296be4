// POSIX backend of the system's error texts (system_message.h): the C library's text of
// an errno value.
#include "system_message.h"

#include <system_error>

namespace platform {

std::string SystemMessage(int Code) {
    std::string message = std::generic_category().message(Code);
    return message.empty() ? "system error " + std::to_string(Code) : message;
}

} // namespace platform
