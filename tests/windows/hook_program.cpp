// tav100-testhook.exe: a hook for the Windows hook test, told what to do by
// TAV_TEST_HOOK_MODE. copy: writes its arguments' count, TAV_PORT, TAV_RESULT, TAV_UNIT_ID
// and its whole standard input to the file TAV_TEST_HOOK_OUT names; fail: a line on its
// error stream, exit status 4; hang: starts itself again (sleep), writes that process's ID
// to TAV_TEST_HOOK_OUT, says so on its output and waits for ever; sleep: waits for ever.
#include <windows.h>

// After windows.h, whose types it uses.
#include <shellapi.h>

#include <string>

namespace {

std::wstring Variable(const wchar_t *Name) {
    wchar_t value[1024];
    const DWORD n = ::GetEnvironmentVariableW(Name, value, 1024);
    return n > 0 && n < 1024 ? std::wstring(value, n) : std::wstring();
}

std::string Utf8(const std::wstring &Wide) {
    std::string text(Wide.size() * 3, '\0');
    text.resize(static_cast<size_t>(
        ::WideCharToMultiByte(CP_UTF8, 0, Wide.data(), static_cast<int>(Wide.size()), text.data(),
                              static_cast<int>(text.size()), nullptr, nullptr)));
    return text;
}

void Write(HANDLE To, const std::string &Text) {
    DWORD written = 0;
    ::WriteFile(To, Text.data(), static_cast<DWORD>(Text.size()), &written, nullptr);
}

void WriteOut(const std::string &Text) {
    const HANDLE file = ::CreateFileW(Variable(L"TAV_TEST_HOOK_OUT").c_str(), GENERIC_WRITE, 0,
                                      nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        ::ExitProcess(90);
    Write(file, Text);
    ::CloseHandle(file);
}

} // namespace

int main() {
    const std::wstring mode = Variable(L"TAV_TEST_HOOK_MODE");
    if (mode == L"copy") {
        int count = 0;
        if (LPWSTR *args = ::CommandLineToArgvW(::GetCommandLineW(), &count))
            ::LocalFree(args);
        std::string text = "args=" + std::to_string(count) + "|" + Utf8(Variable(L"TAV_PORT")) +
                           "|" + Utf8(Variable(L"TAV_RESULT")) + "|" +
                           Utf8(Variable(L"TAV_UNIT_ID")) + "|";
        char chunk[4096];
        DWORD n = 0;
        while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), chunk, sizeof chunk, &n, nullptr) &&
               n > 0)
            text.append(chunk, n);
        WriteOut(text);
        return 0;
    }
    if (mode == L"fail") {
        Write(::GetStdHandle(STD_ERROR_HANDLE), "database unreachable\r\n");
        return 4;
    }
    if (mode == L"hang") {
        wchar_t self[MAX_PATH];
        ::GetModuleFileNameW(nullptr, self, MAX_PATH);
        ::SetEnvironmentVariableW(L"TAV_TEST_HOOK_MODE", L"sleep");
        std::wstring line = L"\"" + std::wstring(self) + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION child{};
        if (!::CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                              &startup, &child))
            return 91;
        WriteOut(std::to_string(child.dwProcessId));
        Write(::GetStdHandle(STD_OUTPUT_HANDLE), "waiting for the server\r\n");
        ::Sleep(INFINITE);
    }
    if (mode == L"sleep")
        ::Sleep(INFINITE);
    return 92;
}
