// What the Windows programs say about themselves, read back with the system's own calls as
// Explorer and the loader read them: the version information (numbers and texts, Polish
// and English), the icon in every size, and the application manifest. The programs are the
// build's, or those in the folder TAV_WIN_PROGRAMS names (scripts/test-windows.sh names the
// installed ones).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <windows.h>

namespace {

// What is expected of one program. File also serves as the expected OriginalFilename and as the
// source of the test's name.
struct TProgram {
    const wchar_t *File;
    const char *BuildPath;
    const wchar_t *DescriptionPl, *DescriptionEn;
    bool Windows; // a program with windows: visual styles and DPI awareness
};

const TProgram Programs[] = {
    {L"tav100.exe", TAV_WIN32APP_PATH, L"Program urządzenia TAV-100", L"TAV-100 device programmer",
     true},
    {L"tav100-cli.exe", TAV_CLI_PATH, L"Program urządzenia TAV-100 z wiersza poleceń",
     L"TAV-100 device programmer, command line", false},
    {L"tav100-imagebuilder.exe", TAV_BUILDER_PATH,
     L"Kreator obrazów oprogramowania urządzenia TAV-100", L"TAV-100 firmware image builder",
     false},
};

std::wstring Widened(const std::string &Text) {
    std::wstring wide(Text.size(), L'\0');
    // The buffer has one unit for each UTF-8 byte, which is enough for any text; the returned
    // count trims it, so "ą", two bytes, ends as one unit.
    wide.resize(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, Text.data(),
                                                        static_cast<int>(Text.size()), wide.data(),
                                                        static_cast<int>(wide.size()))));
    return wide;
}

// The program's file: in TAV_WIN_PROGRAMS when set, else where the build made it (a Linux
// path, reached through Wine's drive Z:).
std::wstring PathOf(const TProgram &Program) {
    // This folder is taken as a Windows path and used as it stands, unlike the build's paths
    // below. An empty variable counts as unset.
    if (const char *folder = std::getenv("TAV_WIN_PROGRAMS"); folder != nullptr && *folder)
        return Widened(folder) + L"\\" + Program.File;
    std::wstring path = L"Z:" + Widened(Program.BuildPath);
    for (wchar_t &c : path)
        if (c == L'/')
            c = L'\\';
    return path;
}

// Each TEST_P below runs once for every entry of Programs, as the instantiation at the end sets
// up.
class Resources : public ::testing::TestWithParam<TProgram> {};

// Declared ahead of its definition for PrintTo.
std::string Narrow(const std::wstring &Wide);

// GoogleTest finds this by the argument's namespace and shows the file name for a parameter, where
// it would otherwise dump the struct's bytes.
void PrintTo(const TProgram &Program, std::ostream *Out) {
    *Out << Narrow(Program.File);
}

// Block names a language and code page in hex digits: 041504B0 is language 0x0415 with code page
// 0x04B0, which is 1200, UTF-16. A missing text comes back as "(none)", so that the comparison
// fails with something readable.
std::wstring VersionText(const std::vector<BYTE> &Info, const wchar_t *Block, const wchar_t *Name) {
    const std::wstring key = std::wstring(L"\\StringFileInfo\\") + Block + L"\\" + Name;
    void *value = nullptr;
    UINT length = 0;
    // A length of 0 has to be refused here, since length - 1 below would wrap round to a huge
    // count.
    if (!VerQueryValueW(Info.data(), key.c_str(), &value, &length) || length == 0)
        return L"(none)";
    return std::wstring(static_cast<const wchar_t *>(value), length - 1); // without its NUL
}

std::string Narrow(const std::wstring &Wide) {
    // Three bytes are the most one UTF-16 unit can need in UTF-8.
    std::string text(Wide.size() * 3, '\0');
    text.resize(static_cast<size_t>(
        WideCharToMultiByte(CP_UTF8, 0, Wide.data(), static_cast<int>(Wide.size()), text.data(),
                            static_cast<int>(text.size()), nullptr, nullptr)));
    return text;
}

TEST_P(Resources, VersionInformationInPolishAndEnglish) {
    const TProgram &program = GetParam();
    const std::wstring path = PathOf(program);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    // Zero stands for any failure, a file that is not there included, hence the path and error in
    // the message.
    ASSERT_GT(size, 0u) << Narrow(path) << ": no version information (error " << GetLastError()
                        << ")";
    std::vector<BYTE> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));

    // VerQueryValueW hands out pointers into info, not copies, so info must outlive fixed and
    // translations.
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void **>(&fixed), &length));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileVersionMS,
              static_cast<DWORD>(MAKELONG(TAV_VERSION_MINOR, TAV_VERSION_MAJOR)));
    EXPECT_EQ(fixed->dwFileVersionLS,
              static_cast<DWORD>(MAKELONG(TAV_VERSION_TWEAK, TAV_VERSION_PATCH)));
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

    // Polish and English, both in UTF-16.
    WORD *translations = nullptr;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation",
                               reinterpret_cast<void **>(&translations), &length));
    // The length is in bytes: two pairs of language and code page, 2 bytes a number. It must hold
    // before the four numbers are read below.
    ASSERT_EQ(length, 8u);
    EXPECT_EQ(std::vector<WORD>(translations, translations + 4),
              (std::vector<WORD>{0x0415, 1200, 0x0409, 1200}));

    const std::wstring version = Widened(TAV_VERSION);
    // The block names repeat the translation pairs above in hex; a text filed under another pair
    // would not be found.
    const struct {
        const wchar_t *Block, *Description, *Product;
    } languages[] = {
        {L"041504B0", program.DescriptionPl, L"Program urządzenia TAV-100"},
        {L"040904B0", program.DescriptionEn, L"TAV-100 programmer"},
    };
    for (const auto &language : languages) {
        const std::string block = Narrow(language.Block);
        EXPECT_EQ(VersionText(info, language.Block, L"FileDescription"), language.Description)
            << block;
        EXPECT_EQ(VersionText(info, language.Block, L"ProductName"), language.Product) << block;
        EXPECT_EQ(VersionText(info, language.Block, L"FileVersion"), version) << block;
        EXPECT_EQ(VersionText(info, language.Block, L"ProductVersion"), version) << block;
        EXPECT_EQ(VersionText(info, language.Block, L"OriginalFilename"), program.File) << block;
        EXPECT_EQ(VersionText(info, language.Block, L"CompanyName"),
                  L"TAV-100 programmer developers")
            << block;
        // Searching backwards from position 0 can match at the very start only, so this tests the
        // prefix and leaves the rest of the notice open.
        EXPECT_EQ(VersionText(info, language.Block, L"LegalCopyright").rfind(L"Copyright ", 0), 0u)
            << block;
    }
}

// The program's file as a module of resources only (nothing of it runs).
struct TResources {
    // A failed load leaves Module null. Tests must check that before calling Bytes, because
    // FindResourceW takes a null module to mean the running program, here the test itself.
    explicit TResources(const std::wstring &Path)
        : Module(LoadLibraryExW(Path.c_str(), nullptr,
                                LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
    ~TResources() {
        if (Module != nullptr)
            FreeLibrary(Module);
    }
    // A copy would free the same module a second time.
    TResources(const TResources &) = delete;
    TResources &operator=(const TResources &) = delete;
    // The bytes of resource Id of Type; empty when there is none.
    std::string Bytes(const wchar_t *Type, int Id) const {
        // A failure at any step passes on as null to the check below, so one test covers all three
        // calls.
        HRSRC found = FindResourceW(Module, MAKEINTRESOURCEW(Id), Type);
        HGLOBAL loaded = found != nullptr ? LoadResource(Module, found) : nullptr;
        const void *data = loaded != nullptr ? LockResource(loaded) : nullptr;
        if (data == nullptr)
            return {};
        // Copied out, since the locked pointer is good only as long as the module stays loaded.
        return std::string(static_cast<const char *>(data), SizeofResource(Module, found));
    }
    HMODULE Module;
};

TEST_P(Resources, IconInEverySizeWindowsAsksFor) {
    const TResources file(PathOf(GetParam()));
    ASSERT_NE(file.Module, nullptr) << "error " << GetLastError();
    // The icon group: a 6-byte header, then 14 bytes per image, its width first (0: 256).
    const std::string group = file.Bytes(MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */, 1);
    ASSERT_GE(group.size(), 6u) << "no icon";
    // The count is in bytes 4 and 5, low byte first: 08 00 is 8 images. The casts keep a byte of
    // 0x80 or more from turning negative.
    const auto count = static_cast<size_t>(static_cast<unsigned char>(group[4]) |
                                           static_cast<unsigned char>(group[5]) << 8);
    // For the eight images expected this is 6 + 14 * 8 = 118 bytes. It also keeps the loop below
    // inside the string.
    ASSERT_EQ(group.size(), 6 + 14 * count);
    std::vector<int> widths;
    for (size_t i = 0; i < count; ++i) {
        const int width = static_cast<unsigned char>(group[6 + 14 * i]);
        widths.push_back(width == 0 ? 256 : width);
    }
    // Order counts too: the group must list its images from the smallest to the largest, with none
    // twice.
    EXPECT_EQ(widths, (std::vector<int>{16, 20, 24, 32, 40, 48, 64, 256}));
}

TEST_P(Resources, ManifestAsksForWhatTheProgramNeeds) {
    const TProgram &program = GetParam();
    const TResources file(PathOf(program));
    ASSERT_NE(file.Module, nullptr) << "error " << GetLastError();
    // Id 1 is where the loader looks for the manifest of an executable.
    const std::string manifest = file.Bytes(MAKEINTRESOURCEW(24) /* RT_MANIFEST */, 1);
    ASSERT_FALSE(manifest.empty()) << "no manifest the loader reads";
    // A plain text search, not an XML parse: the manifest has to spell its attributes and spacing
    // just as written here.
    const auto has = [&manifest](const std::string &Text) {
        return manifest.find(Text) != std::string::npos;
    };
    const std::string everyProgram[] = {
        "level=\"asInvoker\"",
        ">UTF-8</activeCodePage>",
        "version=\"" + std::to_string(TAV_VERSION_MAJOR) + "." + std::to_string(TAV_VERSION_MINOR) +
            "." + std::to_string(TAV_VERSION_PATCH) + "." + std::to_string(TAV_VERSION_TWEAK) +
            "\"",
        // Windows Vista, 7, 8, 8.1, 10 and 11.
        "{e2011457-1546-43c5-a5fe-008deee3d3f0}",
        "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
        "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
        "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
        "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
    };
    for (const std::string &text : everyProgram)
        EXPECT_TRUE(has(text)) << text;
    const std::string windowsOnly[] = {
        ">PerMonitorV2, PerMonitor</dpiAwareness>",
        ">true/pm</dpiAware>",
        "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
    };
    // Tested both ways: a program with windows must have these entries, and a console program must
    // not.
    for (const std::string &text : windowsOnly)
        EXPECT_EQ(has(text), program.Windows) << text;
    // Searched for on its own because finding asInvoker above does not rule out a second, higher
    // level elsewhere in the text.
    EXPECT_FALSE(has("requireAdministrator"));
}

INSTANTIATE_TEST_SUITE_P(Programs, Resources, ::testing::ValuesIn(Programs),
                         [](const ::testing::TestParamInfo<TProgram> &Info) {
                             // Test names may hold letters, digits and underscores, so the
                             // extension and the dashes go: tav100-cli.exe becomes tav100cli. The
                             // shortened names must stay distinct, as GoogleTest refuses
                             // duplicates.
                             std::string name = Narrow(Info.param.File);
                             name = name.substr(0, name.find('.'));
                             std::erase(name, '-');
                             return name;
                         });

} // namespace
