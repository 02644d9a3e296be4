// Comparing byte strings in tests.
#include "bytes.h"

#include <algorithm>

namespace testsupport {

long FirstDifference(std::span<const uint8_t> A, std::span<const uint8_t> B) {
    const auto [a, b] = std::mismatch(A.begin(), A.end(), B.begin(), B.end());
    if (a == A.end() && b == B.end())
        return -1;
    return static_cast<long>(a - A.begin());
}

} // namespace testsupport
