// The program's command line as the system gives it (GetCommandLineW), split by the
// system's rules and turned into UTF-8 once, for tav100.exe and tav100-cli.exe alike.
#include "codepage.h"
#include "codepage_win32_p.h"
#include "trace.h"

#include <shellapi.h>

namespace platform {

std::vector<std::string> SplitCommandLine(const wchar_t *CommandLine) {
    std::vector<std::string> args;
    int count = 0;
    LPWSTR *wide = ::CommandLineToArgvW(CommandLine, &count);
    if (wide == nullptr) {
        Trace("command line", "CommandLineToArgvW failed");
        return args;
    }
    for (int i = 0; i < count; ++i) {
        try {
            args.push_back(Utf16ToUtf8(wide[i]));
        } catch (const CodePageUnavailable &e) {
            Trace("command line", std::string("an argument left out: ") + e.what());
        }
    }
    ::LocalFree(wide);
    return args;
}

} // namespace platform
