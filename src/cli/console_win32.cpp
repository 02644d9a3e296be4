// Windows console: the arguments from the UTF-16 command line, a console's output code
// page set to UTF-8 and its virtual terminal processing turned on (both restored at the
// end), and text written to a console in UTF-16.
#include "console.h"

#include "codepage_win32_p.h"

#include <cstdlib>
#include <io.h>
#include <mutex>

#include <windows.h>

namespace platform {

namespace {

// The console as the program found it, put back when it ends: cmd.exe keeps a code page
// or mode that a program changed for the programs started after it.
struct TSaved {
    UINT OutputCodePage = 0; // 0: not changed
    HANDLE Out = nullptr, Err = nullptr;
    DWORD OutMode = 0, ErrMode = 0;
};
TSaved Saved;

void RestoreConsole() {
    if (Saved.Out != nullptr)
        ::SetConsoleMode(Saved.Out, Saved.OutMode);
    if (Saved.Err != nullptr)
        ::SetConsoleMode(Saved.Err, Saved.ErrMode);
    if (Saved.OutputCodePage != 0)
        ::SetConsoleOutputCP(Saved.OutputCodePage);
}

// The console behind Stream, or none (a file, a pipe, the NUL device).
HANDLE ConsoleOf(std::FILE *Stream) {
    const intptr_t handle = ::_get_osfhandle(::_fileno(Stream));
    DWORD mode = 0;
    if (handle == -1 || !::GetConsoleMode(reinterpret_cast<HANDLE>(handle), &mode))
        return nullptr;
    return reinterpret_cast<HANDLE>(handle);
}

// Turns on escape codes for Console; false where the console refuses them. Its mode
// before is kept in Mode, Kept says whether it was changed.
bool TurnOnEscapes(HANDLE Console, DWORD &Mode, HANDLE &Kept) {
    if (Console == nullptr || !::GetConsoleMode(Console, &Mode))
        return false;
    if (Mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING)
        return true;
    if (!::SetConsoleMode(Console,
                          Mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING))
        return false; // a console before Windows 10
    Kept = Console;
    return true;
}

} // namespace

std::vector<std::string> ProgramArguments(int, char **) {
    return SplitCommandLine(::GetCommandLineW());
}

TConsoleStreams SetUpConsole() {
    static std::once_flag once;
    static TConsoleStreams streams;
    std::call_once(once, [] {
        HANDLE out = ConsoleOf(stdout);
        HANDLE err = ConsoleOf(stderr);
        if (out != nullptr || err != nullptr) {
            const UINT codePage = ::GetConsoleOutputCP();
            if (codePage != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8))
                Saved.OutputCodePage = codePage;
        }
        streams.OutEscapes = TurnOnEscapes(out, Saved.OutMode, Saved.Out);
        // stderr on the same console as stdout shares its mode.
        streams.ErrEscapes =
            err == out ? streams.OutEscapes : TurnOnEscapes(err, Saved.ErrMode, Saved.Err);
        streams.InInteractive = ConsoleOf(stdin) != nullptr;
        std::atexit(RestoreConsole);
    });
    return streams;
}

TTerminalSize TerminalSize(std::FILE *Stream) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    const HANDLE console = ConsoleOf(Stream);
    if (console == nullptr || !::GetConsoleScreenBufferInfo(console, &info))
        return {};
    return {info.srWindow.Bottom - info.srWindow.Top + 1,
            info.srWindow.Right - info.srWindow.Left + 1};
}

bool WriteText(std::FILE *Stream, std::string_view Text) {
    HANDLE console = ConsoleOf(Stream);
    if (console == nullptr) {
        const bool written = std::fwrite(Text.data(), 1, Text.size(), Stream) == Text.size();
        return std::fflush(Stream) == 0 && written;
    }
    // What the C library holds goes first, so the order stays.
    std::fflush(Stream);
    // A byte that begins no UTF-8 character shows as U+FFFD; the rest of the text stays.
    std::wstring wide(Text.size(), L'\0');
    wide.resize(static_cast<size_t>(
        ::MultiByteToWideChar(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), wide.data(),
                              static_cast<int>(wide.size()))));
    if (wide.empty())
        return Text.empty();
    DWORD written = 0;
    return ::WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written,
                           nullptr) != 0 &&
           written == wide.size();
}

} // namespace platform
