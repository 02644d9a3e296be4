// POSIX console: the arguments are UTF-8 as given, a terminal takes escape codes, text
// goes out as bytes.
#include "console.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace platform {

std::vector<std::string> ProgramArguments(int argc, char **argv) {
    return std::vector<std::string>(argv, argv + argc);
}

TConsoleStreams SetUpConsole() {
    return {::isatty(STDOUT_FILENO) != 0, ::isatty(STDERR_FILENO) != 0,
            ::isatty(STDIN_FILENO) != 0};
}

TTerminalSize TerminalSize(std::FILE *Stream) {
    winsize size{};
    if (::ioctl(::fileno(Stream), TIOCGWINSZ, &size) != 0)
        return {};
    return {size.ws_row, size.ws_col};
}

bool WriteText(std::FILE *Stream, std::string_view Text) {
    const bool written = std::fwrite(Text.data(), 1, Text.size(), Stream) == Text.size();
    return std::fflush(Stream) == 0 && written;
}

} // namespace platform
