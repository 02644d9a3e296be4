// The file seam against the POSIX kinds of file: FIFOs and devices are never read and
// never block the read, a symbolic link as the log's last component, a terminal (the
// port) and the kernel's pseudo-files are refused with nothing touched, and a write past
// the file size limit is an error that Append reports and undoes, also while another
// program appends to the same file.
#include "files.h"
#include "files_posix_p.h"
#include "pty_pair.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <linux/magic.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using platform::FileError;

// A call that would block forever on a FIFO is given this long before the test releases
// it and fails; a non-blocking one returns at once.
constexpr auto HangLimit = std::chrono::seconds(20);

class FilesPosix : public ::testing::Test {
protected:
    std::string Write(const std::string &Name, const std::string &Content) {
        return Temp.Write(Name, Content);
    }
    static std::string Read(const std::string &Path) { return testsupport::ReadFile(Path); }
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

    testsupport::TTempDir Temp{"tav-files-posix"};
    const std::string Dir = Temp.Path().string();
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

TEST_F(FilesPosix, AWritePastTheFileSizeLimitIsReportedAndUndone) {
    platform::ReportFileSizeLimitAsError(); // without it, SIGXFSZ would end the test
    const std::string log = Dir + "/run.log";
    platform::AppendOpen opened = platform::OpenAppendFile(log, {});
    ASSERT_EQ(opened.Error, FileError::None) << opened.Message;
    FileSizeLimit limit(64);
    ASSERT_TRUE(limit.Set);
    std::string why;
    EXPECT_TRUE(opened.File.Append(std::string(40, 'a') + "\n", why)) << why;
    // Half of it would fit: none of it stays.
    EXPECT_FALSE(opened.File.Append(std::string(40, 'b') + "\n", why));
    EXPECT_EQ(why, std::generic_category().message(EFBIG));
    EXPECT_FALSE(opened.File.Append(std::string(40, 'c') + "\n", why));
    EXPECT_TRUE(opened.File.Append(std::string(10, 'd') + "\n", why))
        << "a line that fits: " << why;
    EXPECT_TRUE(opened.File.Keep(why)) << why;
    EXPECT_TRUE(opened.File.Close(why)) << why;
    EXPECT_EQ(Read(log), std::string(40, 'a') + "\n" + std::string(10, 'd') + "\n");
}

// Two programs append to one file at once, one of them on a disk that fills (its file size
// limit): each undoes its own failed lines under the file's lock, never a line of the
// other, and neither clips the other's lines.
TEST_F(FilesPosix, TwoProgramsAppendingToOneFileLeaveOnlyWholeLines) {
    const std::string log = Dir + "/shared.log";
    constexpr int Lines = 2000;
    // Lines of several lengths, so that a clipped or glued line cannot pass for a whole one.
    const auto line = [](char Who, int I) {
        return std::string(1, Who) + std::to_string(I) + ":" + std::string(20 + I % 97, Who) + "\n";
    };
    const auto writer = [&](char Who, rlim_t Limit) {
        const pid_t child = ::fork();
        if (child != 0)
            return child;
        platform::ReportFileSizeLimitAsError();
        rlimit l{};
        ::getrlimit(RLIMIT_FSIZE, &l);
        l.rlim_cur = Limit;
        platform::AppendOpen opened = platform::OpenAppendFile(log, {});
        if (::setrlimit(RLIMIT_FSIZE, &l) != 0 || opened.Error != FileError::None)
            ::_exit(100);
        std::string why;
        int failed = 0;
        for (int i = 0; i < Lines; ++i)
            failed += opened.File.Append(line(Who, i), why) ? 0 : 1;
        // The limited writer must have met its limit; the other never fails.
        ::_exit(failed > 0 ? 1 : 0);
    };
    const pid_t full = writer('f', 60 * 1024);
    const pid_t other = writer('w', RLIM_INFINITY);
    ASSERT_GT(full, 0);
    ASSERT_GT(other, 0);
    for (const auto &[pid, want] : {std::pair{full, 1}, std::pair{other, 0}}) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), want)
            << (pid == full ? "the writer with a limit" : "the other");
    }

    const std::string content = Read(log);
    ASSERT_FALSE(content.empty());
    EXPECT_EQ(content.back(), '\n');
    std::istringstream lines(content);
    int fromOther = 0;
    for (std::string got; std::getline(lines, got);) {
        const char who = got.empty() ? '?' : got[0];
        const int i = std::atoi(got.c_str() + 1);
        ASSERT_EQ(got + "\n", line(who, i)) << "a clipped or glued line";
        if (who == 'w') {
            EXPECT_EQ(i, fromOther) << "the other writer's lines all stay, in order";
            ++fromOther;
        }
    }
    EXPECT_EQ(fromOther, Lines);
}

// Files of the kernel's pseudo-file systems are never appended to: their writes act on the
// system (/proc/self/comm renames the process). tmpfs keeps what is written and stays
// allowed. Only the file systems mounted here are tried.
TEST_F(FilesPosix, PseudoFilesAreRefusedTmpfsIsNot) {
    const auto comm = [] { return Read("/proc/self/comm"); };
    const std::string name = comm();
    const struct {
        std::string Path;
        const char *FileSystem;
    } cases[] = {
        {"/proc/self/comm", "proc"},
        {"/proc/sys/kernel/hostname", "proc"},
        {"/sys/kernel/uevent_seqnum", "sysfs"},
        {"/sys/fs/cgroup/cgroup.controllers", "cgroup2"},
        {"/sys/fs/cgroup/pids/tasks", "cgroup"},
        {"/sys/kernel/security/lsm", "securityfs"},
        {"/sys/kernel/debug/sleep_time", "debugfs"},
        {"/sys/kernel/tracing/trace_marker", "tracefs"},
        {"/proc/self/new-file", "proc"}, // to be created
    };
    int tried = 0;
    for (const auto &c : cases) {
        struct statfs fs {};
        const std::string folder = c.Path.substr(0, c.Path.rfind('/'));
        if (::statfs(folder.c_str(), &fs) != 0 ||
            platform::PseudoFileSystemName(static_cast<uint32_t>(fs.f_type)) != c.FileSystem)
            continue; // not mounted here
        ++tried;
        const platform::AppendOpen opened = platform::OpenAppendFile(c.Path, {});
        EXPECT_EQ(opened.Error, FileError::PseudoFile) << c.Path << ": " << opened.Message;
        EXPECT_EQ(opened.Message, c.FileSystem) << c.Path;
        EXPECT_FALSE(opened.File.IsOpen()) << c.Path;
    }
    EXPECT_GE(tried, 2) << "proc and sysfs are mounted wherever this runs";
    EXPECT_EQ(comm(), name) << "the process was renamed";

    // The descriptor decides: an open file of proc is one, this test's folder none.
    const platform::unique_fd proc(::open("/proc/self/comm", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(proc.valid());
    EXPECT_EQ(platform::PseudoFileSystemOf(proc.get()), "proc");
    const platform::unique_fd dir(::open(Dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_EQ(platform::PseudoFileSystemOf(dir.get()), std::nullopt);

    struct statfs shm {};
    if (::statfs("/dev/shm", &shm) == 0 && shm.f_type == TMPFS_MAGIC) {
        char path[] = "/dev/shm/tav-files-XXXXXX";
        const platform::unique_fd made(::mkstemp(path));
        ASSERT_TRUE(made.valid());
        platform::AppendOpen opened = platform::OpenAppendFile(path, {});
        EXPECT_EQ(opened.Error, FileError::None) << opened.Message;
        std::string why;
        EXPECT_TRUE(opened.File.Append("kept\n", why)) << why;
        EXPECT_EQ(Read(path), "kept\n");
        ::unlink(path);
    }
}

// Every pseudo-file system by its statfs type; the file systems that keep data are none.
TEST(PseudoFileSystems, AreKnownByTheirType) {
    const struct {
        uint64_t Type;
        std::optional<std::string_view> Name;
    } cases[] = {
        {PROC_SUPER_MAGIC, "proc"},        {SYSFS_MAGIC, "sysfs"},
        {DEBUGFS_MAGIC, "debugfs"},        {TRACEFS_MAGIC, "tracefs"},
        {SECURITYFS_MAGIC, "securityfs"},  {CGROUP_SUPER_MAGIC, "cgroup"},
        {CGROUP2_SUPER_MAGIC, "cgroup2"},  {0x62656570, "configfs"},
        {EFIVARFS_MAGIC, "efivarfs"},      {TMPFS_MAGIC, std::nullopt},
        {EXT4_SUPER_MAGIC, std::nullopt},  {NFS_SUPER_MAGIC, std::nullopt},
        {0x65735546, std::nullopt}, // FUSE
        {BTRFS_SUPER_MAGIC, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(platform::PseudoFileSystemName(c.Type), c.Name) << std::hex << c.Type;
}

} // namespace
