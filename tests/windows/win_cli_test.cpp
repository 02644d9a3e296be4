// tav100-cli.exe under Wine programs the Linux device emulator through a COM port that
// scripts/test-windows.sh maps to the emulator's pseudo-terminal (TAV_WIN_EMU_PORT); the
// emulator's memory, dumped after the final command (TAV_WIN_EMU_DUMP), must then hold
// every record of the built-in image and erased bytes elsewhere.
#include "emulated_device.h"

#include <gtest/gtest.h>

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

} // namespace
