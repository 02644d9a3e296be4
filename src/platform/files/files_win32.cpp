// Windows backend of the file seam: CreateFileW on the UTF-16 form of the path, the
// opened handle judged by GetFileType and GetFileInformationByHandle; a file appended to
// opened with FILE_FLAG_OPEN_REPARSE_POINT, so a link is seen, not followed, and its lines
// written under LockFileEx.
#include "files.h"

#include "codepage_win32_p.h"
#include "owned_handle_win32_p.h"
#include "system_message.h"

#include <algorithm>
#include <new>
#include <optional>
#include <utility>

namespace platform {

namespace {

constexpr DWORD ReadChunk = 64 * 1024;
constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The byte locked while a line is appended, far beyond any end the file reaches: Windows'
// locks are mandatory, and one on the lines themselves would stop readers of the file.
constexpr uint64_t AppendLockOffset = uint64_t{1} << 62;

OVERLAPPED At(uint64_t Offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(Offset);
    at.OffsetHigh = static_cast<DWORD>(Offset >> 32);
    return at;
}

// Holds the append lock of a file for its lifetime; blocks until the lock is free. A file
// system without locks is written without: each line is still one write.
class TFileLock {
public:
    explicit TFileLock(HANDLE H) : H(H) {
        OVERLAPPED at = At(AppendLockOffset);
        Held = ::LockFileEx(H, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at) != 0;
    }
    ~TFileLock() {
        if (Held) {
            OVERLAPPED at = At(AppendLockOffset);
            ::UnlockFileEx(H, 0, 1, 0, &at);
        }
    }
    TFileLock(const TFileLock &) = delete;
    TFileLock &operator=(const TFileLock &) = delete;

private:
    HANDLE H;
    bool Held = false;
};

FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION &Info) {
    return FileIdentity{Info.dwVolumeSerialNumber,
                        (uint64_t{Info.nFileIndexHigh} << 32) | Info.nFileIndexLow};
}

// A path in the device namespace: "\\.\COM3", and the reserved names ("COM1", "NUL")
// that the system turns into it. Such a path is never opened as a file: opening a port
// raises its modem lines.
bool IsDevicePath(const std::wstring &Wide) {
    DWORD n = ::GetFullPathNameW(Wide.c_str(), 0, nullptr, nullptr);
    if (n == 0)
        return false;
    std::wstring full(n, L'\0');
    n = ::GetFullPathNameW(Wide.c_str(), n, full.data(), nullptr);
    full.resize(std::min<size_t>(n, full.size()));
    return full.rfind(L"\\\\.\\", 0) == 0;
}

bool IsMissing(DWORD Code) {
    return Code == ERROR_FILE_NOT_FOUND || Code == ERROR_PATH_NOT_FOUND ||
           Code == ERROR_INVALID_NAME || Code == ERROR_BAD_NETPATH;
}

FileContent ReadFailure(FileError Error, std::string Message = {}) {
    FileContent result;
    result.Error = Error;
    result.Message = std::move(Message);
    return result;
}

AppendOpen OpenFailure(FileError Error, std::string Message = {}) {
    AppendOpen result;
    result.Error = Error;
    result.Message = std::move(Message);
    return result;
}

// The identity of an existing disk file, links followed; none for a device, a missing
// file or one the system will not describe.
std::optional<FileIdentity> DiskFileIdentity(const std::wstring &Wide, DWORD Flags) {
    if (IsDevicePath(Wide))
        return std::nullopt;
    OwnedHandle h(::CreateFileW(Wide.c_str(), FILE_READ_ATTRIBUTES, ShareAll, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | Flags, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!h.valid() || ::GetFileType(h.get()) != FILE_TYPE_DISK ||
        !::GetFileInformationByHandle(h.get(), &info))
        return std::nullopt;
    return IdentityOf(info);
}

FileContent ReadOpened(HANDLE H, uint64_t MaxSize) {
    if (::GetFileType(H) != FILE_TYPE_DISK)
        return ReadFailure(FileError::NotRegular);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(H, &info))
        return ReadFailure(FileError::Unreadable,
                           SystemMessage(static_cast<int>(::GetLastError())));
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return ReadFailure(FileError::NotRegular);
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(H, &size))
        return ReadFailure(FileError::Unreadable,
                           SystemMessage(static_cast<int>(::GetLastError())));
    if (size.QuadPart < 0 || static_cast<uint64_t>(size.QuadPart) > MaxSize)
        return ReadFailure(FileError::TooLarge);
    FileContent result;
    result.Content.reserve(static_cast<size_t>(size.QuadPart));
    // To the end, never past MaxSize + 1 bytes, should the file grow meanwhile.
    std::vector<uint8_t> chunk(ReadChunk);
    while (true) {
        DWORD got = 0;
        if (!::ReadFile(H, chunk.data(), ReadChunk, &got, nullptr))
            return ReadFailure(FileError::Unreadable,
                               SystemMessage(static_cast<int>(::GetLastError())));
        if (got == 0)
            return result;
        if (got > MaxSize - std::min<uint64_t>(MaxSize, result.Content.size()))
            return ReadFailure(FileError::TooLarge);
        result.Content.insert(result.Content.end(), chunk.begin(), chunk.begin() + got);
    }
}

} // namespace

bool IsRegularFile(const std::string &Path) {
    try {
        const std::optional<std::wstring> wide = Utf8ToUtf16(Path);
        if (Path.empty() || !wide || IsDevicePath(*wide))
            return false;
        const DWORD attributes = ::GetFileAttributesW(wide->c_str());
        return attributes != INVALID_FILE_ATTRIBUTES &&
               (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

FileContent ReadRegularFile(const std::string &Path, uint64_t MaxSize) {
    try {
        if (Path.empty())
            return ReadFailure(FileError::NotFound);
        const std::optional<std::wstring> wide = Utf8ToUtf16(Path);
        if (!wide)
            return ReadFailure(FileError::NotFound, "the path is not valid UTF-8");
        if (IsDevicePath(*wide))
            return ReadFailure(FileError::NotRegular);
        OwnedHandle h(::CreateFileW(wide->c_str(), GENERIC_READ, ShareAll, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!h.valid()) {
            const DWORD e = ::GetLastError();
            if (IsMissing(e))
                return ReadFailure(FileError::NotFound, SystemMessage(static_cast<int>(e)));
            // A directory opens only for its attributes: refused as what it is.
            const DWORD attributes = ::GetFileAttributesW(wide->c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES &&
                (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
                return ReadFailure(FileError::NotRegular);
            return ReadFailure(FileError::Unreadable, SystemMessage(static_cast<int>(e)));
        }
        return ReadOpened(h.get(), MaxSize);
    } catch (const std::bad_alloc &) {
        return ReadFailure(FileError::NoMemory);
    }
}

AppendFile::~AppendFile() {
    if (IsOpen())
        ::CloseHandle(reinterpret_cast<HANDLE>(Handle));
}

AppendFile::AppendFile(AppendFile &&Other) noexcept : Handle(Other.Handle) {
    Other.Handle = Closed;
}

AppendFile &AppendFile::operator=(AppendFile &&Other) noexcept {
    if (this != &Other) {
        if (IsOpen())
            ::CloseHandle(reinterpret_cast<HANDLE>(Handle));
        Handle = Other.Handle;
        Other.Handle = Closed;
    }
    return *this;
}

bool AppendFile::Append(std::string_view Text, std::string &Message) {
    if (!IsOpen()) {
        Message = SystemMessage(ERROR_INVALID_HANDLE);
        return false;
    }
    const HANDLE h = reinterpret_cast<HANDLE>(Handle);
    // Under the lock nobody else appends: the size read here is where the text goes, and
    // cutting the file back to it removes this text alone.
    const TFileLock lock(h);
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(h, &size)) {
        Message = SystemMessage(static_cast<int>(::GetLastError()));
        return false;
    }
    const uint64_t begin = static_cast<uint64_t>(size.QuadPart);
    uint64_t written = 0;
    while (written < Text.size()) {
        const DWORD part = static_cast<DWORD>(std::min<size_t>(Text.size() - written, 1u << 30));
        OVERLAPPED at = At(begin + written);
        DWORD done = 0;
        const BOOL wrote = ::WriteFile(h, Text.data() + written, part, &done, &at);
        if (!wrote || done == 0) {
            Message = SystemMessage(static_cast<int>(wrote ? ERROR_WRITE_FAULT : ::GetLastError()));
            LARGE_INTEGER back{};
            back.QuadPart = static_cast<LONGLONG>(begin);
            if (written > 0 &&
                (!::SetFilePointerEx(h, back, nullptr, FILE_BEGIN) || !::SetEndOfFile(h)))
                Message += "; the part written could not be removed: " +
                           SystemMessage(static_cast<int>(::GetLastError()));
            return false;
        }
        written += done;
    }
    return true;
}

bool AppendFile::Keep(std::string &Message) {
    if (!IsOpen()) {
        Message = SystemMessage(ERROR_INVALID_HANDLE);
        return false;
    }
    if (!::FlushFileBuffers(reinterpret_cast<HANDLE>(Handle))) {
        Message = SystemMessage(static_cast<int>(::GetLastError()));
        return false;
    }
    return true;
}

bool AppendFile::Close(std::string &Message) {
    if (!IsOpen())
        return true;
    const HANDLE h = reinterpret_cast<HANDLE>(Handle);
    Handle = Closed;
    if (!::CloseHandle(h)) {
        Message = SystemMessage(static_cast<int>(::GetLastError()));
        return false;
    }
    return true;
}

AppendOpen OpenAppendFile(const std::string &Path, const std::vector<std::string> &MustNotBe) {
    try {
        if (Path.empty())
            return OpenFailure(FileError::NotFound);
        const std::optional<std::wstring> wide = Utf8ToUtf16(Path);
        if (!wide)
            return OpenFailure(FileError::NotFound, "the path is not valid UTF-8");
        std::vector<std::optional<FileIdentity>> forbidden;
        for (const std::string &other : MustNotBe) {
            const std::optional<std::wstring> otherWide =
                other.empty() ? std::nullopt : Utf8ToUtf16(other);
            forbidden.push_back(otherWide ? DiskFileIdentity(*otherWide, 0) : std::nullopt);
        }
        // None when Identity is none of MustNotBe, else the refusal that names it.
        const auto forbid = [&forbidden](const FileIdentity &Identity) {
            const auto at = std::find(forbidden.begin(), forbidden.end(), Identity);
            std::optional<AppendOpen> refusal;
            if (at != forbidden.end()) {
                refusal = OpenFailure(FileError::Forbidden);
                refusal->Matched = static_cast<int>(at - forbidden.begin());
            }
            return refusal;
        };

        // Judged by name first, so that a refused path is never opened for writing; the
        // opened handle below decides.
        if (IsDevicePath(*wide))
            return OpenFailure(FileError::NotRegular);
        const DWORD attributes = ::GetFileAttributesW(wide->c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
                return OpenFailure(FileError::Symlink);
            if (attributes & FILE_ATTRIBUTE_DIRECTORY)
                return OpenFailure(FileError::NotRegular);
            if (const auto identity = DiskFileIdentity(*wide, FILE_FLAG_OPEN_REPARSE_POINT))
                if (auto refusal = forbid(*identity))
                    return std::move(*refusal);
        }

        // Write access beside appending: a line that fails halfway is cut off again. Every
        // write names its offset, the file's end under the append lock.
        OwnedHandle h(::CreateFileW(wide->c_str(),
                                    FILE_APPEND_DATA | FILE_WRITE_DATA | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!h.valid()) {
            const DWORD e = ::GetLastError();
            return OpenFailure(IsMissing(e) ? FileError::NotFound : FileError::Unwritable,
                               SystemMessage(static_cast<int>(e)));
        }
        BY_HANDLE_FILE_INFORMATION info{};
        if (::GetFileType(h.get()) != FILE_TYPE_DISK)
            return OpenFailure(FileError::NotRegular);
        if (!::GetFileInformationByHandle(h.get(), &info))
            return OpenFailure(FileError::Unwritable,
                               SystemMessage(static_cast<int>(::GetLastError())));
        if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
            return OpenFailure(FileError::Symlink);
        if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            return OpenFailure(FileError::NotRegular);
        if (auto refusal = forbid(IdentityOf(info)))
            return std::move(*refusal);
        AppendOpen result;
        result.File.Handle = reinterpret_cast<intptr_t>(h.release());
        return result;
    } catch (const std::bad_alloc &) {
        return OpenFailure(FileError::NoMemory);
    }
}

std::optional<std::string> PseudoFileSystemOf(int) {
    return std::nullopt; // no file system of Windows acts on what is written to it
}

void ReportFileSizeLimitAsError() {} // Windows has no such signal

} // namespace platform
