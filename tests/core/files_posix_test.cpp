// The file seam against the POSIX kinds of file: FIFOs and devices are never read and
// never block the read, a symbolic link as the log's last component and a terminal (the
// port) are refused with nothing touched, and a write past the file size limit is an
// error that Append reports.
#include "files.h"
#include "pty_pair.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using platform::FileError;

// A call that would block forever on a FIFO is given this long before the test releases
// it and fails; a non-blocking one returns at once.
constexpr auto HangLimit = std::chrono::seconds(20);

class FilesPosix : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tav-files-posix-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        Dir = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(Dir, ec);
    }

    std::string Write(const std::string &Name, const std::string &Content) {
        const std::string path = Dir + "/" + Name;
        std::ofstream(path, std::ios::binary) << Content;
        return path;
    }
    static std::string Read(const std::string &Path) {
        std::ifstream in(Path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string Fifo(const std::string &Name) {
        const std::string path = Dir + "/" + Name;
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        return path;
    }
    // Runs Call; when it has not returned within HangLimit, opens both ends of Fifo so
    // that a blocked open or read ends, and fails the test.
    template <class F> auto WithoutHanging(F Call, const std::string &Fifo) {
        auto pending = std::async(std::launch::async, Call);
        if (pending.wait_for(HangLimit) != std::future_status::ready) {
            ADD_FAILURE() << "the call blocked on " << Fifo;
            const int reader = ::open(Fifo.c_str(), O_RDONLY | O_NONBLOCK);
            const int writer = ::open(Fifo.c_str(), O_WRONLY | O_NONBLOCK);
            for (int fd : {writer, reader})
                if (fd >= 0)
                    ::close(fd);
        }
        return pending.get();
    }

    std::string Dir;
};

TEST_F(FilesPosix, ReadsNoFifoOrDeviceAndNeverBlocks) {
    const std::string fifo = Fifo("fifo");
    // A FIFO with a writer that never writes would block a blocking read for ever.
    const platform::unique_fd writer(::open(fifo.c_str(), O_RDWR | O_NONBLOCK));
    ASSERT_TRUE(writer.valid());
    const std::string lonely = Fifo("lonely"); // no writer: a blocking open would wait
    for (const std::string &path :
         {fifo, lonely, std::string("/dev/zero"), std::string("/dev/null")}) {
        const auto read =
            WithoutHanging([&path] { return platform::ReadRegularFile(path, 1 << 20); }, lonely);
        EXPECT_EQ(read.Error, FileError::NotRegular) << path;
        EXPECT_TRUE(read.Content.empty()) << path;
    }
}

TEST_F(FilesPosix, ReadsThroughASymbolicLinkButNotAnUnreadableFile) {
    const std::string image = Write("fw.img", "bytes");
    const std::string link = Dir + "/link.img";
    ASSERT_EQ(::symlink(image.c_str(), link.c_str()), 0);
    const platform::FileContent read = platform::ReadRegularFile(link, 5);
    ASSERT_EQ(read.Error, FileError::None) << read.Message;
    EXPECT_EQ(read.Content.size(), 5u);

    // Reading the memory of this process at offset 0, never mapped, fails for root too.
    const platform::FileContent mem = platform::ReadRegularFile("/proc/self/mem", 1 << 20);
    EXPECT_EQ(mem.Error, FileError::Unreadable);
    EXPECT_FALSE(mem.Message.empty()) << "the system's reason is kept";
    if (::geteuid() != 0) {
        ASSERT_EQ(::chmod(image.c_str(), 0), 0);
        EXPECT_EQ(platform::ReadRegularFile(image, 5).Error, FileError::Unreadable);
    }
}

TEST_F(FilesPosix, LogRefusesSymbolicLinksFifosAndTerminalsTouchingNothing) {
    const std::string target = Write("kept.txt", "kept");
    const std::string toFile = Dir + "/to-file.log";
    const std::string dangling = Dir + "/dangling.log";
    ASSERT_EQ(::symlink(target.c_str(), toFile.c_str()), 0);
    ASSERT_EQ(::symlink((Dir + "/created-through-link").c_str(), dangling.c_str()), 0);
    const std::string fifo = Fifo("fifo.log");
    const platform::unique_fd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
    ASSERT_TRUE(reader.valid());
    testsupport::PtyPair port;
    ASSERT_TRUE(port.Open(true));

    const struct {
        const char *What;
        std::string Path;
        std::vector<std::string> MustNotBe;
        FileError Want;
    } cases[] = {
        {"a link to a file", toFile, {}, FileError::Symlink},
        {"a link to nothing", dangling, {}, FileError::Symlink},
        {"a FIFO with a reader", fifo, {}, FileError::NotRegular},
        {"a terminal", port.SlavePath, {}, FileError::NotRegular},
        {"the port", port.SlavePath, {"", port.SlavePath}, FileError::Forbidden},
        {"/dev/null", "/dev/null", {}, FileError::NotRegular},
    };
    for (const auto &c : cases) {
        const platform::AppendOpen opened =
            WithoutHanging([&c] { return platform::OpenAppendFile(c.Path, c.MustNotBe); }, fifo);
        EXPECT_EQ(opened.Error, c.Want) << c.What << ": " << opened.Message;
        EXPECT_FALSE(opened.File.IsOpen()) << c.What;
        EXPECT_EQ(opened.Matched, c.Want == FileError::Forbidden ? 1 : -1) << c.What;
    }
    EXPECT_EQ(Read(target), "kept");
    EXPECT_FALSE(fs::exists(Dir + "/created-through-link"));
    char byte = 0;
    EXPECT_EQ(::read(reader.get(), &byte, 1), 0) << "the FIFO's reader got nothing";
    EXPECT_TRUE(testsupport::StaysQuiet(port.Master.get(), std::chrono::milliseconds(100)));

    // Links before the last component are followed: only the log's own name must not be one.
    const std::string linkedDir = Dir + "/linked-dir";
    ASSERT_EQ(::mkdir((Dir + "/real-dir").c_str(), 0700), 0);
    ASSERT_EQ(::symlink((Dir + "/real-dir").c_str(), linkedDir.c_str()), 0);
    EXPECT_EQ(platform::OpenAppendFile(linkedDir + "/run.log", {}).Error, FileError::None);
    EXPECT_TRUE(fs::exists(Dir + "/real-dir/run.log"));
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

TEST_F(FilesPosix, AWritePastTheFileSizeLimitIsReported) {
    platform::ReportFileSizeLimitAsError(); // without it, SIGXFSZ would end the test
    const std::string log = Dir + "/run.log";
    platform::AppendOpen opened = platform::OpenAppendFile(log, {});
    ASSERT_EQ(opened.Error, FileError::None) << opened.Message;
    FileSizeLimit limit(64);
    ASSERT_TRUE(limit.Set);
    std::string why;
    EXPECT_TRUE(opened.File.Append(std::string(40, 'a'), why)) << why;
    EXPECT_FALSE(opened.File.Append(std::string(40, 'b'), why));
    EXPECT_EQ(why, std::generic_category().message(EFBIG));
    EXPECT_TRUE(opened.File.Close(why)) << why;
    EXPECT_EQ(fs::file_size(log), 64u) << "written up to the limit";
}

} // namespace
