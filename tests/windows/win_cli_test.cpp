// tav100-cli.exe under Wine programs the Linux device emulator through a COM port that
// scripts/test-windows.sh maps to the emulator's pseudo-terminal (TAV_WIN_EMU_PORT); the
// emulator's memory, dumped after the final command (TAV_WIN_EMU_DUMP), must then hold
// every record of the built-in image and erased bytes elsewhere. Its output to a pipe is
// plain lines without escape codes; to a console (a new one, read back by
// tav100-consolehost) its Polish texts and a path given in UTF-16 come out whole.
#include "emulated_device.h"
#include "texts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include <windows.h>

using namespace std::chrono_literals;

namespace {

std::wstring Widened(const std::string &Utf8) {
    std::wstring wide(Utf8.size(), L'\0');
    wide.resize(static_cast<size_t>(
        ::MultiByteToWideChar(CP_UTF8, 0, Utf8.data(), static_cast<int>(Utf8.size()), wide.data(),
                              static_cast<int>(wide.size()))));
    return wide;
}

std::string Narrowed(const std::wstring &Wide) {
    std::string text(Wide.size() * 3, '\0');
    text.resize(static_cast<size_t>(
        ::WideCharToMultiByte(CP_UTF8, 0, Wide.data(), static_cast<int>(Wide.size()), text.data(),
                              static_cast<int>(text.size()), nullptr, nullptr)));
    return text;
}

using Memory = TDeviceMemory;

struct TRun {
    DWORD Status = 99;
    std::string Output; // stdout and stderr, as the pipe took them
};

// Runs Command with stdout and stderr on one pipe; a run that does not end within three
// minutes is ended and fails the test.
TRun RunWithPipe(std::string Command) {
    TRun run;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    EXPECT_TRUE(::CreatePipe(&readEnd, &writeEnd, &inherit, 0));
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION process{};
    const bool started = ::CreateProcessA(nullptr, Command.data(), nullptr, nullptr, TRUE, 0,
                                          nullptr, nullptr, &startup, &process);
    ::CloseHandle(writeEnd); // the pipe ends when the program's copies close
    EXPECT_TRUE(started) << Command << ": error " << ::GetLastError();
    if (!started) {
        ::CloseHandle(readEnd);
        return run;
    }
    std::thread reader([&run, readEnd] {
        char chunk[4096];
        DWORD got = 0;
        while (::ReadFile(readEnd, chunk, sizeof chunk, &got, nullptr) && got > 0)
            run.Output.append(chunk, got);
    });
    const DWORD waited = ::WaitForSingleObject(process.hProcess, 180'000);
    if (waited != WAIT_OBJECT_0)
        ::TerminateProcess(process.hProcess, 99);
    ::GetExitCodeProcess(process.hProcess, &run.Status);
    reader.join();
    ::CloseHandle(readEnd);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    EXPECT_EQ(waited, WAIT_OBJECT_0) << "tav100-cli did not end within three minutes";
    return run;
}

TEST(CliUnderWine, ProgramsTheEmulatorThroughItsComPort) {
    const std::string port = EnvOr("TAV_WIN_EMU_PORT");
    const std::string dump = EnvOr("TAV_WIN_EMU_DUMP");
    if (port.empty() || dump.empty())
        GTEST_SKIP() << "no emulator mapped (TAV_WIN_EMU_PORT, TAV_WIN_EMU_DUMP): run "
                        "scripts/test-windows.sh";
    const Memory expected = ExpectedMemory();
    std::remove(WindowsPath(dump).c_str());

    const TRun run =
        RunWithPipe("\"" + WindowsPath(TAV_CLI_PATH) + "\" program --port " + port + " --yes");
    EXPECT_EQ(run.Status, 0u) << "tav100-cli's exit status\n" << run.Output;
    // Redirected, the progress is plain lines (one per tenth of the records), and the
    // Polish texts are the program's UTF-8 bytes.
    EXPECT_EQ(run.Output.find('\x1b'), std::string::npos) << run.Output;
    const std::string progressLine = std::string("\n") + texts::StepProgram + ": ";
    size_t progressLines = 0;
    for (size_t at = run.Output.find(progressLine); at != std::string::npos;
         at = run.Output.find(progressLine, at + 1))
        ++progressLines;
    EXPECT_GE(progressLines, 2u) << "a line per tenth of the records\n" << run.Output;
    EXPECT_NE(run.Output.find(texts::Programmed), std::string::npos) << run.Output;
    EXPECT_NE(run.Output.find(texts::StepErase), std::string::npos) << run.Output;
    for (size_t at = run.Output.find('\r'); at != std::string::npos;
         at = run.Output.find('\r', at + 1))
        EXPECT_EQ(run.Output[at + 1], '\n') << "a line rewritten in place: " << run.Output;

    // The emulator writes its memory once it has answered the final command.
    std::optional<Memory> memory;
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
        memory = ReadDump(WindowsPath(dump));
        if (memory && FirstDifference(*memory, expected) == -1)
            break;
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(memory) << "no memory dump in " << dump;
    EXPECT_EQ(FirstDifference(*memory, expected), -1) << "the memory differs from the image";
}

// In a console of its own, as a technician runs it from cmd.exe: a path with Polish
// letters, given in UTF-16, and the program's Polish message about it show as typed.
TEST(CliUnderWine, WritesPolishTextsReadablyToAConsole) {
    wchar_t folder[MAX_PATH];
    ASSERT_GT(::GetTempPathW(MAX_PATH, folder), 0u);
    const std::wstring image = std::wstring(folder) + L"zażółć gęślą.bin";
    const std::wstring screen = std::wstring(folder) + L"tav100-console.txt";
    ::DeleteFileW(screen.c_str());
    // No such image: refused before any port is opened.
    const std::wstring command = L"\"" + Widened(WindowsPath(TAV_CLI_PATH)) +
                                 L"\" program --port COM1 --yes --image \"" + image + L"\"";
    ASSERT_TRUE(::SetEnvironmentVariableW(L"TAV_CONSOLE_COMMAND", command.c_str()));
    std::wstring host =
        L"\"" + Widened(WindowsPath(TAV_CONSOLE_HOST_PATH)) + L"\" \"" + screen + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(::CreateProcessW(nullptr, host.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE,
                                 nullptr, nullptr, &startup, &process))
        << "error " << ::GetLastError();
    const DWORD waited = ::WaitForSingleObject(process.hProcess, 180'000);
    if (waited != WAIT_OBJECT_0)
        ::TerminateProcess(process.hProcess, 99);
    DWORD status = 99;
    ::GetExitCodeProcess(process.hProcess, &status);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    ASSERT_EQ(waited, WAIT_OBJECT_0);
    EXPECT_EQ(status, 3u) << "exit status 3: the image refused (90 and above: the console "
                             "could not be read)";

    std::ifstream in(std::filesystem::path(screen), std::ios::binary);
    const std::string shown{std::istreambuf_iterator<char>(in), {}};
    in.close();
    ::DeleteFileW(screen.c_str());
    EXPECT_NE(shown.find(Narrowed(image) + ": " + InvalidImageText), std::string::npos) << shown;
}

} // namespace
