// tav100-cli's log file as its terminal view keeps it: earlier runs stay, each run
// begins with a line of its own, the image and the port are never written, and a write
// that fails is told once on the error stream and remembered for the exit status.
#include "pty_pair.h"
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

class LogFile : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tav-cli-log-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        Dir = pattern;
        Out = std::tmpfile();
        Err = std::tmpfile();
        ASSERT_TRUE(Out != nullptr && Err != nullptr);
        Options.Command = cli::TCommand::Program;
        Options.Port = "/dev/ttyUSB0";
        Options.LogFile = Dir + "/run.log";
        Options.Quiet = true;
    }
    void TearDown() override {
        std::fclose(Out);
        std::fclose(Err);
        std::error_code ec;
        fs::remove_all(Dir, ec);
    }

    cli::TTerminalView View() const {
        return cli::TTerminalView(Options, cli::TTerminal{Out, Err, stdin, false, false});
    }
    std::string Write(const std::string &Name, const std::string &Content) const {
        const std::string path = Dir + "/" + Name;
        std::ofstream(path, std::ios::binary) << Content;
        return path;
    }
    static std::string Read(const std::string &Path) {
        std::ifstream in(Path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static std::string Said(std::FILE *Stream) {
        std::fflush(Stream);
        std::rewind(Stream);
        std::string text;
        for (int c; (c = std::fgetc(Stream)) != EOF;)
            text += static_cast<char>(c);
        return text;
    }

    std::string Dir;
    std::FILE *Out = nullptr;
    std::FILE *Err = nullptr;
    cli::TOptions Options;
};

TEST_F(LogFile, EachRunIsAppendedAfterALineThatStartsIt) {
    Write("run.log", "an earlier run\n");
    Options.Image = Write("fw.img", "image");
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
        std::regex_match(Read(Options.LogFile),
                         std::regex("an earlier run\n" + start + "10 20 30\n" + start + "40 50\n")))
        << Read(Options.LogFile);
    EXPECT_EQ(Said(Err), "");
}

TEST_F(LogFile, IsNeverTheImageOrThePortAndTouchesNeither) {
    testsupport::PtyPair port;
    ASSERT_TRUE(port.Open(true));
    Options.Port = port.SlavePath;
    Options.Image = Write("fw.img", "the image");
    const std::string hardLink = Dir + "/hard.img";
    const std::string symLink = Dir + "/sym.log";
    fs::create_hard_link(Options.Image, hardLink);
    fs::create_symlink(Options.Image, symLink);
    const struct {
        const char *What;
        std::string Log;
        const char *Says;
    } cases[] = {
        {"the image", Options.Image, "to ten sam plik co "},
        {"a hard link to the image", hardLink, "to ten sam plik co "},
        {"a symbolic link to the image", symLink, "to dowiązanie symboliczne"},
        {"the port", port.SlavePath, "to ten sam plik co "},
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
    EXPECT_EQ(Read(Options.Image), "the image");
    EXPECT_TRUE(testsupport::StaysQuiet(port.Master.get(), std::chrono::milliseconds(100)));

    // The list is the caller's: any file named in it is refused, and named in the text.
    Options.LogFile = Write("other.log", "kept");
    cli::TTerminalView view = View();
    std::string error;
    EXPECT_FALSE(view.OpenLog({"", Options.LogFile}, error));
    EXPECT_NE(error.find("to ten sam plik co " + Options.LogFile), std::string::npos) << error;
    EXPECT_EQ(Read(Options.LogFile), "kept");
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
    EXPECT_FALSE(view.LogFailed());
    for (int i = 0; i < 5; ++i)
        view.Log(std::string(60, 'b'));
    EXPECT_TRUE(view.LogFailed());
    EXPECT_FALSE(view.CloseLog());
    const std::string said = Said(Err);
    EXPECT_EQ(said, "Zapis do pliku logu " + Options.LogFile + " nie powiódł się (" +
                        std::generic_category().message(EFBIG) +
                        "): log jest niepełny, dalsze wiersze nie są zapisywane.\n");
    EXPECT_EQ(fs::file_size(Options.LogFile), started + 100) << "nothing after the failure";
}

} // namespace
