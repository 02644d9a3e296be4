// Case rules for names that are plain ASCII whatever the system's language: port names
// and the command line's "P=" prefix compare without regard to case, and a locale must
// not change that (in a Turkish locale toupper('i') is not 'I').
#pragma once

namespace platform {

constexpr char UpperAscii(char C) {
    return (C >= 'a' && C <= 'z') ? static_cast<char>(C - 'a' + 'A') : C;
}

} // namespace platform
