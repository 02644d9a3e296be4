// POSIX backend of the file seam: a file is opened once (O_NONBLOCK, O_CLOEXEC,
// O_NOCTTY; the log also O_NOFOLLOW and O_APPEND) and judged by fstat on the descriptor.
#include "files.h"

#include "unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <new>
#include <optional>
#include <sys/stat.h>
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

} // namespace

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
    while (!Text.empty()) {
        const ssize_t n = ::write(static_cast<int>(Handle), Text.data(), Text.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            Message = Reason(errno);
            return false;
        }
        Text.remove_prefix(static_cast<size_t>(n));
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

    // Judged by name first, so that a refused path is never opened (a port's modem lines
    // rise on an open); the descriptor's own fstat below decides.
    struct stat st {};
    if (::lstat(Path.c_str(), &st) == 0) {
        if (const FileError e = judge(st); e != FileError::None)
            return refuse(e);
    } else if (errno != ENOENT) {
        const int e = errno;
        return OpenFailure(e == ENOTDIR ? FileError::NotFound : FileError::Unwritable, e);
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
    AppendOpen result;
    result.File.Handle = fd.release();
    return result;
}

void ReportFileSizeLimitAsError() {
    std::signal(SIGXFSZ, SIG_IGN);
}

} // namespace platform
