// The installed package as Windows sees it, run by scripts/test-windows.sh in a Wine prefix
// of its own after each step of install, upgrade and uninstall:
//   Installed.*  the staged files in the user's folder, the Start menu's shortcuts, the
//                uninstall key under HKCU, nothing for all users, tav100-cli.exe --version
//   Removed.*    none of it left
// TAV_PACKAGE_STAGE names the staged files (a Linux path), TAV_PACKAGE_VERSION the version
// the installer registers, TAV_PACKAGE_FOLDER the folder it installs into (when not the
// default %LOCALAPPDATA%\Programs\TAV-100).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

#include <objbase.h>
#include <shlobj.h>

namespace {

// Given without a root, since KeyExists looks for it under both HKCU and HKLM.
constexpr const wchar_t *UninstallKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TAV-100";
// The files compared byte for byte with the stage. uninstall.exe is left out: the folder listing
// expects it, but no staged copy is read for it.
const std::vector<std::wstring> PackageFiles = {L"tav100.exe", L"tav100-cli.exe",
                                                L"tav100-imagebuilder.exe", L"instrukcja.html",
                                                L"licencje.txt"};

// UTF-8 text as UTF-16. A character takes no more UTF-16 units than UTF-8 bytes, so a buffer of
// the byte count is enough, and the call's return value then trims it: "poleceń" is 8 bytes and
// ends as 7 units. For empty text the call returns 0 and the result is empty.
std::wstring Widened(const std::string &Utf8) {
    std::wstring wide(Utf8.size(), L'\0');
    wide.resize(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, Utf8.data(),
                                                        static_cast<int>(Utf8.size()), wide.data(),
                                                        static_cast<int>(wide.size()))));
    return wide;
}

std::string Narrowed(const std::wstring &Wide) {
    // One UTF-16 unit becomes at most three UTF-8 bytes, and a surrogate pair becomes four for its
    // two units, so three times the length holds any text before it is trimmed.
    std::string text(Wide.size() * 3, '\0');
    text.resize(static_cast<size_t>(
        WideCharToMultiByte(CP_UTF8, 0, Wide.data(), static_cast<int>(Wide.size()), text.data(),
                            static_cast<int>(text.size()), nullptr, nullptr)));
    return text;
}

// An unset variable and an empty one both come back as an empty string, so callers test for
// empty() alone.
std::wstring Env(const char *Name) {
    const char *value = std::getenv(Name);
    return value != nullptr ? Widened(value) : std::wstring();
}

std::wstring KnownFolder(REFKNOWNFOLDERID Id) {
    wchar_t *path = nullptr;
    std::wstring folder;
    if (SUCCEEDED(SHGetKnownFolderPath(Id, 0, nullptr, &path)))
        folder = path;
    // The shell allocates the path and the caller frees it, whether or not the call succeeded; a
    // null pointer is ignored.
    CoTaskMemFree(path);
    return folder;
}

std::wstring InstallFolder() {
    const std::wstring named = Env("TAV_PACKAGE_FOLDER");
    return named.empty() ? KnownFolder(FOLDERID_LocalAppData) + L"\\Programs\\TAV-100" : named;
}

std::wstring ShortcutFolder() {
    return KnownFolder(FOLDERID_Programs) + L"\\TAV-100";
}

// True for a file and for a folder alike, as the attributes themselves are not looked at.
bool Exists(const std::wstring &Path) {
    return GetFileAttributesW(Path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Binary mode keeps CR LF pairs as they are, so that sizes and comparisons are exact. A file that
// cannot be opened reads as empty, the same as an empty one: callers that compare two files must
// check for that first.
std::string Contents(const std::wstring &Path) {
    std::ifstream in(std::filesystem::path(Path), std::ios::binary);
    return std::string{std::istreambuf_iterator<char>(in), {}};
}

// The names in Folder, "." and ".." aside.
std::vector<std::wstring> Listed(const std::wstring &Folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((Folder + L"\\*").c_str(), &found);
    // A missing folder gives an empty list, which then fails the comparison with the expected
    // names.
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    // Sorted by character code, so the result does not depend on the order in which the file
    // system lists names. Lists compared with it must be in the same order.
    std::sort(names.begin(), names.end());
    return names;
}

// Works on its own copy of the text. Used to compare paths, whose case Windows ignores.
std::wstring Lowered(std::wstring Text) {
    CharLowerBuffW(Text.data(), static_cast<DWORD>(Text.size()));
    return Text;
}

struct TShortcut {
    std::wstring Target, Arguments, Folder;
};

// Needs COM initialised on the calling thread, which the fixture's SetUp does. Gives nothing when
// the link object cannot be made or the file cannot be loaded. A field that cannot be read stays
// empty, because the buffers start out empty.
std::optional<TShortcut> ReadShortcut(const std::wstring &File) {
    IShellLinkW *link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void **>(&link))))
        return std::nullopt;
    std::optional<TShortcut> shortcut;
    IPersistFile *persisted = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void **>(&persisted)))) {
        if (SUCCEEDED(persisted->Load(File.c_str(), STGM_READ))) {
            wchar_t target[MAX_PATH] = L"", arguments[1024] = L"", folder[MAX_PATH] = L"";
            // The raw path is the one stored in the link, in which environment variables may stand
            // unexpanded.
            link->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH);
            link->GetArguments(arguments, 1024);
            link->GetWorkingDirectory(folder, MAX_PATH);
            shortcut = TShortcut{target, arguments, folder};
        }
        // QueryInterface added a reference of its own, so this pointer and link are released
        // separately.
        persisted->Release();
    }
    link->Release();
    return shortcut;
}

std::optional<std::wstring> RegistryText(HKEY Root, const wchar_t *Value) {
    wchar_t text[1024];
    // The size goes in as bytes, not characters. RegGetValueW ends the string with a NUL even if
    // the stored value lacks one, so it can be copied as a C string below.
    DWORD size = sizeof text;
    if (RegGetValueW(Root, UninstallKey, Value, RRF_RT_REG_SZ, nullptr, text, &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(text);
}

// View picks the 64-bit or 32-bit side of the registry, or the process's default with 0. The
// choice matters under HKLM, whose Software branch is kept apart for 32-bit programs.
bool KeyExists(HKEY Root, REGSAM View) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(Root, UninstallKey, 0, KEY_READ | View, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// The suites Installed and Removed are both aliases of this fixture. They expect opposite states
// of the same prefix, so one run has to select one of them.
class Package : public ::testing::Test {
protected:
    void SetUp() override {
        if (Env("TAV_PACKAGE_VERSION").empty() || Env("TAV_PACKAGE_STAGE").empty())
            GTEST_SKIP() << "run by scripts/test-windows.sh in a prefix with the package installed";
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    }
    void TearDown() override { CoUninitialize(); }
};

using Installed = Package;
using Removed = Package;

TEST_F(Installed, TheStagedFilesInTheUsersOwnFolder) {
    const std::wstring folder = InstallFolder();
    std::vector<std::wstring> expected = PackageFiles;
    expected.push_back(L"uninstall.exe");
    std::sort(expected.begin(), expected.end());
    // The whole listing is compared, so a file too many fails as well as one missing.
    EXPECT_EQ(Listed(folder), expected) << Narrowed(folder);
    // The stage is a Linux path, reached through Wine's drive Z:. For example, /tmp/stage becomes
    // Z:\tmp\stage.
    std::wstring stage = L"Z:" + Env("TAV_PACKAGE_STAGE");
    for (wchar_t &c : stage)
        if (c == L'/')
            c = L'\\';
    for (const std::wstring &file : PackageFiles) {
        const std::string installed = Contents(folder + L"\\" + file);
        // Without this check a file missing from both places would compare as equal, two empty
        // strings.
        EXPECT_FALSE(installed.empty()) << Narrowed(file);
        // Compared inside EXPECT_TRUE so that a mismatch does not print whole binaries.
        EXPECT_TRUE(installed == Contents(stage + L"\\" + file))
            << Narrowed(file) << " differs from the staged one";
    }
}

TEST_F(Installed, StartMenuShortcutsOfTheUser) {
    const std::wstring folder = InstallFolder();
    // In the order Listed sorts: the space after "TAV-100" (0x20) comes before the dot (0x2E).
    EXPECT_EQ(Listed(ShortcutFolder()),
              (std::vector<std::wstring>{L"Instrukcja.lnk", L"TAV-100 wiersz poleceń.lnk",
                                         L"TAV-100.lnk"}));
    // Target is the end of the expected path, not the whole of it; for the first two shortcuts
    // that end happens to be the full path.
    const struct {
        const wchar_t *Name;
        std::wstring Target, Arguments;
    } shortcuts[] = {
        {L"TAV-100.lnk", folder + L"\\tav100.exe", L""},
        {L"Instrukcja.lnk", folder + L"\\instrukcja.html", L""},
        {L"TAV-100 wiersz poleceń.lnk", L"\\cmd.exe", L"/k tav100-cli.exe --help"},
    };
    for (const auto &expected : shortcuts) {
        const std::optional<TShortcut> shortcut =
            ReadShortcut(ShortcutFolder() + L"\\" + expected.Name);
        // Stops the test here, as the checks below dereference the shortcut.
        ASSERT_TRUE(shortcut) << Narrowed(expected.Name);
        // The console's target is the system's cmd.exe, wherever the system is.
        EXPECT_TRUE(Lowered(shortcut->Target).ends_with(Lowered(expected.Target)))
            << Narrowed(expected.Name) << ": " << Narrowed(shortcut->Target);
        EXPECT_EQ(shortcut->Arguments, expected.Arguments) << Narrowed(expected.Name);
        // Started in the install folder, where the command line finds tav100-cli.exe.
        EXPECT_EQ(Lowered(shortcut->Folder), Lowered(folder)) << Narrowed(expected.Name);
    }
}

TEST_F(Installed, UninstallKeyOfTheUser) {
    const std::wstring folder = InstallFolder();
    const struct {
        const wchar_t *Value;
        std::wstring Expected;
    } values[] = {
        {L"DisplayName", L"Program urządzenia TAV-100"},
        {L"DisplayVersion", Env("TAV_PACKAGE_VERSION")},
        {L"Publisher", L"TAV-100 programmer developers"},
        {L"DisplayIcon", folder + L"\\tav100.exe,0"},
        {L"InstallLocation", folder},
        {L"UninstallString", L"\"" + folder + L"\\uninstall.exe\""},
        {L"QuietUninstallString", L"\"" + folder + L"\\uninstall.exe\" /S"},
    };
    for (const auto &value : values)
        EXPECT_EQ(RegistryText(HKEY_CURRENT_USER, value.Value).value_or(L"(none)"), value.Expected)
            << Narrowed(value.Value);
    // The size Windows shows, in KiB: the installed files' own.
    DWORD size = 0, length = sizeof size;
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, UninstallKey, L"EstimatedSize", RRF_RT_REG_DWORD,
                           nullptr, &size, &length),
              ERROR_SUCCESS);
    double bytes = 0;
    for (const std::wstring &file : Listed(folder))
        bytes += static_cast<double>(Contents(folder + L"\\" + file).size());
    // Allows 5% and 4 KiB more for rounding: files of 10240 KiB in total accept a value within 516
    // KiB. The fixed part keeps the margin from vanishing for a small total.
    EXPECT_NEAR(size, bytes / 1024, bytes / 1024 * 0.05 + 4);
}

TEST_F(Installed, NothingForAllUsers) {
    // An entry written by a 32-bit installer would show in one view and not in the other, so both
    // are looked at.
    for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY})
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, view)) << "HKLM's uninstall key, view " << view;
    const std::wstring everyones[] = {
        KnownFolder(FOLDERID_ProgramFilesX64) + L"\\TAV-100",
        KnownFolder(FOLDERID_ProgramFilesX86) + L"\\TAV-100",
        KnownFolder(FOLDERID_CommonPrograms) + L"\\TAV-100",
    };
    for (const std::wstring &path : everyones)
        EXPECT_FALSE(Exists(path)) << Narrowed(path);
}

TEST_F(Installed, CommandLineProgramSaysItsVersion) {
    // The TRUE makes the pipe's handles inheritable, without which the child could not write to
    // its end.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &inherit, 0));
    // The child needs the write end alone, so the read end is taken out of inheritance.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    // Quoted because the folder's path may hold spaces. Kept in a string of its own because
    // CreateProcessW may write into the command line it is given.
    std::wstring command = L"\"" + InstallFolder() + L"\\tav100-cli.exe\" --version";
    PROCESS_INFORMATION process{};
    const bool started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &process);
    // Must come before the reading: while this process holds a write end too, the pipe does not
    // end when the child exits and ReadFile would wait for ever.
    CloseHandle(writeEnd);
    std::string output;
    if (started) {
        char chunk[256];
        DWORD got = 0;
        // Read to the end before waiting for the process, since a child blocked on a full pipe
        // would not exit. ReadFile fails once the last write end is closed, which is the normal
        // way out of this loop.
        while (ReadFile(readEnd, chunk, sizeof chunk, &got, nullptr) && got > 0)
            output.append(chunk, got);
        EXPECT_EQ(WaitForSingleObject(process.hProcess, 60'000), WAIT_OBJECT_0);
        // Starts as a value other than 0, so that a failed query does not pass for success.
        DWORD status = 99;
        GetExitCodeProcess(process.hProcess, &status);
        EXPECT_EQ(status, 0u);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(readEnd);
    ASSERT_TRUE(started) << "error " << GetLastError();
    // Text written by the C library to a pipe or file ends its lines in CR LF.
    EXPECT_EQ(output, "tav100-cli " TAV_VERSION "\r\n");
}

// The folders themselves must be gone, not just emptied.
TEST_F(Removed, NoFilesShortcutsOrKeyLeft) {
    EXPECT_FALSE(Exists(InstallFolder())) << Narrowed(InstallFolder());
    EXPECT_FALSE(Exists(ShortcutFolder())) << Narrowed(ShortcutFolder());
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, 0));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY));
}

} // namespace
