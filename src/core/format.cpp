// The core's printf-style formatting into a std::string.
#include "format.h"

#include <cstdarg>

std::string Format(const char *Pattern, ...) {
    va_list values;
    va_start(values, Pattern);
    va_list again;
    va_copy(again, values);
    const int n = std::vsnprintf(nullptr, 0, Pattern, values);
    va_end(values);
    std::string text;
    if (n > 0) {
        // One more byte for the terminating zero that vsnprintf writes.
        text.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), Pattern, again);
        text.resize(static_cast<size_t>(n));
    }
    va_end(again);
    return text;
}
