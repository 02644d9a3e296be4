// The Windows file seam and the device namespace: a port or another device named as the
// image or the log ("NUL", "COM1", "\\.\COM3") is refused as no regular file, before it
// is opened, so a port's modem lines never move for it.
#include "files.h"

#include <gtest/gtest.h>

namespace {

using platform::FileError;

TEST(FilesWin32, DevicesAreNeitherReadNorLoggedTo) {
    for (const std::string path : {"NUL", "nul", "COM1", "\\\\.\\NUL", "\\\\.\\COM14"}) {
        const platform::FileContent read = platform::ReadRegularFile(path, 1 << 20);
        EXPECT_EQ(read.Error, FileError::NotRegular) << path << ": " << read.Message;
        const platform::AppendOpen opened = platform::OpenAppendFile(path, {});
        EXPECT_EQ(opened.Error, FileError::NotRegular) << path << ": " << opened.Message;
        EXPECT_FALSE(opened.File.IsOpen()) << path;
    }
}

} // namespace
