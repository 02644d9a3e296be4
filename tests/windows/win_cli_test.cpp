// tav100-cli.exe under Wine programs the Linux device emulator through a COM port that
// scripts/test-windows.sh maps to the emulator's pseudo-terminal (TAV_WIN_EMU_PORT); the
// emulator's memory, dumped after the final command (TAV_WIN_EMU_DUMP), must then hold
// every record of the built-in image and erased bytes elsewhere. Its output to a pipe is
// plain lines without escape codes; to a console (a new one, read back by
// tav100-consolehost) its Polish texts and a path given in UTF-16 come out whole. Its port
// list as JSON has the keys it has on Linux, and an adapter's identity that no port has is
// refused.
#include "emulated_device.h"
#include "texts.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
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

struct CliRun {
    DWORD Exit = 99;
    std::string Out, Err;
};

// Everything one of the pipe's ends gives until it is closed, read on a thread of its own
// so that neither pipe fills while the other is read.
std::thread Drain(HANDLE Pipe, std::string &Into) {
    return std::thread([Pipe, &Into] {
        char chunk[4096];
        DWORD n = 0;
        while (::ReadFile(Pipe, chunk, sizeof chunk, &n, nullptr) && n > 0)
            Into.append(chunk, n);
        ::CloseHandle(Pipe);
    });
}

// tav100-cli.exe with Arguments, its output and error streams caught.
CliRun RunCli(const std::string &Arguments) {
    CliRun run;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
    if (!::CreatePipe(&outRead, &outWrite, &inherit, 0) ||
        !::CreatePipe(&errRead, &errWrite, &inherit, 0)) {
        ADD_FAILURE() << "CreatePipe: error " << ::GetLastError();
        return run;
    }
    ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    std::string command = "\"" + WindowsPath(TAV_CLI_PATH) + "\" " + Arguments;
    PROCESS_INFORMATION process{};
    const BOOL started = ::CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0,
                                          nullptr, nullptr, &startup, &process);
    ::CloseHandle(outWrite);
    ::CloseHandle(errWrite);
    std::thread out = Drain(outRead, run.Out), err = Drain(errRead, run.Err);
    if (started) {
        if (::WaitForSingleObject(process.hProcess, 180'000) != WAIT_OBJECT_0)
            ::TerminateProcess(process.hProcess, 99);
        ::GetExitCodeProcess(process.hProcess, &run.Exit);
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
    } else {
        ADD_FAILURE() << command << ": error " << ::GetLastError();
    }
    out.join();
    err.join();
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

    const CliRun run = RunCli("program --port " + port + " --yes");
    const std::string output = run.Out + run.Err;
    EXPECT_EQ(run.Exit, 0u) << "tav100-cli's exit status\n" << output;
    // Redirected, the progress is plain lines (one per tenth of the records), and the
    // Polish texts are the program's UTF-8 bytes.
    EXPECT_EQ(output.find('\x1b'), std::string::npos) << output;
    const std::string progressLine = std::string("\n") + texts::StepProgram + ": ";
    size_t progressLines = 0;
    for (size_t at = output.find(progressLine); at != std::string::npos;
         at = output.find(progressLine, at + 1))
        ++progressLines;
    EXPECT_GE(progressLines, 2u) << "a line per tenth of the records\n" << output;
    EXPECT_NE(output.find(texts::Programmed), std::string::npos) << output;
    EXPECT_NE(output.find(texts::StepErase), std::string::npos) << output;
    for (size_t at = output.find('\r'); at != std::string::npos; at = output.find('\r', at + 1))
        EXPECT_EQ(output[at + 1], '\n') << "a line rewritten in place: " << output;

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

// The same keys as on Linux, location among them, for every port the registry lists (the
// mapped ports included), read back line by line.
TEST(CliUnderWine, PortsAsJsonHaveTheKeysTheyHaveOnLinux) {
    const CliRun run = RunCli("ports --json");
    EXPECT_EQ(run.Exit, 0u) << run.Err;
    std::vector<std::string> ports;
    size_t from = 0;
    for (size_t end; (end = run.Out.find('\n', from)) != std::string::npos; from = end + 1) {
        std::string line = run.Out.substr(from, end - from);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const nlohmann::json port = nlohmann::json::parse(line);
        std::vector<std::string> keys;
        for (const auto &item : port.items())
            keys.push_back(item.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"description", "location", "port", "usb"}))
            << line;
        EXPECT_TRUE(port.at("location").is_null() || port.at("location").is_string()) << line;
        ports.push_back(port.at("port").get<std::string>());
    }
    EXPECT_EQ(from, run.Out.size()) << "nothing but whole lines";
    const std::string mapped = EnvOr("TAV_WIN_EMU_PORT");
    if (!mapped.empty())
        EXPECT_NE(std::find(ports.begin(), ports.end(), mapped), ports.end())
            << mapped << " not among " << run.Out;
}

// An adapter no port has: refused before anything is opened, the ports listed.
TEST(CliUnderWine, AnUnknownAdapterIsRefusedWithThePorts) {
    const CliRun run = RunCli("program --port usb:ffff:0001 --yes");
    EXPECT_EQ(run.Exit, 4u);
    EXPECT_NE(run.Err.find("usb:ffff:0001"), std::string::npos) << run.Err;
    const std::string mapped = EnvOr("TAV_WIN_EMU_PORT");
    if (!mapped.empty())
        EXPECT_NE(run.Err.find("  " + mapped), std::string::npos) << run.Err;
    EXPECT_EQ(run.Out, "");
}

} // namespace
