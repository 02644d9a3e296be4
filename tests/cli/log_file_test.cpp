// tav100-cli's log file and output as its terminal view keeps them: earlier runs stay,
// each run begins with a line of its own, the image, the port and the kernel's files are
// never written, a line is whole or absent, and a write that fails (the log's or the
// output's) is told once on the error stream and remembered for the exit status.
#include "pty_pair.h"
#include "temp_dir.h"
#include "terminalview.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sys/resource.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::Written;

class LogFile : public ::testing::Test {
protected:
    void SetUp() override {
        Out = std::tmpfile();
        Err = std::tmpfile();
        ASSERT_TRUE(Out != nullptr && Err != nullptr);
        Options.Command = cli::TCommand::Program;
        Options.Port = "/dev/ttyUSB0";
        Options.LogFile = Dir.File("run.log");
        Options.Quiet = true;
    }
    void TearDown() override {
        std::fclose(Out);
        std::fclose(Err);
    }

    cli::TTerminalView View() const {
        return cli::TTerminalView(Options, cli::TTerminal{Out, Err, stdin, false, false});
    }
    testsupport::TTempDir Dir{"tav-cli-log"};
    std::FILE *Out = nullptr;
    std::FILE *Err = nullptr;
    cli::TOptions Options;
};

TEST_F(LogFile, EachRunIsAppendedAfterALineThatStartsIt) {
    Dir.Write("run.log", "an earlier run\n");
    Options.Image = Dir.Write("fw.img", "image");
    for (const char *line : {"10 20 30", "40 50"}) {
        cli::TTerminalView view = View();
        std::string error;
        ASSERT_TRUE(view.OpenLog(error)) << error;
        view.Log(line);
        EXPECT_TRUE(view.CloseLog());
        EXPECT_FALSE(view.LogFailed());
    }
    const std::string start = "=== Początek przebiegu \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d: "
                              "port /dev/ttyUSB0, obraz " +
                              Options.Image + " ===\n";
    EXPECT_TRUE(
        std::regex_match(ReadFile(Options.LogFile),
                         std::regex("an earlier run\n" + start + "10 20 30\n" + start + "40 50\n")))
        << ReadFile(Options.LogFile);
    EXPECT_EQ(Written(Err), "");
}

TEST_F(LogFile, IsNeverTheImageOrThePortAndTouchesNeither) {
    testsupport::PtyPair port;
    ASSERT_TRUE(port.Open(true));
    Options.Port = port.SlavePath;
    Options.Image = Dir.Write("fw.img", "the image");
    const std::string hardLink = Dir.File("hard.img");
    const std::string symLink = Dir.File("sym.log");
    fs::create_hard_link(Options.Image, hardLink);
    fs::create_symlink(Options.Image, symLink);
    const std::string comm = ReadFile("/proc/self/comm");
    const struct {
        const char *What;
        std::string Log;
        const char *Says;
    } cases[] = {
        {"the image", Options.Image, "to ten sam plik co "},
        {"a hard link to the image", hardLink, "to ten sam plik co "},
        {"a symbolic link to the image", symLink, "to dowiązanie symboliczne"},
        {"the port", port.SlavePath, "to ten sam plik co "},
        // Writing there would rename this process.
        {"a file of proc", "/proc/self/comm", "to plik specjalny jądra systemu"},
    };
    for (const auto &c : cases) {
        Options.LogFile = c.Log;
        cli::TTerminalView view = View();
        std::string error;
        EXPECT_FALSE(view.OpenLog(error)) << c.What;
        EXPECT_EQ(error.rfind("Nie można użyć pliku logu " + c.Log + ": " + c.Says, 0), 0u)
            << c.What << ": " << error;
        view.Log("a line that must go nowhere");
    }
    EXPECT_EQ(ReadFile(Options.Image), "the image");
    EXPECT_EQ(ReadFile("/proc/self/comm"), comm) << "the process was renamed";
    EXPECT_TRUE(testsupport::StaysQuiet(port.Master.get(), std::chrono::milliseconds(100)));

    // The list is the caller's: any file named in it is refused, and named in the text.
    Options.LogFile = Dir.Write("other.log", "kept");
    cli::TTerminalView view = View();
    std::string error;
    EXPECT_FALSE(view.OpenLog({"", Options.LogFile}, error));
    EXPECT_NE(error.find("to ten sam plik co " + Options.LogFile), std::string::npos) << error;
    EXPECT_EQ(ReadFile(Options.LogFile), "kept");
}

TEST_F(LogFile, WithoutALogNothingIsOpenedOrFails) {
    Options.LogFile.clear();
    cli::TTerminalView view = View();
    std::string error;
    EXPECT_TRUE(view.OpenLog(error));
    view.Log("nowhere");
    EXPECT_TRUE(view.CloseLog());
    EXPECT_FALSE(view.LogFailed());
}

// Restores the file size limit and SIGXFSZ's default when the test ends.
struct FileSizeLimit {
    explicit FileSizeLimit(rlim_t Bytes) {
        ::getrlimit(RLIMIT_FSIZE, &Old);
        rlimit limit = Old;
        limit.rlim_cur = Bytes;
        Set = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &Old);
        std::signal(SIGXFSZ, SIG_DFL);
    }
    rlimit Old{};
    bool Set = false;
};

TEST_F(LogFile, AFailedWriteIsToldOnceAndRemembered) {
    platform::ReportFileSizeLimitAsError();
    cli::TTerminalView view = View();
    std::string error;
    ASSERT_TRUE(view.OpenLog(error)) << error;
    const uintmax_t started = fs::file_size(Options.LogFile);
    FileSizeLimit limit(started + 100); // as a full disk would: the next writes fail
    ASSERT_TRUE(limit.Set);
    view.Log(std::string(60, 'a'));
    EXPECT_TRUE(view.KeepLog());
    EXPECT_FALSE(view.LogFailed());
    for (int i = 0; i < 5; ++i)
        view.Log(std::string(60, 'b'));
    EXPECT_TRUE(view.LogFailed());
    EXPECT_FALSE(view.KeepLog()) << "the unit's end learns of the failure";
    EXPECT_FALSE(view.CloseLog());
    const std::string said = Written(Err);
    EXPECT_EQ(said, "Zapis do pliku logu " + Options.LogFile + " nie powiódł się (" +
                        std::generic_category().message(EFBIG) +
                        "): log jest niepełny, dalsze wiersze nie są zapisywane.\n");
    // The line that did not fit whole is not there in part: the log ends with a whole line.
    EXPECT_EQ(ReadFile(Options.LogFile).substr(started), std::string(60, 'a') + "\n");
}

// Standard output that fails (a full disk, a pipe whose reader went away: | head) loses
// what goes there, never the run: told once on the error stream, remembered for the exit
// status, and nothing more is written to it.
TEST_F(LogFile, LostOutputIsToldOnceAndRemembered) {
    std::signal(SIGPIPE, SIG_IGN); // as tav100-cli has it
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]); // the reader is gone
    std::FILE *closedPipe = ::fdopen(fds[1], "w");
    std::FILE *full = std::fopen("/dev/full", "w");
    ASSERT_TRUE(closedPipe != nullptr && full != nullptr);
    const struct {
        const char *What;
        std::FILE *Out;
        std::FILE *Json;
        int Code;
    } cases[] = {
        {"texts to a full disk", full, nullptr, ENOSPC},
        {"objects to a pipe without a reader", Out, closedPipe, EPIPE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.What);
        std::rewind(Err);
        ASSERT_EQ(::ftruncate(::fileno(Err), 0), 0);
        Options.LogFile.clear();
        Options.Quiet = false;
        cli::TTerminalView view(Options, cli::TTerminal{c.Out, Err, stdin, false, false, c.Json});
        EXPECT_FALSE(view.OutputLost());
        view.ShowStep("Identyfikacja", TRunStep::Identify);
        view.ShowProgress(1, 4, 100, 1.0);
        view.Say("Podsumowanie: zaprogramowano");
        EXPECT_TRUE(view.OutputLost());
        view.ShowSuccess(); // the run goes on to its end
        TRunOutcome programmed;
        programmed.Result = TRunResult::Programmed;
        view.RunEnded(programmed);
        ASSERT_TRUE(view.Ended());
        EXPECT_EQ(view.Ended()->Result, TRunResult::Programmed);
        const std::string said = Written(Err);
        EXPECT_EQ(said, "Zapis na wyjście nie powiódł się (" +
                            std::generic_category().message(c.Code) +
                            "): dalsze wyniki nie są tam zapisywane.\n");
    }
    std::fclose(full);
    std::fclose(closedPipe);
}

} // namespace
