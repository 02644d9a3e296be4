// The port list's order, the same on every system: the chooser and the command line sort
// by it, and the Windows backend lists the registry's ports in it.
#include "port_list.h"

#include "ascii.h"

#include <algorithm>

namespace platform {

bool PortNameLess(const std::string &A, const std::string &B) {
    const size_t n = std::min(A.size(), B.size());
    for (size_t i = 0; i < n; ++i) {
        const char a = UpperAscii(A[i]), b = UpperAscii(B[i]);
        if (a != b)
            return static_cast<unsigned char>(a) < static_cast<unsigned char>(b);
    }
    if (A.size() != B.size())
        return A.size() < B.size();
    return A < B; // names equal but for case: a fixed order all the same
}

} // namespace platform
