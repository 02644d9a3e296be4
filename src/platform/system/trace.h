// platform::Trace: one line on standard error for what would otherwise be dropped without
// a word (a caught exception, a terminal setting the driver refused). Silent unless the
// environment variable TAV_TRACE is set, so an operator's run prints nothing.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

namespace platform {

// True when TAV_TRACE is set (to anything); read once per process.
inline bool TraceOn() noexcept {
    static const bool on = std::getenv("TAV_TRACE") != nullptr;
    return on;
}

// "tav: Where: What" on stderr when TAV_TRACE is set; otherwise nothing. Any thread; one
// fprintf per line keeps the lines of different threads apart.
inline void Trace(std::string_view Where, std::string_view What) noexcept {
    if (!TraceOn())
        return;
    std::fprintf(stderr, "tav: %.*s: %.*s\n", static_cast<int>(Where.size()), Where.data(),
                 static_cast<int>(What.size()), What.data());
}

// The message of the exception being handled, for a catch (...) block: its what() when it
// is a std::exception, else "unknown exception". Call only inside a catch block.
inline const char *CurrentExceptionText() noexcept {
    try {
        throw;
    } catch (const std::exception &e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

} // namespace platform
