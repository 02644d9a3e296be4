// Shared by the fuzz targets: a broken invariant names itself on stderr and aborts, so
// libFuzzer keeps the input as a crash and the reason is in the log next to it.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace fuzz {

inline void Require(bool Holds, const char *What) {
    if (Holds)
        return;
    std::fprintf(stderr, "fuzz invariant broken: %s\n", What);
    std::abort();
}

} // namespace fuzz
