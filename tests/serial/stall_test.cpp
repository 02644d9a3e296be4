// Writes to a port whose other end stopped reading: the stall bound ends them, Close from
// another thread frees them at once, a slow but steady reader does not trip the bound,
// and what a failed write left queued is discarded. Pseudo-terminals whose master side
// the test reads slowly or never.
#include "async64.h"
#include "pty_pair.h"
#include "serial_port.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include <sys/ioctl.h>
#include <unistd.h>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

using testsupport::PtyPair;

// More than a pseudo-terminal buffers towards its master (about 18 KiB on Linux), so a
// write of it blocks while nobody reads.
constexpr size_t MoreThanAPtyHolds = 96 * 1024;
// Only a failing test waits this long; CI runs under sanitizers on two busy cores.
constexpr auto EventLimit = 10s;
// Far beyond anything the test waits for: a write freed in less came free by Close.
constexpr std::chrono::milliseconds NeverInThisTest = 120s;

double Ms(Clock::duration D) {
    return std::chrono::duration<double, std::milli>(D).count();
}

// The thread that runs a write, known once it has started.
struct WriterThread {
    std::atomic<pid_t> Tid{0};
    void Here() { Tid = static_cast<pid_t>(::gettid()); }
};

// Whether the write is stuck: its first bytes reached the master side, and its thread
// sleeps (state S). The only sleep a write has is its wait for room in the queue.
bool Stuck(const WriterThread &Writer, const PtyPair &Pty) {
    int arrived = 0;
    if (Writer.Tid == 0 || ::ioctl(Pty.Master.get(), FIONREAD, &arrived) != 0 || arrived == 0)
        return false;
    std::ifstream stat("/proc/self/task/" + std::to_string(Writer.Tid.load()) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

// Reads the master side until Writer has ended: frees a writer that the code under test
// failed to free, so that a failing test ends instead of hanging in the future's wait.
template <typename Future> void Rescue(Future &Writer, const PtyPair &Pty) {
    char buf[4096];
    while (Writer.wait_for(10ms) != std::future_status::ready)
        while (::read(Pty.Master.get(), buf, sizeof buf) > 0) {
        }
}

template <typename Pred> bool WaitFor(Pred Done, Clock::duration Limit) {
    const auto end = Clock::now() + Limit;
    while (!Done()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class StalledWrite : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Pty.Open());
        platform::OpenResult opened = platform::SerialPort::Open(Pty.SlavePath);
        ASSERT_TRUE(opened.Port) << opened.Failure.Message;
        Port = opened.Port;
        // A fast line: the bytes' own line time stays small beside the bounds tested.
        ASSERT_TRUE(Port->SetBaudRate(921600));
    }
    void TearDown() override {
        if (Port)
            Port->Release();
    }

    PtyPair Pty;
    std::shared_ptr<platform::SerialPort> Port;
    const std::string Data = std::string(MoreThanAPtyHolds, '\x55');
};

} // namespace

// The writer blocks on a full queue; Release from another thread ends the write at once
// with a failure, long before its (here very long) stall bound.
TEST_F(StalledWrite, ReleaseFreesAWriterStuckOnAFullQueue) {
    WriterThread thread;
    platform::PortError failure;
    auto writer = std::async(std::launch::async, [&] {
        thread.Here();
        return Port->Write(Data.data(), static_cast<int32_t>(Data.size()), NeverInThisTest,
                           &failure);
    });
    const bool stuck = WaitFor([&] { return Stuck(thread, Pty); }, EventLimit);
    const bool pending = writer.wait_for(0s) == std::future_status::timeout;
    if (!stuck || !pending) {
        Port->Release(); // ends the write either way
        FAIL() << (pending ? "the write never got stuck" : "the write ended although nobody reads");
    }

    const auto released = Clock::now();
    Port->Release();
    if (writer.wait_for(EventLimit) != std::future_status::ready) {
        Rescue(writer, Pty);
        FAIL() << "Release did not free the writer";
    }
    const auto freedAfter = Clock::now() - released;
    EXPECT_EQ(writer.get(), platform::TransferFailed);
    EXPECT_EQ(failure.Kind, platform::PortErrorKind::NotOpen) << failure.Message;
    EXPECT_LT(freedAfter, EventLimit);
    RecordProperty("freed_after_ms", std::to_string(Ms(freedAfter)));
    std::printf("stuck write freed %.1f ms after Release\n", Ms(freedAfter));
}

// Without Release the write fails once nothing has moved for its margin, not sooner.
TEST_F(StalledWrite, FailsAfterItsBoundWhenNobodyReads) {
    const struct {
        const char *Name;
        std::chrono::milliseconds Margin;
    } cases[] = {{"short margin", 200ms}, {"the default margin", platform::WriteStallMargin}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        const auto start = Clock::now();
        platform::PortError failure;
        auto writer = std::async(std::launch::async, [&] {
            return Port->Write(Data.data(), static_cast<int32_t>(Data.size()), c.Margin, &failure);
        });
        if (writer.wait_for(c.Margin + EventLimit) != std::future_status::ready) {
            Rescue(writer, Pty);
            FAIL() << "the bound did not end the write";
        }
        const auto took = Clock::now() - start;
        EXPECT_EQ(writer.get(), platform::TransferFailed);
        EXPECT_EQ(failure.Kind, platform::PortErrorKind::Timeout) << failure.Message;
        EXPECT_GE(took, c.Margin);
        std::printf("%s (%lld ms): the stalled write failed after %.1f ms\n", c.Name,
                    static_cast<long long>(c.Margin.count()), Ms(took));
    }
}

// A reader that takes the bytes slowly keeps the write going for longer than the margin
// in all: the bound is on the time without headway, not on the whole write.
TEST_F(StalledWrite, SlowSteadyReaderIsNoStall) {
    constexpr auto Margin = platform::WriteStallMargin;
    constexpr size_t Chunk = 4096;
    constexpr auto Pause = 100ms; // well inside the margin, even on a busy machine
    std::atomic<bool> done{false};
    std::string received;
    std::thread reader([&] {
        char buf[Chunk];
        const auto end = Clock::now() + 4 * EventLimit;
        while (received.size() < Data.size() && Clock::now() < end) {
            std::this_thread::sleep_for(Pause);
            const ssize_t n = ::read(Pty.Master.get(), buf, sizeof buf);
            if (n > 0)
                received.append(buf, static_cast<size_t>(n));
            if (done.load() && n <= 0)
                break;
        }
    });
    const auto start = Clock::now();
    const int32_t result = Port->Write(Data.data(), static_cast<int32_t>(Data.size()), Margin);
    const auto took = Clock::now() - start;
    done = true;
    reader.join();
    EXPECT_EQ(result, static_cast<int32_t>(Data.size()));
    // The test means something only if the whole write outlasted the margin.
    EXPECT_GT(took, Margin);
    std::printf("slow reader: %zu bytes written in %.1f ms with a %lld ms margin\n", Data.size(),
                Ms(took), static_cast<long long>(Margin.count()));
}

// The component: a worker's WriteData blocked on a port nobody reads returns -1 when the
// user-interface thread closes the component.
TEST(StalledComm, CloseFromAnotherThreadFreesTheWriter) {
    PtyPair pty;
    ASSERT_TRUE(pty.Open());
    TComm64 comm;
    comm.SetDeviceName(pty.SlavePath);
    comm.SetBaudRate(cbr921600);
    ASSERT_TRUE(comm.Open()) << comm.LastError();
    const std::string data(MoreThanAPtyHolds, '\x33');
    WriterThread thread;
    auto worker = std::async(std::launch::async, [&] {
        thread.Here();
        return comm.WriteData(data.data(), static_cast<int32_t>(data.size()));
    });
    // The default bound may end the write first on a very slow machine; Close must free
    // it either way.
    ASSERT_TRUE(WaitFor(
        [&] { return Stuck(thread, pty) || worker.wait_for(0s) == std::future_status::ready; },
        EventLimit));
    const auto closing = Clock::now();
    comm.Close();
    if (worker.wait_for(EventLimit) != std::future_status::ready) {
        Rescue(worker, pty);
        FAIL() << "Close did not free the writer";
    }
    const auto freedAfter = Clock::now() - closing;
    EXPECT_EQ(worker.get(), -1);
    EXPECT_FALSE(comm.Connected());
    std::printf("component: stuck WriteData freed %.1f ms after Close\n", Ms(freedAfter));
    // The event thread lets go of the port once its hand-over (if any) is served.
    const auto end = Clock::now() + EventLimit;
    while (RunningEventThreads() != 0 && Clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(RunningEventThreads(), 0);
}
