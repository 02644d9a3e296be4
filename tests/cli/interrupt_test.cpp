// The operator's input lines and the signals of tav100-cli on POSIX: lines read in bounded
// blocks (several lines in one block, the longest line, a longer one refused, an input
// without line breaks), SIGHUP told apart from SIGINT and ending a wait, SIGPIPE ignored.
// The signals are tried in a child process each: their flags stay set once seen.
#include "interrupt.h"
#include "linereader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using platform::TInputEnd;

// A pipe whose read end is a stream for ReadInputLine; Write sends the operator's bytes.
struct TInputPipe {
    TInputPipe() {
        int fds[2];
        if (::pipe(fds) == 0) {
            In = ::fdopen(fds[0], "r");
            Writer = fds[1];
        }
    }
    ~TInputPipe() {
        CloseWriter();
        if (In)
            std::fclose(In);
    }
    bool Write(const std::string &Bytes) const {
        return ::write(Writer, Bytes.data(), Bytes.size()) == static_cast<ssize_t>(Bytes.size());
    }
    void CloseWriter() {
        if (Writer >= 0)
            ::close(Writer);
        Writer = -1;
    }
    std::FILE *In = nullptr;
    int Writer = -1;
};

struct TExpected {
    TInputEnd End;
    std::string Text;
};

TEST(InputLine, IsReadInBoundedBlocks) {
    const std::string longest(platform::MaxInputLine, 'x');
    const struct {
        const char *Name;
        std::string Input;
        std::vector<TExpected> Lines; // what successive reads give
    } cases[] = {
        {"an answer", "T\n", {{TInputEnd::Line, "T"}, {TInputEnd::Ended, ""}}},
        {"an empty line (Enter)", "\n", {{TInputEnd::Line, ""}, {TInputEnd::Ended, ""}}},
        {"several lines in one block",
         "one\ntwo\n\nthree\n",
         {{TInputEnd::Line, "one"},
          {TInputEnd::Line, "two"},
          {TInputEnd::Line, ""},
          {TInputEnd::Line, "three"},
          {TInputEnd::Ended, ""}}},
        {"a line ended by CR LF", "Tak\r\n", {{TInputEnd::Line, "Tak"}, {TInputEnd::Ended, ""}}},
        {"the longest line",
         longest + "\nT\n",
         {{TInputEnd::Line, longest}, {TInputEnd::Line, "T"}, {TInputEnd::Ended, ""}}},
        {"a byte too long", longest + "y\n", {{TInputEnd::TooLong, ""}}},
        {"no line break at all", std::string(10000, 'z'), {{TInputEnd::TooLong, ""}}},
        {"the input's end inside a line", "par", {{TInputEnd::Ended, ""}}},
        {"no input", "", {{TInputEnd::Ended, ""}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        TInputPipe pipe;
        ASSERT_NE(pipe.In, nullptr);
        // The writer runs beside the reads: a pipe holds less than the longest input.
        std::thread writer([&] {
            EXPECT_TRUE(pipe.Write(c.Input));
            pipe.CloseWriter();
        });
        for (const TExpected &want : c.Lines) {
            const platform::TInputLine got = platform::ReadInputLine(pipe.In);
            EXPECT_EQ(got.End, want.End);
            EXPECT_EQ(got.Text, want.Text);
        }
        // What a refused line left is read away before the writer is waited for.
        while (platform::ReadInputLine(pipe.In).End != TInputEnd::Ended) {
        }
        writer.join();
    }
    // The answer's reading: a line, or none for everything else.
    TInputPipe pipe;
    ASSERT_TRUE(pipe.Write("n\n" + longest + "xx\n"));
    pipe.CloseWriter();
    EXPECT_EQ(platform::ReadAnswerLine(pipe.In), "n");
    EXPECT_EQ(platform::ReadAnswerLine(pipe.In), std::nullopt);
}

// An input that never brings a line break (/dev/zero) ends the wait at once.
TEST(InputLine, AnEndlessInputIsRefusedAtOnce) {
    std::FILE *zero = std::fopen("/dev/zero", "r");
    ASSERT_NE(zero, nullptr);
    EXPECT_EQ(platform::ReadInputLine(zero).End, TInputEnd::TooLong);
    EXPECT_EQ(platform::ReadAnswerLine(zero), std::nullopt);
    std::fclose(zero);
}

class Signals : public ::testing::Test {
protected:
    // A thread raises the signal while the wait may already be under way.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Exits 0 when the checks hold in the child, else with the number of the first that failed.
#define CHECK_OR_EXIT(Condition, Code)                                                             \
    do {                                                                                           \
        if (!(Condition))                                                                          \
            std::_Exit(Code);                                                                      \
    } while (false)

TEST_F(Signals, HangUpEndsTheWaitButNoRun) {
    EXPECT_EXIT(
        {
            platform::InstallInterruptHandlers();
            TInputPipe pipe; // its writer stays open: only the signal ends the wait
            std::thread hangUp([] { ::kill(::getpid(), SIGHUP); });
            const platform::TInputLine line = platform::ReadInputLine(pipe.In);
            hangUp.join();
            CHECK_OR_EXIT(line.End == TInputEnd::Interrupted, 1);
            CHECK_OR_EXIT(platform::HungUp(), 2);
            CHECK_OR_EXIT(!platform::Interrupted(), 3); // the unit under way goes on
            // A line already there is not taken after a hang-up: no new unit starts.
            CHECK_OR_EXIT(pipe.Write("\n"), 4);
            CHECK_OR_EXIT(platform::ReadInputLine(pipe.In).End == TInputEnd::Interrupted, 5);
            platform::ReleaseHangUp();
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(Signals, InterruptIsNoHangUp) {
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        EXPECT_EXIT(
            {
                platform::InstallInterruptHandlers();
                TInputPipe pipe;
                std::thread interrupt([signal] { ::kill(::getpid(), signal); });
                const platform::TInputLine line = platform::ReadInputLine(pipe.In);
                interrupt.join();
                CHECK_OR_EXIT(line.End == TInputEnd::Interrupted, 1);
                CHECK_OR_EXIT(platform::Interrupted(), 2);
                CHECK_OR_EXIT(!platform::HungUp(), 3);
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// A reader that went away (| head) makes the write fail with EPIPE; the program lives on.
TEST_F(Signals, ALostReaderIsAnErrorOfTheWrite) {
    EXPECT_EXIT(
        {
            platform::InstallInterruptHandlers();
            int fds[2];
            CHECK_OR_EXIT(::pipe(fds) == 0, 1);
            ::close(fds[0]);
            const ssize_t n = ::write(fds[1], "x", 1);
            CHECK_OR_EXIT(n == -1 && errno == EPIPE, 2);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace

namespace {

// Waits until the reader has the line asked for, for 10 s at most.
std::optional<platform::TInputLine> LineOf(cli::TLineReader &Reader) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::optional<platform::TInputLine> line;
    while (!(line = Reader.Take()) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return line;
}

// A station's reader: a line is read only when one is asked for and is taken once;
// stopping ends a read under way at once (the wait is cancelled, not left to the
// program's end), with no line typed.
TEST_F(Signals, TheLineReaderReadsWhenAskedAndStopsAReadUnderWay) {
    EXPECT_EXIT(
        {
            platform::InstallInterruptHandlers();
            TInputPipe pipe; // its writer stays open: only the stop ends the last read
            CHECK_OR_EXIT(pipe.Write("SN-1\nSN-2\n"), 1);
            cli::TLineReader reader(pipe.In);
            CHECK_OR_EXIT(!reader.Take() && !reader.Asked(), 2);
            for (const char *expected : {"SN-1", "SN-2"}) {
                reader.Want();
                const std::optional<platform::TInputLine> line = LineOf(reader);
                CHECK_OR_EXIT(line && line->End == TInputEnd::Line && line->Text == expected, 3);
                CHECK_OR_EXIT(!reader.Take(), 4); // taken once
            }
            reader.Want();
            const auto began = std::chrono::steady_clock::now();
            reader.Stop();
            CHECK_OR_EXIT(std::chrono::steady_clock::now() - began < std::chrono::seconds(4), 5);
            CHECK_OR_EXIT(!reader.Take(), 6);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
