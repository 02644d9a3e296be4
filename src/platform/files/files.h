// Files the programs read whole (the firmware image, the image builder's input) and the
// files they append lines to (log, report), each opened once and checked on what was opened.
// Backends: files_posix.cpp (open, fstat, fstatfs, flock), files_win32.cpp (CreateFileW).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Why a file was not read or not opened. Message (beside it) keeps the system's own
// words where the system gave a reason.
enum class FileError {
    None,
    NotFound,   // no such file, or an empty path
    NotRegular, // a directory, FIFO, device or socket: never read or appended to
    TooLarge,   // larger than the bound the caller gave; nothing of it was read
    Unreadable, // the open or a read failed (permission, input/output error)
    NoMemory,   // no memory for the content
    Symlink,    // a log path whose last component is a symbolic link (a reparse point)
    Forbidden,  // a log path that is one of the files the log must not be
    Unwritable, // the log could not be opened or created for writing
    PseudoFile, // a file of the kernel's own (proc, sysfs, ...): writing acts on the system
};

// What names one file whatever path reaches it: device and inode (POSIX), volume serial
// number and file index (Windows). Hard links and symbolic links share it.
struct FileIdentity {
    uint64_t Volume = 0;
    uint64_t Index = 0;
    friend bool operator==(const FileIdentity &, const FileIdentity &) = default;
};

struct FileContent {
    FileError Error = FileError::None;
    std::string Message;          // the system's reason, when there is one
    std::vector<uint8_t> Content; // the whole file when Error is None
};

// Reads the regular file at Path whole. The file is opened without waiting (a FIFO or a
// device never blocks the call) and without becoming a controlling terminal; what was
// opened is then checked (a regular file of at most MaxSize bytes) before a byte is
// read. A path that names anything but a regular file is refused before it is opened,
// so that a device is not touched. Never throws.
FileContent ReadRegularFile(const std::string &Path, uint64_t MaxSize);

// Whether Path (UTF-8 on Windows, the system's bytes elsewhere) names an existing regular
// file, following links; nothing is opened. Never throws.
bool IsRegularFile(const std::string &Path);

// The kernel's pseudo-file system (proc, sysfs, debugfs, tracefs, securityfs, cgroup,
// configfs, efivarfs) that the file open on the C runtime descriptor Fd belongs to: a
// write there changes the system instead of keeping data. None for the file systems that
// keep what is written (disks, tmpfs, NFS, FUSE), and on Windows, which has none of them.
std::optional<std::string> PseudoFileSystemOf(int Fd);

struct AppendOpen;

// A file opened for appending lines (the log, the report). Each Append writes its text
// whole at the end of the file or not at all, without a buffer of its own: under an
// advisory lock on the file (flock; LockFileEx on Windows), so that programs sharing the
// file never clip each other's lines, and a write that fails halfway (a full disk, the
// file size limit) is undone, the file cut back to its size before the text.
class AppendFile {
public:
    AppendFile() = default;
    ~AppendFile();
    AppendFile(AppendFile &&Other) noexcept;
    AppendFile &operator=(AppendFile &&Other) noexcept;
    AppendFile(const AppendFile &) = delete;
    AppendFile &operator=(const AppendFile &) = delete;

    bool IsOpen() const { return Handle != Closed; }
    // False, with the system's reason in Message, when Text was not written whole; the
    // file then holds nothing of it (or, should the cut back fail too, Message says so).
    bool Append(std::string_view Text, std::string &Message);
    // Brings what was appended to the disk (fdatasync; FlushFileBuffers), so that it
    // outlives a crash or a power cut; false with the system's reason.
    bool Keep(std::string &Message);
    // Closes the file; false, with the reason, when the system reports a failure that
    // it held back until then. Closing a closed file does nothing and succeeds.
    bool Close(std::string &Message);

private:
    friend AppendOpen OpenAppendFile(const std::string &, const std::vector<std::string> &);
    static constexpr intptr_t Closed = -1;
    intptr_t Handle = Closed; // a descriptor (POSIX) or a HANDLE (Windows)
};

struct AppendOpen {
    FileError Error = FileError::None;
    std::string Message;
    int Matched = -1; // Forbidden: the index in MustNotBe of the file Path is
    AppendFile File;  // open when Error is None
};

// Opens Path for appending, creating it when it does not exist. Refused, with nothing
// created, opened or changed: a path whose last component is a symbolic link (Windows: a
// reparse point), anything but a regular file, a file of a pseudo-file system (Message
// names it), and the same file (by FileIdentity) as any existing file in MustNotBe (the
// image, the port's device node). Paths in MustNotBe are followed through links; empty
// ones and missing ones are skipped. Never throws.
AppendOpen OpenAppendFile(const std::string &Path, const std::vector<std::string> &MustNotBe);

// A write past the process's file size limit (RLIMIT_FSIZE) then fails with an error
// that Append reports, instead of ending the program with SIGXFSZ in the middle of
// programming a device. POSIX; nothing to do on Windows. Call once at start-up.
void ReportFileSizeLimitAsError();

} // namespace platform
