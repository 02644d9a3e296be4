// tav100-cli.exe under Wine programs the Linux device emulator through a COM port that
// scripts/test-windows.sh maps to the emulator's pseudo-terminal (TAV_WIN_EMU_PORT); the
// emulator's memory, dumped after the final command (TAV_WIN_EMU_DUMP), must then hold
// every record of the built-in image and erased bytes elsewhere. Its port list as JSON has
// the keys it has on Linux, and an adapter's identity that no port has is refused.
#include "emulated_device.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include <windows.h>

using namespace std::chrono_literals;

namespace {

using Memory = TDeviceMemory;

TEST(CliUnderWine, ProgramsTheEmulatorThroughItsComPort) {
    const std::string port = EnvOr("TAV_WIN_EMU_PORT");
    const std::string dump = EnvOr("TAV_WIN_EMU_DUMP");
    if (port.empty() || dump.empty())
        GTEST_SKIP() << "no emulator mapped (TAV_WIN_EMU_PORT, TAV_WIN_EMU_DUMP): run "
                        "scripts/test-windows.sh";
    const Memory expected = ExpectedMemory();
    std::remove(WindowsPath(dump).c_str());

    std::string command =
        "\"" + WindowsPath(TAV_CLI_PATH) + "\" program --port " + port + " --yes --quiet";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(::CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                 nullptr, &startup, &process))
        << command << ": error " << ::GetLastError();
    const DWORD waited = ::WaitForSingleObject(process.hProcess, 180'000);
    if (waited != WAIT_OBJECT_0)
        ::TerminateProcess(process.hProcess, 99);
    DWORD exitCode = 99;
    ::GetExitCodeProcess(process.hProcess, &exitCode);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    ASSERT_EQ(waited, WAIT_OBJECT_0) << "tav100-cli did not end within three minutes";
    EXPECT_EQ(exitCode, 0u) << "tav100-cli's exit status";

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
