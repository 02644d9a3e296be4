// The file seam on every system (Linux, and Windows under Wine): a file read whole
// within a bound, and the log opened for appending, never as one of the files it must
// not be, its lines whole when two writers share it. The POSIX kinds of file (FIFO, symbolic link,
// terminal) are in files_posix_test.cpp.
#include "files.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using platform::FileError;

// Runs platform::ReadRegularFile and platform::OpenAppendFile on real files and checks the error
// code, the content and the state left on disk. Each test gets its own fixture object, so the
// paths it builds start from its own TTempDir. Reads return the bytes together with an error. Logs
// go through an AppendOpen, whose File takes Append, then Keep where wanted, then Close, each
// failure leaving its reason in a string. Refused opens must leave File closed and the disk as it
// was.
class Files : public ::testing::Test {
protected:
    std::string Write(const std::string &Name, const std::string &Content) {
        return Temp.Write(Name, Content);
    }
    static std::string Read(const std::string &Path) { return testsupport::ReadFile(Path); }

    testsupport::TTempDir Temp{"tav-files"};
    // Must stay declared after Temp: members are initialised in declaration order, and this one is
    // taken from Temp.
    const fs::path Dir = Temp.Path();
};

TEST_F(Files, ReadsARegularFileWholeWithinItsBound) {
    // The explicit length 12 (5 + 1 + 5 + 1) keeps the zero byte and what follows; without it the
    // string would end after "image".
    const std::string content = std::string("image\0bytes\xFF", 12);
    const std::string path = Write("image.bin", content);
    // The bound is inclusive: 12 bytes pass with a bound of 12, just as the empty file below
    // passes with 0.
    const platform::FileContent read = platform::ReadRegularFile(path, content.size());
    ASSERT_EQ(read.Error, FileError::None) << read.Message;
    EXPECT_EQ(std::string(read.Content.begin(), read.Content.end()), content);
    EXPECT_EQ(platform::ReadRegularFile(Write("empty.bin", ""), 0).Error, FileError::None);
}

TEST_F(Files, PathsAreUtf8) {
    const std::string name = "zażółć gęślą jaźń.log";
    // Going through u8string makes the path take the bytes as UTF-8; a plain std::string would be
    // read in the system's own narrow encoding, which on Windows need not be UTF-8.
    const std::u8string wide = (Dir / std::u8string(name.begin(), name.end())).u8string();
    const std::string log(wide.begin(), wide.end());
    platform::AppendOpen opened = platform::OpenAppendFile(log, {});
    ASSERT_EQ(opened.Error, FileError::None) << opened.Message;
    std::string why;
    ASSERT_TRUE(opened.File.Append("łódź\n", why)) << why;
    ASSERT_TRUE(opened.File.Close(why)) << why;
    const platform::FileContent read = platform::ReadRegularFile(log, 100);
    ASSERT_EQ(read.Error, FileError::None) << read.Message;
    EXPECT_EQ(std::string(read.Content.begin(), read.Content.end()), "łódź\n");
    // Looks the file up without the seam. A name garbled the same way by the open and the read
    // would pass the checks above and fail only here.
    EXPECT_TRUE(fs::exists(Dir / std::u8string(name.begin(), name.end())))
        << "one file, by its UTF-8 name";
}

TEST_F(Files, RefusesWhatIsNoFileOfItsBound) {
    const std::string big = Write("big.bin", std::string(100, 'x'));
    const struct {
        const char *What;
        std::string Path;
        uint64_t MaxSize;
        FileError Want;
    } cases[] = {
        {"empty path", "", 100, FileError::NotFound},
        {"missing file", (Dir / "none.bin").string(), 100, FileError::NotFound},
        {"missing directory", (Dir / "none" / "image.bin").string(), 100, FileError::NotFound},
        {"directory", Dir.string(), 100, FileError::NotRegular},
        {"one byte over the bound", big, 99, FileError::TooLarge},
    };
    for (const auto &c : cases) {
        const platform::FileContent read = platform::ReadRegularFile(c.Path, c.MaxSize);
        EXPECT_EQ(read.Error, c.Want) << c.What << ": " << read.Message;
        EXPECT_TRUE(read.Content.empty()) << c.What;
    }
}

TEST_F(Files, LogIsCreatedThenAppendedToKeepingWhatItHeld) {
    const std::string log = (Dir / "run.log").string();
    for (const char *line : {"first run\n", "second run\n"}) {
        // Opened anew on each pass, so the second open meets a file that already has content and
        // must not truncate it.
        platform::AppendOpen opened = platform::OpenAppendFile(log, {});
        ASSERT_EQ(opened.Error, FileError::None) << opened.Message;
        std::string why;
        EXPECT_TRUE(opened.File.Append(line, why)) << why;
        EXPECT_TRUE(opened.File.Close(why)) << why;
        EXPECT_FALSE(opened.File.IsOpen());
    }
    EXPECT_EQ(Read(log), "first run\nsecond run\n");
}

// Two writers of one file (two opens, as two programs have): each line goes at the end,
// whole, never over the other's; the lines are kept on the disk on request.
TEST_F(Files, TwoWritersOfOneFileKeepEachOthersLines) {
    const std::string log = (Dir / "shared.log").string();
    constexpr int Lines = 300;
    // Letter, number and a filler whose length follows from the number, so the reader can rebuild
    // each line exactly. For 'a' and 40 the filler is 10 + 40 % 37 = 13 letters, 17 characters
    // with the newline.
    const auto line = [](char Who, int I) {
        return std::string(1, Who) + std::to_string(I) + std::string(10 + I % 37, Who) + "\n";
    };
    const auto writer = [&](char Who) {
        platform::AppendOpen opened = platform::OpenAppendFile(log, {});
        EXPECT_EQ(opened.Error, FileError::None) << opened.Message;
        std::string why;
        for (int i = 0; i < Lines; ++i)
            EXPECT_TRUE(opened.File.Append(line(Who, i), why)) << why;
        EXPECT_TRUE(opened.File.Keep(why)) << why;
        EXPECT_TRUE(opened.File.Close(why)) << why;
    };
    std::thread a(writer, 'a');
    std::thread b(writer, 'b');
    // Both threads use log and line by reference, and the file is complete only once both have
    // ended.
    a.join();
    b.join();
    std::istringstream lines(Read(log));
    int count[2] = {0, 0};
    for (std::string got; std::getline(lines, got);) {
        ASSERT_FALSE(got.empty());
        const int who = got[0] == 'a' ? 0 : 1;
        // count[who] is the number expected next from that writer. The two may interleave freely,
        // but a gap, a repeat or a swap within one writer's lines fails here.
        ASSERT_EQ(got + "\n", line(got[0], count[who])) << "a line clipped or written over";
        ++count[who];
    }
    // The loop cannot notice lines missing at a writer's end; the totals do.
    EXPECT_EQ(count[0], Lines);
    EXPECT_EQ(count[1], Lines);
}

TEST_F(Files, LogIsNeverAFileItMustNotBeNorADirectory) {
    const std::string image = Write("fw.img", "the image");
    const std::string link = (Dir / "link.img").string();
    // A second name for the same file, which comparing path texts would not catch.
    fs::create_hard_link(image, link);
    // The empty and the missing entry name no existing file, yet they keep their places: the image
    // is reported by its index in this list, 2.
    const std::vector<std::string> mustNotBe{"", (Dir / "missing").string(), image};
    const struct {
        const char *What;
        std::string Path;
        FileError Want;
    } cases[] = {
        {"the image itself", image, FileError::Forbidden},
        {"a hard link to the image", link, FileError::Forbidden},
        {"a directory", Dir.string(), FileError::NotRegular},
        {"in a missing directory", (Dir / "none" / "run.log").string(), FileError::NotFound},
        {"an empty path", "", FileError::NotFound},
    };
    // Taken before the attempts, so that a refused open that touched the image shows even if its
    // content stayed the same.
    const auto written = fs::last_write_time(image);
    for (const auto &c : cases) {
        const platform::AppendOpen opened = platform::OpenAppendFile(c.Path, mustNotBe);
        EXPECT_EQ(opened.Error, c.Want) << c.What << ": " << opened.Message;
        EXPECT_FALSE(opened.File.IsOpen()) << c.What;
        EXPECT_EQ(opened.Matched, c.Want == FileError::Forbidden ? 2 : -1) << c.What;
    }
    EXPECT_EQ(Read(image), "the image");
    EXPECT_EQ(fs::last_write_time(image), written);
    EXPECT_FALSE(fs::exists(Dir / "none"));
    // Skipped entries leave an ordinary log alone.
    EXPECT_EQ(platform::OpenAppendFile((Dir / "run.log").string(), mustNotBe).Error,
              FileError::None);
}

} // namespace
