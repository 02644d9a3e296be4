// Bad input at the edges: only a regular file counts as an image file, for the
// programmer's "P=" and for the image builder's input. A FIFO or a device node is never
// opened for reading (a FIFO without a writer would block that open for ever); a
// watchdog opens the FIFO's other end should anything wait on it, so that a regression
// fails the test instead of hanging it.
#include "URoot.h"
#include "firmware.h"
#include "gui_support.h"
#include "imagebuilder.h"

#include <QString>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Opens Fifo for writing after Delay unless dismissed first: a reader blocked in its
// open() is released, and Fired() tells that it had to be.
class TFifoWatchdog {
public:
    TFifoWatchdog(std::string Fifo, std::chrono::milliseconds Delay)
        : Thread([this, Fifo, Delay] {
              std::unique_lock lock(Mutex);
              if (Changed.wait_for(lock, Delay, [this] { return Dismissed; }))
                  return;
              // A reader waiting in open() lets this open succeed; then it reads end of file.
              const int fd = ::open(Fifo.c_str(), O_WRONLY | O_NONBLOCK);
              if (fd >= 0) {
                  FiredFlag = true;
                  ::close(fd);
              }
          }) {}
    ~TFifoWatchdog() {
        {
            std::lock_guard lock(Mutex);
            Dismissed = true;
        }
        Changed.notify_all();
        Thread.join();
    }
    bool Fired() const { return FiredFlag; }

private:
    std::mutex Mutex;
    std::condition_variable Changed;
    bool Dismissed = false;
    std::atomic<bool> FiredFlag{false};
    std::thread Thread;
};

class EdgeInput : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tav-edge-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        Dir = pattern;
        Fifo = Dir + "/image.fifo";
        ASSERT_EQ(::mkfifo(Fifo.c_str(), 0600), 0);
        Regular = Dir + "/image.bin";
        guitest::TTestImage image;
        image.Version = "321 xy";
        ASSERT_TRUE(guitest::WriteImage(Regular, image));
        fs::create_symlink(Fifo, Dir + "/to-fifo.bin");
        fs::create_symlink(Regular, Dir + "/to-file.bin");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(Dir, ec);
    }

    std::string Dir, Fifo, Regular;
};

// "P=" naming anything but a regular file is ignored like a missing path: no message,
// the built-in image, and a start-up that does not wait on the path. A link counts as
// what it points to.
TEST_F(EdgeInput, ProgrammerTakesOnlyARegularFileForP) {
    const struct {
        const char *What;
        std::string Path;
        bool Taken;
    } cases[] = {
        {"a FIFO", Fifo, false},
        {"a link to a FIFO", Dir + "/to-fifo.bin", false},
        {"a device node", "/dev/null", false},
        {"a link to a regular file", Dir + "/to-file.bin", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.What);
        guitest::TBoxAnswerer boxes;
        bool started = false;
        {
            TFifoWatchdog watchdog(Fifo, 3s);
            const auto begin = std::chrono::steady_clock::now();
            started = guitest::StartProgram({"P=" + c.Path});
            EXPECT_LT(std::chrono::steady_clock::now() - begin, 3s);
            EXPECT_FALSE(watchdog.Fired()) << "start-up waited on the FIFO";
        }
        EXPECT_TRUE(started);
        if (started) {
            EXPECT_EQ(Form1->FileParam, c.Taken ? c.Path : std::string());
            EXPECT_EQ(Form1->Programmer->ImageInfo.Source, c.Taken ? SourceFile : SourceBuiltIn);
            EXPECT_TRUE(guitest::WaitForReset()) << "the program runs";
        }
        EXPECT_TRUE(boxes.Seen().empty()) << boxes.Seen().front().Text.toStdString();
        guitest::EndProgram();
    }
}

// The image builder's input is refused, naming the path, when it is not a regular file;
// it never waits on a FIFO.
TEST_F(EdgeInput, BuilderRefusesAnInputThatIsNotARegularFile) {
    for (const std::string &path : {Fifo, Dir + "/to-fifo.bin", std::string("/dev/null")}) {
        SCOPED_TRACE(path);
        TFifoWatchdog watchdog(Fifo, 3s);
        try {
            imagebuilder::ReadInputFile(path);
            ADD_FAILURE() << "accepted";
        } catch (const imagebuilder::BuildError &e) {
            EXPECT_EQ(std::string(e.what()), path + " is not a regular file");
        }
        EXPECT_FALSE(watchdog.Fired()) << "the builder waited on the FIFO";
    }
    EXPECT_EQ(imagebuilder::ReadInputFile(Dir + "/to-file.bin"),
              imagebuilder::ReadInputFile(Regular));
}

} // namespace
