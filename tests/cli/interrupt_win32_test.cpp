// The console's control handler of tav100-cli.exe, called as the system calls it, on a
// thread of its own (Wine cannot send a close, logoff or shutdown): Ctrl+C is handled at
// once as an interrupt, a close is a hang-up that keeps the process until the program
// releases it. And the operator's lines through the C runtime, the longest and a longer one.
#include "interrupt.h"
#include "interrupt_win32_p.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using platform::TInputEnd;

// Only a failing test waits this long.
constexpr auto Generous = 20s;

TEST(InputLine, TheLongestLineAndNoLonger) {
    char path[MAX_PATH];
    ASSERT_NE(GetTempPathA(MAX_PATH, path), 0u);
    const std::string file = std::string(path) + "tav-input-line.txt";
    const std::string longest(platform::MaxInputLine, 'x');
    {
        std::FILE *out = std::fopen(file.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fputs(("T\r\n" + longest + "\n" + longest + "yy\n").c_str(), out);
        std::fclose(out);
    }
    std::FILE *in = std::fopen(file.c_str(), "r");
    ASSERT_NE(in, nullptr);
    platform::TInputLine line = platform::ReadInputLine(in);
    EXPECT_EQ(line.End, TInputEnd::Line);
    EXPECT_EQ(line.Text, "T");
    line = platform::ReadInputLine(in);
    EXPECT_EQ(line.End, TInputEnd::Line);
    EXPECT_EQ(line.Text, longest);
    EXPECT_EQ(platform::ReadInputLine(in).End, TInputEnd::TooLong);
    std::fclose(in);
    std::remove(file.c_str());
}

// Last in this program, and one test in this order: the flags stay set once seen, and
// a read of the input ends at once after them.
TEST(ConsoleHandler, InterruptAtOnceCloseHeldUntilReleased) {
    EXPECT_EQ(platform::OnConsoleEvent(CTRL_C_EVENT), TRUE);
    EXPECT_TRUE(platform::Interrupted());
    EXPECT_FALSE(platform::HungUp());
    // No hang-up yet: a release holds nothing and keeps nothing released.
    platform::ReleaseHangUp();

    std::atomic<bool> returned{false};
    auto close = std::async(std::launch::async, [&returned] {
        const BOOL handled = platform::OnConsoleEvent(CTRL_CLOSE_EVENT);
        returned = true;
        return handled;
    });
    const auto until = std::chrono::steady_clock::now() + Generous;
    while (!platform::HungUp() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(platform::HungUp()) << "the close was not noted";
    // Held: the system would end the process as soon as the handler returns. A handler
    // that returns at once has done so well within this.
    EXPECT_EQ(close.wait_for(300ms), std::future_status::timeout) << "the close was not held";
    EXPECT_FALSE(returned);
    platform::ReleaseHangUp(); // the unit's line is written
    ASSERT_EQ(close.wait_for(Generous), std::future_status::ready) << "the release was lost";
    EXPECT_EQ(close.get(), TRUE);
    // Released once, a later logoff or shutdown is let through at once.
    for (const DWORD event : {CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT}) {
        auto later =
            std::async(std::launch::async, [event] { return platform::OnConsoleEvent(event); });
        EXPECT_EQ(later.wait_for(Generous), std::future_status::ready);
    }
    // The wait for the operator's line ends at once: nobody is there to answer.
    EXPECT_EQ(platform::ReadInputLine(stdin).End, TInputEnd::Interrupted);
}

} // namespace
