// The hook queue on the Windows backend of the process seam, under Wine, with
// tav100-testhook.exe as the hook: the unit's line on its input and the variables in its
// environment (a unit ID in Polish letters and with the command interpreter's special
// characters, which reach no command line), a failure told with its last words, a hook
// past its time ended with the process it started, and only .exe and .com files taken.
#include "emulated_device.h"
#include "hooks.h"
#include "process_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <windows.h>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Only a failing test waits this long.
constexpr auto EventLimit = 120s;

std::string Hook() {
    return WindowsPath(TAV_TEST_HOOK_PATH);
}

class HookUnderWine : public ::testing::Test {
protected:
    void SetUp() override {
        Dir = fs::temp_directory_path() /
              ("tav-hook-" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(Dir);
        fs::create_directories(Dir);
        Out = (Dir / "out.txt").string();
        ::SetEnvironmentVariableW(L"TAV_TEST_HOOK_OUT", (Dir / "out.txt").wstring().c_str());
    }
    void TearDown() override {
        ::SetEnvironmentVariableW(L"TAV_TEST_HOOK_MODE", nullptr);
        ::SetEnvironmentVariableW(L"TAV_TEST_HOOK_OUT", nullptr);
        std::error_code ec;
        fs::remove_all(Dir, ec);
    }
    std::string Read() const {
        std::ifstream in(Out, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path Dir;
    std::string Out;
    std::vector<std::string> Told;
    std::function<void(const std::string &)> Tell = [this](const std::string &Text) {
        Told.push_back(Text);
    };
};

TEST_F(HookUnderWine, HandsTheUnitItsLineAndEnvironment) {
    ::SetEnvironmentVariableW(L"TAV_TEST_HOOK_MODE", L"copy");
    ::SetEnvironmentVariableW(L"tav_port", L"the caller's, in another case");
    const std::string id = "Łódź-7 \"x\" & del * | %PATH% > nul";
    {
        cli::THookQueue queue({Hook(), 60s, false}, Tell);
        queue.Push("{\"unit\":1}\n", "COM13", "programmed", id);
    }
    ::SetEnvironmentVariableW(L"tav_port", nullptr);
    EXPECT_EQ(Read(), "args=1|COM13|programmed|" + id + "|{\"unit\":1}\n");
    EXPECT_TRUE(Told.empty()) << Told.front();
}

TEST_F(HookUnderWine, TellsAFailureWithItsLastWords) {
    ::SetEnvironmentVariableW(L"TAV_TEST_HOOK_MODE", L"fail");
    cli::THookQueue queue({Hook(), 60s, true}, Tell);
    queue.Push("{}\n", "COM13", "failed", std::nullopt);
    queue.Drain();
    EXPECT_TRUE(queue.Failed());
    ASSERT_EQ(Told.size(), 1u);
    EXPECT_NE(Told[0].find("(port COM13, wynik failed) zakończył się kodem 4."), std::string::npos)
        << Told[0];
    EXPECT_NE(Told[0].find("\nWypisał:\n  database unreachable"), std::string::npos) << Told[0];
}

TEST_F(HookUnderWine, EndsAHookPastItsTimeWithWhatItStarted) {
    ::SetEnvironmentVariableW(L"TAV_TEST_HOOK_MODE", L"hang");
    const auto began = std::chrono::steady_clock::now();
    {
        cli::THookQueue queue({Hook(), 1s, false}, Tell);
        queue.Push("{}\n", "COM13", "programmed", std::nullopt);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - began, EventLimit);
    ASSERT_EQ(Told.size(), 1u);
    EXPECT_NE(Told[0].find("nie skończył się w ciągu 1 s"), std::string::npos) << Told[0];
    EXPECT_NE(Told[0].find("waiting for the server"), std::string::npos) << Told[0];

    // The process the hook started ended with its job.
    const std::string child = Read();
    ASSERT_FALSE(child.empty()) << "the hook did not start its child";
    const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::stoul(child)));
    if (process != nullptr) {
        EXPECT_EQ(::WaitForSingleObject(process, static_cast<DWORD>(EventLimit / 1ms)),
                  WAIT_OBJECT_0)
            << "the hook's child still runs";
        ::CloseHandle(process);
    }
}

TEST_F(HookUnderWine, RunsOnlyExeAndComFiles) {
    const fs::path batch = Dir / "hook.bat";
    std::ofstream(batch) << "@echo off\r\n";
    const fs::path fake = Dir / "fake.exe";
    std::ofstream(fake) << "no program at all\r\n";
    const struct {
        std::string Path;
        bool Runnable;
        const char *Says;
    } cases[] = {
        {Hook(), true, ""},
        {batch.string(), false, "to nie jest program .exe ani .com"},
        {Dir.string(), false, "to katalog"},
        {(Dir / "missing.exe").string(), false, ""},
        {fake.string(), true, ""},
    };
    for (const auto &c : cases) {
        std::string why;
        EXPECT_EQ(platform::IsRunnableProgram(c.Path, why), c.Runnable) << c.Path;
        EXPECT_NE(why.find(c.Says), std::string::npos) << c.Path << ": " << why;
        EXPECT_EQ(c.Runnable, why.empty()) << c.Path << ": " << why;
    }
    // A file that only looks like a program is refused by the system.
    platform::TProcessOrder order;
    order.Path = fake.string();
    const platform::TProcessResult result = platform::RunProcess(order);
    EXPECT_EQ(result.End, platform::TProcessEnd::NotStarted);
    EXPECT_FALSE(result.Error.empty());
}

} // namespace
