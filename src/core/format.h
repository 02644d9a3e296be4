// Text from a printf pattern, returned as a std::string: the one formatting helper of the
// core, the engine and the tools, with the pattern checked against its values at compile time.
#pragma once

#include <cstdio>
#include <string>

// mingw-w64 names the printf its C runtime uses (its own or msvcrt's); elsewhere it is
// the C library's printf.
#ifdef __MINGW_PRINTF_FORMAT
#define TAV_PRINTF_PATTERN(P, V) __attribute__((format(__MINGW_PRINTF_FORMAT, P, V)))
#else
#define TAV_PRINTF_PATTERN(P, V) __attribute__((format(printf, P, V)))
#endif

// The text that printf would print for Pattern and the values, of any length. An encoding
// error (a pattern that snprintf refuses) gives an empty text.
std::string Format(const char *Pattern, ...) TAV_PRINTF_PATTERN(1, 2);
