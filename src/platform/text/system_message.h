// The system's own text for one of its error codes, as the serial port and the code page
// conversion keep it beside the code: one backend per system.
#pragma once

#include <string>

namespace platform {

// The message of Code: an errno value on POSIX (strerror's text), a GetLastError value on
// Windows (FormatMessage's, without its line end). Never empty: a code the system has no
// text for reads "system error N".
std::string SystemMessage(int Code);

} // namespace platform
