// POSIX backend of the file seam: a file is opened once (O_NONBLOCK, O_CLOEXEC,
// O_NOCTTY; a file appended to also O_NOFOLLOW and O_APPEND) and judged by fstat and
// fstatfs on the descriptor; lines are appended under flock.
#include "files.h"

#include "files_posix_p.h"
#include "unique_fd.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <linux/magic.h>
#include <new>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <system_error>
#include <unistd.h>

namespace platform {

namespace {

constexpr size_t ReadChunk = 64 * 1024;

std::string Reason(int Code) {
    return std::generic_category().message(Code);
}

FileIdentity IdentityOf(const struct stat &St) {
    return FileIdentity{static_cast<uint64_t>(St.st_dev), static_cast<uint64_t>(St.st_ino)};
}

FileContent ReadFailure(FileError Error, int Code) {
    FileContent result;
    result.Error = Error;
    if (Code != 0)
        result.Message = Reason(Code);
    return result;
}

AppendOpen OpenFailure(FileError Error, int Code) {
    AppendOpen result;
    result.Error = Error;
    if (Code != 0)
        result.Message = Reason(Code);
    return result;
}

// Reads the descriptor of a regular file to its end into Into; a file that grows after
// its fstat (or a /proc file, whose size reads 0) still stops at MaxSize + 1 bytes.
FileError ReadAll(int Fd, uint64_t MaxSize, std::vector<uint8_t> &Into, int &Code) {
    uint8_t chunk[ReadChunk];
    while (true) {
        const ssize_t got = ::read(Fd, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            Code = errno;
            return FileError::Unreadable;
        }
        if (got == 0)
            return FileError::None;
        if (static_cast<uint64_t>(got) > MaxSize - std::min<uint64_t>(MaxSize, Into.size()))
            return FileError::TooLarge;
        Into.insert(Into.end(), chunk, chunk + got);
    }
}

// The pseudo-file systems by their statfs type. configfs has no constant of its own in
// linux/magic.h.
constexpr uint64_t ConfigFsMagic = 0x62656570;
struct TPseudoFileSystem {
    uint64_t Type;
    std::string_view Name;
};
constexpr std::array<TPseudoFileSystem, 9> PseudoFileSystems{{
    {PROC_SUPER_MAGIC, "proc"},
    {SYSFS_MAGIC, "sysfs"},
    {DEBUGFS_MAGIC, "debugfs"},
    {TRACEFS_MAGIC, "tracefs"},
    {SECURITYFS_MAGIC, "securityfs"},
    {CGROUP_SUPER_MAGIC, "cgroup"},
    {CGROUP2_SUPER_MAGIC, "cgroup2"},
    {ConfigFsMagic, "configfs"},
    {EFIVARFS_MAGIC, "efivarfs"},
}};

std::optional<std::string> PseudoName(const struct statfs &Fs) {
    // f_type's type differs between architectures; its value is a 32-bit magic number.
    if (const auto name =
            PseudoFileSystemName(static_cast<uint64_t>(static_cast<uint32_t>(Fs.f_type))))
        return std::string(*name);
    return std::nullopt;
}

// Holds flock's exclusive lock on a descriptor for its lifetime. A file system that has no
// such locks (ENOLCK, EOPNOTSUPP) is written without: each line is still one write.
class TFileLock {
public:
    explicit TFileLock(int Fd) : Fd(Fd) {
        int r;
        while ((r = ::flock(Fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        Held = r == 0;
    }
    ~TFileLock() {
        if (Held)
            ::flock(Fd, LOCK_UN);
    }
    TFileLock(const TFileLock &) = delete;
    TFileLock &operator=(const TFileLock &) = delete;

private:
    int Fd;
    bool Held = false;
};

} // namespace

std::optional<std::string_view> PseudoFileSystemName(uint64_t Type) {
    for (const TPseudoFileSystem &fs : PseudoFileSystems)
        if (fs.Type == Type)
            return fs.Name;
    return std::nullopt;
}

std::optional<std::string> PseudoFileSystemOf(int Fd) {
    struct statfs fs {};
    if (::fstatfs(Fd, &fs) != 0)
        return std::nullopt;
    return PseudoName(fs);
}

bool IsRegularFile(const std::string &Path) {
    struct stat st {};
    return !Path.empty() && ::stat(Path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

FileContent ReadRegularFile(const std::string &Path, uint64_t MaxSize) {
    if (Path.empty())
        return ReadFailure(FileError::NotFound, ENOENT);
    // A path that names a device or a FIFO is not opened at all: opening a serial port
    // raises its modem lines. The check by name only spares such files; whether the
    // file is read is decided on the descriptor below, whatever was swapped in between.
    struct stat st {};
    if (::stat(Path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return ReadFailure(FileError::NotRegular, 0);
    unique_fd fd(::open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) {
        const int e = errno;
        return ReadFailure(
            e == ENOENT || e == ENOTDIR ? FileError::NotFound : FileError::Unreadable, e);
    }
    if (::fstat(fd.get(), &st) != 0)
        return ReadFailure(FileError::Unreadable, errno);
    if (!S_ISREG(st.st_mode))
        return ReadFailure(FileError::NotRegular, 0);
    if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > MaxSize)
        return ReadFailure(FileError::TooLarge, 0);
    FileContent result;
    int code = 0;
    try {
        result.Content.reserve(static_cast<size_t>(st.st_size));
        result.Error = ReadAll(fd.get(), MaxSize, result.Content, code);
    } catch (const std::bad_alloc &) {
        return ReadFailure(FileError::NoMemory, ENOMEM);
    }
    if (result.Error != FileError::None)
        return ReadFailure(result.Error, code);
    return result;
}

AppendFile::~AppendFile() {
    if (IsOpen())
        ::close(static_cast<int>(Handle));
}

AppendFile::AppendFile(AppendFile &&Other) noexcept : Handle(Other.Handle) {
    Other.Handle = Closed;
}

AppendFile &AppendFile::operator=(AppendFile &&Other) noexcept {
    if (this != &Other) {
        if (IsOpen())
            ::close(static_cast<int>(Handle));
        Handle = Other.Handle;
        Other.Handle = Closed;
    }
    return *this;
}

bool AppendFile::Append(std::string_view Text, std::string &Message) {
    if (!IsOpen()) {
        Message = Reason(EBADF);
        return false;
    }
    const int fd = static_cast<int>(Handle);
    // Under the lock nobody else appends: the size read here is where the text begins, and
    // cutting the file back to it removes this text alone.
    const TFileLock lock(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        Message = Reason(errno);
        return false;
    }
    // One write at the end (O_APPEND) in all but the rarest case; a write cut short by a
    // signal goes on with the rest, still under the lock.
    size_t written = 0;
    while (written < Text.size()) {
        const ssize_t n = ::write(fd, Text.data() + written, Text.size() - written);
        if (n > 0) {
            written += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        Message = Reason(n < 0 ? errno : EIO);
        // Nothing of the text stays; shrinking the file is allowed beyond the size limit.
        if (written > 0 && ::ftruncate(fd, st.st_size) != 0)
            Message += "; the part written could not be removed: " + Reason(errno);
        return false;
    }
    return true;
}

bool AppendFile::Keep(std::string &Message) {
    if (!IsOpen()) {
        Message = Reason(EBADF);
        return false;
    }
    int r;
    while ((r = ::fdatasync(static_cast<int>(Handle))) != 0 && errno == EINTR) {
    }
    // EINVAL: a file system that offers no synchronisation; what was written stays as it
    // keeps it, and nothing more can be done.
    if (r != 0 && errno != EINVAL) {
        Message = Reason(errno);
        return false;
    }
    return true;
}

bool AppendFile::Close(std::string &Message) {
    if (!IsOpen())
        return true;
    const int fd = static_cast<int>(Handle);
    Handle = Closed;
    // Linux releases the descriptor even when close fails, so it is never closed again;
    // EINTR reports nothing lost.
    if (::close(fd) != 0 && errno != EINTR) {
        Message = Reason(errno);
        return false;
    }
    return true;
}

AppendOpen OpenAppendFile(const std::string &Path, const std::vector<std::string> &MustNotBe) {
    if (Path.empty())
        return OpenFailure(FileError::NotFound, ENOENT);
    std::vector<std::optional<FileIdentity>> forbidden;
    for (const std::string &other : MustNotBe) {
        struct stat st {};
        forbidden.push_back(!other.empty() && ::stat(other.c_str(), &st) == 0
                                ? std::optional(IdentityOf(st))
                                : std::nullopt);
    }
    int matched = -1;
    const auto judge = [&forbidden, &matched](const struct stat &St) {
        if (S_ISLNK(St.st_mode))
            return FileError::Symlink;
        const auto at = std::find(forbidden.begin(), forbidden.end(), IdentityOf(St));
        if (at != forbidden.end()) {
            matched = static_cast<int>(at - forbidden.begin());
            return FileError::Forbidden;
        }
        return S_ISREG(St.st_mode) ? FileError::None : FileError::NotRegular;
    };
    const auto refuse = [&matched](FileError Error) {
        AppendOpen result = OpenFailure(Error, 0);
        result.Matched = Error == FileError::Forbidden ? matched : -1;
        return result;
    };

    const auto refusePseudo = [](std::string Name) {
        AppendOpen result = OpenFailure(FileError::PseudoFile, 0);
        result.Message = std::move(Name);
        return result;
    };

    // Judged by name first, so that a refused path is never opened (a port's modem lines
    // rise on an open); the descriptor's own fstat and fstatfs below decide.
    struct stat st {};
    if (::lstat(Path.c_str(), &st) == 0) {
        if (const FileError e = judge(st); e != FileError::None)
            return refuse(e);
        struct statfs fs {};
        if (::statfs(Path.c_str(), &fs) == 0)
            if (std::optional<std::string> pseudo = PseudoName(fs))
                return refusePseudo(std::move(*pseudo));
    } else if (errno != ENOENT) {
        const int e = errno;
        return OpenFailure(e == ENOTDIR ? FileError::NotFound : FileError::Unwritable, e);
    } else {
        // A file to be created: not in a pseudo-file system's folder (efivarfs makes a
        // firmware variable of it).
        const size_t slash = Path.rfind('/');
        const std::string folder = slash == std::string::npos ? "."
                                   : slash == 0               ? "/"
                                                              : Path.substr(0, slash);
        struct statfs fs {};
        if (::statfs(folder.c_str(), &fs) == 0)
            if (std::optional<std::string> pseudo = PseudoName(fs))
                return refusePseudo(std::move(*pseudo));
    }

    // An existing file is opened as it is; a missing one is created, O_EXCL so that
    // nothing that appeared meanwhile (a symbolic link included) is written through.
    constexpr int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    unique_fd fd(::open(Path.c_str(), flags));
    if (!fd && errno == ENOENT) {
        fd.reset(::open(Path.c_str(), flags | O_CREAT | O_EXCL, 0666));
        if (!fd && errno == EEXIST)
            fd.reset(::open(Path.c_str(), flags));
    }
    if (!fd) {
        const int e = errno;
        switch (e) {
        case ELOOP:
            return OpenFailure(FileError::Symlink, 0);
        case EISDIR:
        case ENXIO: // a FIFO without a reader, a device without its hardware
            return OpenFailure(FileError::NotRegular, 0);
        case ENOENT:
        case ENOTDIR:
            return OpenFailure(FileError::NotFound, e);
        default:
            return OpenFailure(FileError::Unwritable, e);
        }
    }
    if (::fstat(fd.get(), &st) != 0)
        return OpenFailure(FileError::Unwritable, errno);
    if (const FileError e = judge(st); e != FileError::None)
        return refuse(e);
    if (std::optional<std::string> pseudo = PseudoFileSystemOf(fd.get()))
        return refusePseudo(std::move(*pseudo));
    AppendOpen result;
    result.File.Handle = fd.release();
    return result;
}

void ReportFileSizeLimitAsError() {
    std::signal(SIGXFSZ, SIG_IGN);
}

} // namespace platform
