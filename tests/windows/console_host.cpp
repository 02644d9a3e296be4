// A console for the Windows tests: runs the command that TAV_CONSOLE_COMMAND holds in this
// program's own console (a test starts it in a new one), then writes what the console's
// screen shows to the file named by its argument, in UTF-8, one line per row without the
// blanks at its end. Its exit status is the command's, or 90 and above when the command
// cannot be run or the screen not read.
#include <cstdio>
#include <string>
#include <vector>

#include <windows.h>

#include <shellapi.h> // after windows.h, whose types it uses

namespace {

std::string Utf8(const std::wstring &Wide) {
    std::string text(Wide.size() * 3, '\0');
    text.resize(static_cast<size_t>(
        WideCharToMultiByte(CP_UTF8, 0, Wide.data(), static_cast<int>(Wide.size()), text.data(),
                            static_cast<int>(text.size()), nullptr, nullptr)));
    return text;
}

} // namespace

int main() {
    int count = 0;
    LPWSTR *args = CommandLineToArgvW(GetCommandLineW(), &count);
    if (args == nullptr || count != 2)
        return 90;
    const std::wstring output = args[1];
    LocalFree(args);
    wchar_t command[4096];
    if (GetEnvironmentVariableW(L"TAV_CONSOLE_COMMAND", command, 4096) == 0)
        return 91;

    // Rows wide enough that no line of the command wraps into the next.
    HANDLE screen =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (screen == INVALID_HANDLE_VALUE || !SetConsoleScreenBufferSize(screen, COORD{400, 200}))
        return 94;

    // The command shares this console: its standard handles are the console's.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return 92;
    const DWORD waited = WaitForSingleObject(process.hProcess, 120'000);
    DWORD status = 93;
    if (waited == WAIT_OBJECT_0)
        GetExitCodeProcess(process.hProcess, &status);
    else
        TerminateProcess(process.hProcess, 93);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);

    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(screen, &info))
        return 94;
    std::string text;
    std::vector<wchar_t> row(static_cast<size_t>(info.dwSize.X));
    for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
        DWORD read = 0;
        if (!ReadConsoleOutputCharacterW(screen, row.data(), static_cast<DWORD>(row.size()),
                                         COORD{0, y}, &read))
            return 95;
        std::wstring line(row.data(), read);
        line.erase(line.find_last_not_of(L' ') + 1);
        text += Utf8(line) + "\n";
    }
    FILE *file = _wfopen(output.c_str(), L"wb");
    if (file == nullptr)
        return 96;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && written ? static_cast<int>(status) : 97;
}
