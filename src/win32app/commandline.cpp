// The command line's arguments in UTF-8.
#include "commandline.h"

#include "codepage.h"
#include "trace.h"
#include "wide.h"

#include <shellapi.h>

// Lets the system split the line, then converts the pieces one by one; a failed split gives an
// empty list.
std::vector<std::string> SplitCommandLine(const wchar_t *CommandLine) {
    std::vector<std::string> args;
    int count = 0;
    LPWSTR *wide = CommandLineToArgvW(CommandLine, &count);
    if (wide == nullptr) {
        platform::Trace("command line", "CommandLineToArgvW failed");
        return args;
    }
    for (int i = 0; i < count; ++i) {
        // Caught per argument, so one bad argument does not lose the rest; those after it move
        // down one index.
        try {
            args.push_back(platform::Utf16ToUtf8(wide[i]));
        } catch (const platform::CodePageUnavailable &e) {
            platform::Trace("command line", std::string("an argument left out: ") + e.what());
        }
    }
    LocalFree(wide);
    return args;
}
