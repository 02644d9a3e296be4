// How the image loader reads its file: opened once and judged on what was opened (never
// a FIFO, directory or device, never blocking), refused unread beyond the largest image
// the format holds, allocation failure refused like damage, and the texts a command
// line prints for each refusal.
#include "firmware.h"
#include "temp_dir.h"
#include "text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <new>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using platform::FileError;

constexpr auto HangLimit = std::chrono::seconds(20);

// A valid image: the header, then Count records of one data byte each at addresses 0,
// 1, 2 ... (the format's dearest way to carry data: 8 stored bytes per byte).
Bytes OneByteRecords(uint32_t Count, std::string_view Kind = "00") {
    Bytes image = EncodeHeader(0x2468, "300 PL", "1735689600", Kind);
    image.reserve(ImagePreambleSize + size_t{Count} * 8);
    for (uint32_t address = 0; address < Count; ++address) {
        const uint8_t data = static_cast<uint8_t>(address * 7);
        const Bytes record = EncodeRecord(static_cast<uint16_t>(address * 31 + 5),
                                          static_cast<uint16_t>(address), std::span(&data, 1));
        image.insert(image.end(), record.begin(), record.end());
    }
    return image;
}

class ImageFile : public ::testing::Test {
protected:
    TFirmWare Loader() {
        return TFirmWare(ImageHooks{
            [this] { return BuiltIn; },
            [this](const std::string &Text) { Messages.push_back(Text); },
        });
    }
    std::string Write(const std::string &Name, const Bytes &Content) {
        return Temp.Write(Name, std::string(Content.begin(), Content.end()));
    }
    // A file of Size bytes that holds no data blocks: reading it would take a long time.
    std::string Sparse(const std::string &Name, uint64_t Size) {
        const std::string path = Write(Name, {});
        return ::truncate(path.c_str(), static_cast<off_t>(Size)) == 0 ? path : std::string();
    }

    testsupport::TTempDir Temp{"tav-image-file"};
    const std::string Dir = Temp.Path().string();
    std::optional<Bytes> BuiltIn = OneByteRecords(3);
    std::vector<std::string> Messages;
};

TEST_F(ImageFile, TheLargestImageTheFormatHoldsLoadsAndOneByteMoreIsRefusedUnread) {
    const Bytes largest = OneByteRecords(ImageAddressCount);
    ASSERT_EQ(largest.size(), ImageMaxSize) << "every address once, one byte per record";
    TFirmWare firmware = Loader();
    ASSERT_TRUE(firmware.LoadImageFile(Write("largest.img", largest))) << firmware.Problem();
    EXPECT_EQ(firmware.RecordList.size(), size_t{ImageAddressCount});

    Bytes longer = largest;
    longer.push_back(0);
    const std::string path = Write("longer.img", longer);
    EXPECT_EQ(platform::ReadRegularFile(path, ImageMaxSize).Error, FileError::TooLarge);
    EXPECT_FALSE(firmware.LoadImageFile(path));
    EXPECT_EQ(firmware.FileProblem(), FileError::TooLarge);
    EXPECT_TRUE(firmware.RecordList.empty());
    EXPECT_EQ(Messages, std::vector<std::string>{InvalidImageText});
    // Bytes handed over whole are held to the same bound.
    EXPECT_FALSE(firmware.LoadBytes(longer, SourceBuiltIn, ""));
    EXPECT_NE(firmware.Problem().find("524348"), std::string::npos) << firmware.Problem();
}

// When the system keeps access times, a read of a file whose access time lies before
// its change time moves it (relatime): so a file whose time stays put was not read.
TEST_F(ImageFile, AFileBeyondTheBoundIsNotRead) {
    const auto backdate = [](const std::string &Path) {
        timespec times[2]{};
        ::clock_gettime(CLOCK_REALTIME, &times[1]);
        times[1].tv_sec -= 3600; // changed an hour ago
        times[0] = times[1];
        times[0].tv_sec -= 3600; // read an hour before that
        return ::utimensat(AT_FDCWD, Path.c_str(), times, 0) == 0;
    };
    const auto accessed = [](const std::string &Path) {
        struct stat st {};
        ::stat(Path.c_str(), &st);
        return st.st_atim.tv_sec;
    };
    const std::string control = Sparse("control.img", ImageMaxSize + 1);
    const std::string bound = Sparse("bound.img", ImageMaxSize + 1);
    ASSERT_TRUE(backdate(control) && backdate(bound));
    const long before = accessed(control);
    {
        std::ifstream in(control, std::ios::binary);
        in.get();
        ASSERT_TRUE(in.good());
    }
    if (accessed(control) == before)
        GTEST_SKIP() << "this file system keeps no access times (noatime)";

    const long boundBefore = accessed(bound);
    EXPECT_EQ(platform::ReadRegularFile(bound, ImageMaxSize).Error, FileError::TooLarge);
    TFirmWare firmware = Loader();
    EXPECT_FALSE(firmware.LoadImageFile(bound));
    EXPECT_EQ(accessed(bound), boundBefore) << "refused on its size, before a byte was read";
}

TEST_F(ImageFile, EveryFileThatIsNoImageIsRefusedWithItsReason) {
    const std::string fifo = Dir + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string swapped = Write("swapped.img", OneByteRecords(2));
    const std::string bound = Sparse("bound.img", ImageMaxSize + 1);
    const std::string huge = Sparse("huge.img", uint64_t{1} << 36); // 64 GiB of nothing
    ASSERT_FALSE(bound.empty());
    // The P= scan's check passes; a FIFO then takes the file's place before it is read.
    ASSERT_TRUE(IsRegularFile(swapped));
    ASSERT_EQ(::unlink(swapped.c_str()), 0);
    ASSERT_EQ(::mkfifo(swapped.c_str(), 0600), 0);

    struct Case {
        const char *What;
        std::string Path;
        FileError Want;
        const char *Says;
    };
    std::vector<Case> cases{
        {"a FIFO without a writer", fifo, FileError::NotRegular, "to nie jest zwykły plik"},
        {"a file swapped for a FIFO", swapped, FileError::NotRegular, "to nie jest zwykły plik"},
        {"a directory", Dir, FileError::NotRegular, "to nie jest zwykły plik"},
        {"a device", "/dev/zero", FileError::NotRegular, "to nie jest zwykły plik"},
        {"the bound and one byte", bound, FileError::TooLarge, "dłuższy niż 524348 bajtów"},
        {"an empty path", "", FileError::NotFound, "nie ma takiego pliku"},
        {"a missing file", Dir + "/none.img", FileError::NotFound, "nie ma takiego pliku"},
        {"the memory of this process", "/proc/self/mem", FileError::Unreadable,
         "nie można go odczytać ("},
    };
    if (!huge.empty())
        cases.push_back({"64 GiB", huge, FileError::TooLarge, "dłuższy niż 524348 bajtów"});
    for (const Case &c : cases) {
        Messages.clear();
        const auto [loaded, problem, text] = [&] {
            auto pending = std::async(std::launch::async, [this, &c] {
                TFirmWare firmware = Loader();
                const bool ok = firmware.LoadImageFile(c.Path);
                EXPECT_TRUE(firmware.RecordList.empty()) << c.What;
                return std::make_tuple(ok, firmware.FileProblem(), RefusalText(firmware));
            });
            if (pending.wait_for(HangLimit) != std::future_status::ready) {
                ADD_FAILURE() << c.What << " blocked the loader";
                const int fd = ::open(c.Path.c_str(), O_RDWR | O_NONBLOCK);
                if (fd >= 0)
                    ::close(fd);
            }
            return pending.get();
        }();
        EXPECT_FALSE(loaded) << c.What;
        EXPECT_EQ(problem, c.Want) << c.What;
        EXPECT_EQ(Messages, std::vector<std::string>{InvalidImageText}) << c.What;
        EXPECT_EQ(text.rfind(InvalidImageText, 0), 0u) << c.What << ": " << text;
        EXPECT_NE(text.find(c.Says), std::string::npos) << c.What << ": " << text;
    }
}

TEST_F(ImageFile, LoadImageStandsInTheBuiltInImageOnlyForNoFile) {
    const std::string fifo = Dir + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string bound = Sparse("bound.img", ImageMaxSize + 1);
    for (const std::string &path : {std::string(), Dir + "/none.img", Dir, fifo}) {
        TFirmWare firmware = Loader();
        EXPECT_TRUE(firmware.LoadImage(path)) << path << ": " << firmware.Problem();
        EXPECT_EQ(firmware.GetInfo().Source, SourceBuiltIn) << path;
        EXPECT_EQ(firmware.FileProblem(), FileError::None) << path;
    }
    // A file that is there but too long is the named file's refusal, not the built-in image.
    TFirmWare firmware = Loader();
    EXPECT_FALSE(firmware.LoadImage(bound));
    EXPECT_EQ(firmware.GetInfo().Source, SourceFile);
    EXPECT_EQ(firmware.FileProblem(), FileError::TooLarge);
    EXPECT_EQ(Messages, std::vector<std::string>{InvalidImageText});
}

TEST_F(ImageFile, AllocationFailureIsRefusedLikeDamage) {
    ImageHooks hooks;
    hooks.ReadBuiltIn = []() -> std::optional<Bytes> { throw std::bad_alloc(); };
    hooks.ShowMessage = [this](const std::string &Text) { Messages.push_back(Text); };
    TFirmWare firmware(hooks);
    bool loaded = true;
    EXPECT_NO_THROW(loaded = firmware.LoadImage(""));
    EXPECT_FALSE(loaded);
    EXPECT_EQ(firmware.Verdict(), ImageVerdict::Invalid);
    EXPECT_EQ(Messages, std::vector<std::string>{InvalidImageText});
}

TEST_F(ImageFile, ContentDamageAndAWrongKindAreToldApart) {
    Bytes damaged = OneByteRecords(2);
    damaged.back() ^= 0x01;
    TFirmWare firmware = Loader();
    EXPECT_FALSE(firmware.LoadImageFile(Write("damaged.img", damaged)));
    EXPECT_EQ(firmware.FileProblem(), FileError::None) << "the file was read";
    EXPECT_EQ(RefusalText(firmware), InvalidImageText);

    Messages.clear();
    EXPECT_FALSE(firmware.LoadImageFile(Write("kind.img", OneByteRecords(2, "01"))));
    EXPECT_TRUE(Messages.empty()) << "the windows refuse a wrong kind without a message";
    EXPECT_EQ(RefusalText(firmware), WrongKindText("01"));
    EXPECT_EQ(WrongKindText("01"),
              "Obraz jest innego rodzaju („01”), a TAV-100 przyjmuje tylko obrazy rodzaju „00”.");
    EXPECT_EQ(WrongKindText(""),
              "Obraz jest innego rodzaju („”), a TAV-100 przyjmuje tylko obrazy rodzaju „00”.");
    EXPECT_NE(WrongKindText("\x1B\xA5").find("(„\\x1B\\xA5”)"), std::string::npos)
        << "bytes from the file reach no terminal as they are";
}

// A path of 300 characters, Polish letters among them (two bytes each): the image's
// description keeps its first 255 characters, whole, never a letter cut in two.
TEST_F(ImageFile, TheFileNameIsCutAt255CharactersNeverInsideOne) {
    // Folders of 60 characters each (one name may hold 255 bytes), "ł" at every odd place.
    std::string path = Dir;
    size_t characters = Dir.size();
    while (characters + 60 <= 300 - 20) {
        std::string folder = "/";
        for (int i = 1; i < 60; ++i)
            folder += i % 2 != 0 ? "ł" : "a";
        path += folder;
        characters += 60;
        ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
    }
    const std::string name = "/" + std::string(300 - characters - 5, 'o') + ".bin";
    path += name;
    ASSERT_EQ(platform::FirstCharacters(path, 1000).size(), path.size());
    Write(path.substr(Dir.size() + 1), OneByteRecords(2));

    TFirmWare firmware = Loader();
    ASSERT_TRUE(firmware.LoadImageFile(path));
    const std::string kept = firmware.GetInfo().FileName;
    EXPECT_EQ(path.rfind(kept, 0), 0u) << "the beginning of the path";
    size_t count = 0;
    for (size_t at = 0; at < kept.size(); ++count)
        at += platform::Utf8CharacterLength(std::string_view(kept).substr(at));
    EXPECT_EQ(count, FileNameCapacity);
    EXPECT_LT(kept.size(), path.size());
    // The next byte begins a character: nothing was cut inside one.
    EXPECT_NE(static_cast<unsigned char>(path[kept.size()]) & 0xC0, 0x80);
}

} // namespace
