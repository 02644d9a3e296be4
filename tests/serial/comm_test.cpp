// TComm64 and its event thread on real pseudo-terminal pairs: open/close and exclusivity,
// settings reaching the driver, transfers and their pacing, the failure counter, events
// raised on the user-interface thread, and closing from either thread without deadlock.
#include "async64.h"
#include "handover.h"
#include "pty_pair.h"
#include "serial_port.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include <sys/ioctl.h>
#include <time.h>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

using testsupport::PtyPair;

// Serves hand-overs and other events on this (the user-interface) thread until Done.
template <typename Pred> bool ServeUntil(Pred Done, std::chrono::milliseconds Limit) {
    const auto end = Clock::now() + Limit;
    while (!Done()) {
        if (Clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

void ServeFor(std::chrono::milliseconds Span) {
    ServeUntil([] { return false; }, Span);
}

// What the terminal's input queue holds once it holds at least Count bytes, or when Limit
// ends: written bytes reach it a moment after the write returns.
int WaitQueued(int Fd, int Count, std::chrono::milliseconds Limit) {
    int queued = 0;
    const auto end = Clock::now() + Limit;
    while ((::ioctl(Fd, FIONREAD, &queued) != 0 || queued < Count) && Clock::now() < end)
        std::this_thread::sleep_for(1ms);
    return queued;
}

std::chrono::milliseconds ProcessCpuTime() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return std::chrono::milliseconds(ts.tv_sec * 1000 + ts.tv_nsec / 1'000'000);
}

class CommTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Pty.Open());
        Comm.SetDeviceName(Pty.SlavePath);
        Comm.SetBaudRate(cbr921600); // keeps the line-time pacing short
    }

    void TearDown() override {
        Comm.Close();
        EXPECT_TRUE(ServeUntil([] { return RunningEventThreads() == 0; }, 2s))
            << "an event thread outlived its port";
    }

    speed_t OutputSpeed() const {
        const termios t = Pty.SlaveSettings();
        return cfgetospeed(&t);
    }

    PtyPair Pty;
    TComm64 Comm;
};

} // namespace

TEST_F(CommTest, OpenCloseAndReopenRestoringTheSettings) {
    const termios before = Pty.SlaveSettings();
    ASSERT_TRUE(before.c_lflag & ECHO) << "a fresh pty echoes; the raw mode must clear it";

    ASSERT_TRUE(Comm.Open()) << Comm.LastError();
    EXPECT_TRUE(Comm.Connected());
    EXPECT_EQ(Comm.LastError(), "");
    EXPECT_EQ(RunningEventThreads(), 1);
    const termios raw = Pty.SlaveSettings();
    EXPECT_EQ(raw.c_lflag & (ECHO | ICANON), 0u);
    EXPECT_EQ(raw.c_oflag & OPOST, 0u);
    EXPECT_EQ(raw.c_iflag & (IXON | ICRNL), 0u);
    EXPECT_EQ(raw.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));

    Comm.Close();
    EXPECT_FALSE(Comm.Connected());
    const termios after = Pty.SlaveSettings();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    Comm.Close(); // harmless

    // Open on a connected component closes first; one event thread at a time.
    ASSERT_TRUE(Comm.Open());
    ASSERT_TRUE(Comm.Open());
    EXPECT_TRUE(Comm.Connected());
    EXPECT_TRUE(ServeUntil([] { return RunningEventThreads() == 1; }, 1s));
}

TEST_F(CommTest, SecondOpenIsRefusedWhileThePortIsHeld) {
    ASSERT_TRUE(Comm.Open());
    TComm64 other;
    other.SetDeviceName(Pty.SlavePath);
    EXPECT_FALSE(other.Open());
    EXPECT_FALSE(other.Connected());
    EXPECT_EQ(other.LastError(), "Device or resource busy");

    // Given back at Close, even if the old event thread has not let go yet.
    Comm.Close();
    EXPECT_TRUE(other.Open()) << other.LastError();
    EXPECT_EQ(other.LastError(), "");
    other.Close();
}

TEST_F(CommTest, LastErrorTellsWhyOpenFailed) {
    using platform::PortErrorKind;
    const std::string file = ::testing::TempDir() + "tav-not-a-port";
    std::ofstream(file) << "x";
    const struct {
        std::string Name;
        const char *Reason;
        PortErrorKind Kind;
        int Code;
    } cases[] = {
        {"/dev/tav-no-such-port", "No such file or directory", PortErrorKind::NotFound, ENOENT},
        {"tav-no-such-port", "No such file or directory", PortErrorKind::NotFound,
         ENOENT}, // after "/dev/" too
        {file, "A regular file, not a serial port", PortErrorKind::NotSerialPort, ENOTTY},
    };
    for (const auto &c : cases) {
        Comm.SetDeviceName(c.Name);
        EXPECT_FALSE(Comm.Open()) << c.Name;
        EXPECT_FALSE(Comm.Connected());
        EXPECT_EQ(Comm.LastError(), c.Reason) << c.Name;
        EXPECT_EQ(Comm.LastErrorKind(), c.Kind) << c.Name;
        EXPECT_EQ(Comm.LastErrorCode(), c.Code) << c.Name;
        EXPECT_EQ(Comm.LastErrorSystem(), platform::ErrorCodeSystem::Errno) << c.Name;
    }
    std::remove(file.c_str());
    EXPECT_EQ(RunningEventThreads(), 0);
    // A successful Open clears it all.
    Comm.SetDeviceName(Pty.SlavePath);
    ASSERT_TRUE(Comm.Open()) << Comm.LastError();
    const platform::PortError cleared = Comm.LastPortError();
    EXPECT_EQ(cleared.Kind, PortErrorKind::None);
    EXPECT_EQ(cleared.System, platform::ErrorCodeSystem::None);
    EXPECT_EQ(cleared.Code, 0);
    EXPECT_EQ(cleared.Message, "");
}

TEST_F(CommTest, NameWithoutDevIsTriedAgainUnderDev) {
    ASSERT_EQ(Pty.SlavePath.rfind("/dev/", 0), 0u);
    Comm.SetDeviceName(Pty.SlavePath.substr(5)); // "pts/N"
    ASSERT_TRUE(Comm.Open()) << Comm.LastError();
    ASSERT_TRUE(Comm.WriteData("ok", 2) == 2);
    EXPECT_EQ(Pty.ReadMaster(2, 1s), "ok");
}

TEST_F(CommTest, BaudRateReachesTheDriverAtOnceOrAtOpen) {
    const struct {
        TBaudRate Rate;
        speed_t Code;
    } cases[] = {{cbr110, B110},       {cbr300, B300},       {cbr1200, B1200},
                 {cbr2400, B2400},     {cbr4800, B4800},     {cbr9600, B9600},
                 {cbr19200, B19200},   {cbr38400, B38400},   {cbr57600, B57600},
                 {cbr115200, B115200}, {cbr230400, B230400}, {cbr460800, B460800},
                 {cbr500000, B500000}, {cbr921600, B921600}};
    // While closed only the stored value changes.
    const speed_t untouched = OutputSpeed();
    ASSERT_NE(untouched, B460800);
    Comm.SetBaudRate(cbr460800);
    EXPECT_EQ(Comm.BaudRate(), cbr460800);
    EXPECT_EQ(OutputSpeed(), untouched);
    ASSERT_TRUE(Comm.Open());
    EXPECT_EQ(OutputSpeed(), B460800);

    for (const auto &c : cases) {
        Comm.SetBaudRate(c.Rate);
        const termios t = Pty.SlaveSettings();
        EXPECT_EQ(cfgetospeed(&t), c.Code) << BaudRateValue(c.Rate);
        EXPECT_EQ(cfgetispeed(&t), c.Code) << BaudRateValue(c.Rate);
    }
}

TEST_F(CommTest, StopBitsWithoutLinuxCounterpartLeaveTheDriverAlone) {
    ASSERT_TRUE(Comm.Open());
    Comm.SetStopbits(sb2_0);
    ASSERT_TRUE(Pty.SlaveSettings().c_cflag & CSTOPB);
    Comm.SetStopbits(sb1_5);
    EXPECT_EQ(Comm.Stopbits(), sb1_5);
    EXPECT_TRUE(Pty.SlaveSettings().c_cflag & CSTOPB);
    Comm.SetStopbits(sb1_0);
    EXPECT_FALSE(Pty.SlaveSettings().c_cflag & CSTOPB);
    // A pty forces 8 data bits and no parity; these must simply not disturb the port.
    Comm.SetDatabits(da4);
    Comm.SetParity(paMark);
    EXPECT_EQ(Comm.Databits(), da4);
    EXPECT_TRUE(Comm.Connected());
}

TEST_F(CommTest, ModemLinesAreRefusedWhereTheDriverHasNone) {
    EXPECT_FALSE(Comm.SetDTR(true)) << "closed";
    EXPECT_FALSE(Comm.SetRTS(true)) << "closed";
    ASSERT_TRUE(Comm.Open());
    EXPECT_FALSE(Comm.SetDTR(true)) << "a pty has no modem lines";
    EXPECT_FALSE(Comm.SetRTS(false));
}

TEST_F(CommTest, WrittenBytesArriveIncludingEveryByteValue) {
    ASSERT_TRUE(Comm.Open());
    std::string all;
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<char>(i));
    all += "\r\n\x11\x13"; // no translation, no XON/XOFF
    EXPECT_EQ(Comm.WriteData(all.data(), static_cast<int32_t>(all.size())),
              static_cast<int32_t>(all.size()));
    EXPECT_EQ(Pty.ReadMaster(all.size(), 2s), all);
}

TEST_F(CommTest, LargeWriteSurvivesAFullOutputQueue) {
    ASSERT_TRUE(Comm.Open());
    // More than the pty buffers, so the writer meets EAGAIN until the peer reads.
    const size_t size = 80 * 1024;
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>(i * 7 + i / 251);
    std::promise<std::string> received;
    std::thread peer([&] {
        std::this_thread::sleep_for(100ms);
        received.set_value(Pty.ReadMaster(size, 10s));
    });
    const int32_t written = Comm.WriteData(data.data(), static_cast<int32_t>(size));
    const std::string got = received.get_future().get();
    peer.join();
    EXPECT_EQ(written, static_cast<int32_t>(size));
    EXPECT_TRUE(got == data) << "received " << got.size() << " bytes";
}

TEST_F(CommTest, WriteTakesAtLeastTheLineTime) {
    Comm.SetBaudRate(cbr9600);
    ASSERT_TRUE(Comm.Open());
    const std::string frame(266, '\x5A');
    const auto start = Clock::now();
    EXPECT_EQ(Comm.WriteData(frame.data(), 266), 266);
    const auto took = Clock::now() - start;
    // 266 bytes x 10 bits at 9600 bit/s: the worker paces its repeats from here.
    EXPECT_GE(took, 277ms);
    EXPECT_LT(took, 1000ms);
    EXPECT_EQ(Pty.ReadMaster(266, 1s).size(), 266u);
}

TEST_F(CommTest, ArrivingBytesRaiseRxCharOnTheUiThread) {
    std::vector<std::string> batches;
    bool onUiThread = true;
    Comm.OnRxCharSignal = [&](TComm64 *Sender, int32_t Count) {
        onUiThread = onUiThread && platform::IsUiThread() && Sender == &Comm;
        std::string got(static_cast<size_t>(std::max(Count, 0)), '\0');
        if (Count > 0)
            got.resize(static_cast<size_t>(std::max(Sender->ReadData(got.data(), Count), 0)));
        batches.push_back(got);
    };
    ASSERT_TRUE(Comm.Open());
    const std::string sent("\x02"
                           "ABC\x00\x03",
                           6);
    ASSERT_TRUE(Pty.WriteMaster(sent));
    std::string joined;
    ASSERT_TRUE(ServeUntil(
        [&] {
            joined.clear();
            for (const auto &b : batches)
                joined += b;
            return joined.size() >= 6;
        },
        2s));
    EXPECT_EQ(joined, sent);
    EXPECT_TRUE(onUiThread);

    // All read: no further receive events.
    const size_t seen = batches.size();
    ServeFor(100ms);
    EXPECT_EQ(batches.size(), seen);
}

TEST_F(CommTest, UnreadBytesAreNotReportedAgainUntilMoreArrive) {
    std::vector<int32_t> counts;
    Comm.OnRxCharSignal = [&](TComm64 *, int32_t Count) { counts.push_back(Count); };
    ASSERT_TRUE(Comm.Open());
    ASSERT_TRUE(Pty.WriteMaster("abc"));
    ASSERT_TRUE(ServeUntil([&] { return !counts.empty(); }, 2s));
    ServeFor(100ms);
    ASSERT_EQ(counts, std::vector<int32_t>{3}) << "no repeats for bytes left unread";
    ASSERT_TRUE(Pty.WriteMaster("de"));
    ASSERT_TRUE(ServeUntil([&] { return counts.size() == 2; }, 2s));
    EXPECT_EQ(counts[1], 5) << "the count is the whole input queue";
}

// A reply that comes while the batch of the command's own TX empty is served is often the
// device's last answer, with nothing after it: it raises RxChar of its own.
TEST_F(CommTest, BytesArrivingWhileATxEmptyBatchIsServedRaiseRxChar) {
    std::vector<int32_t> counts;
    Comm.OnRxCharSignal = [&](TComm64 *Sender, int32_t Count) {
        counts.push_back(Count);
        std::string got(static_cast<size_t>(std::max(Count, 0)), '\0');
        if (Count > 0)
            (void)Sender->ReadData(got.data(), Count);
    };
    bool answered = false;
    Comm.OnTxEmptySignal = [&](TComm64 *) {
        if (std::exchange(answered, true))
            return;
        ASSERT_TRUE(Pty.WriteMaster("ack"));
        // The batch is still being served once the reply is in the driver's input queue.
        EXPECT_EQ(WaitQueued(Pty.Slave.get(), 3, 2s), 3);
    };
    ASSERT_TRUE(Comm.Open());
    std::thread worker([&] { EXPECT_EQ(Comm.WriteData("cmd", 3), 3); });
    EXPECT_TRUE(ServeUntil([&] { return !counts.empty(); }, 2s))
        << "the reply that came during the TX-empty batch was never reported";
    worker.join();
    EXPECT_TRUE(answered);
    EXPECT_EQ(counts, std::vector<int32_t>{3});
    EXPECT_EQ(Pty.ReadMaster(3, 1s), "cmd");
}

TEST_F(CommTest, WriteRaisesTxEmptyOnTheUiThread) {
    std::atomic<int> txEmpty{0};
    Comm.OnTxEmptySignal = [&](TComm64 *) {
        EXPECT_TRUE(platform::IsUiThread());
        ++txEmpty;
    };
    ASSERT_TRUE(Comm.Open());
    std::thread worker([&] { EXPECT_EQ(Comm.WriteData("xyz", 3), 3); });
    // The worker's write blocks nothing here; its event is served on this thread.
    EXPECT_TRUE(ServeUntil([&] { return txEmpty.load() >= 1; }, 2s));
    worker.join();
    EXPECT_EQ(Pty.ReadMaster(3, 1s), "xyz");
}

TEST_F(CommTest, BatchRaisesEventsInTheDriverTableOrder) {
    ASSERT_TRUE(Comm.Open());
    ASSERT_TRUE(Pty.WriteMaster("1234"));
    // The bytes reach the driver's input queue; the event thread is not served.
    ASSERT_EQ(WaitQueued(Pty.Slave.get(), 4, 2s), 4);

    std::vector<std::string> order;
    Comm.OnRxCharSignal = [&](TComm64 *, int32_t Count) {
        order.push_back("rx" + std::to_string(Count));
    };
    Comm.OnRxFlagSignal = [&](TComm64 *) { order.push_back("rxflag"); };
    Comm.OnCTSSignal = [&](TComm64 *, bool) { order.push_back("cts"); }; // no modem status on a pty
    Comm.OnBreakSignal = [&](TComm64 *) { order.push_back("break"); };
    Comm.OnDSRSignal = [&](TComm64 *, bool State) { order.push_back(State ? "dsr1" : "dsr0"); };
    Comm.OnErrorSignal = [&](TComm64 *, int32_t Errors) {
        order.push_back("err" + std::to_string(Errors));
    };
    Comm.OnRingSignal = [&](TComm64 *) { order.push_back("ring"); };
    Comm.OnRLSDSignal = [&](TComm64 *) { order.push_back("rlsd"); };
    Comm.OnTxEmptySignal = [&](TComm64 *) { order.push_back("txempty"); };

    Comm.DispatchSignals(nullptr, EV_RXCHAR | EV_RXFLAG | EV_TXEMPTY | EV_CTS | EV_DSR | EV_RLSD |
                                      EV_BREAK | EV_ERR | EV_RING);
    EXPECT_EQ(order, (std::vector<std::string>{"rx4", "rxflag", "break", "dsr1", "err0", "ring",
                                               "rlsd", "txempty"}));

    order.clear();
    Comm.DispatchSignals(nullptr, EV_TXEMPTY | EV_ERR | EV_RXCHAR);
    EXPECT_EQ(order, (std::vector<std::string>{"rx4", "err0", "txempty"}));

    // A handler that throws drops the rest of its batch only.
    order.clear();
    Comm.OnBreakSignal = [&](TComm64 *) {
        order.push_back("break");
        throw std::runtime_error("handler failed");
    };
    Comm.DispatchSignals(nullptr, EV_RXCHAR | EV_BREAK | EV_RING);
    Comm.DispatchSignals(nullptr, EV_RING);
    EXPECT_EQ(order, (std::vector<std::string>{"rx4", "break", "ring"}));

    // On a closed port the driver reports nothing: Count 0, never more.
    Comm.Close();
    order.clear();
    Comm.DispatchSignals(nullptr, EV_RXCHAR);
    EXPECT_EQ(order, (std::vector<std::string>{"rx0"}));
}

TEST_F(CommTest, ReadEndsAfterAGapOf250Milliseconds) {
    ASSERT_TRUE(Comm.Open());
    // The last bytes reach the reader between the two stamps: the gap counts from then,
    // so at least 250 ms follow the first stamp, and the second bounds it from above.
    std::promise<std::pair<Clock::time_point, Clock::time_point>> lastSent;
    std::thread device([&] {
        Pty.WriteMaster("abc");
        std::this_thread::sleep_for(150ms); // within the gap: still the same read
        const auto before = Clock::now();
        Pty.WriteMaster("de");
        lastSent.set_value({before, Clock::now()});
        std::this_thread::sleep_for(500ms); // beyond it: left for the next read
        Pty.WriteMaster("fgh");
    });
    char buf[32] = {};
    const int32_t got = Comm.ReadData(buf, sizeof buf);
    const auto returned = Clock::now();
    const auto [before, after] = lastSent.get_future().get();
    EXPECT_EQ(got, 5);
    EXPECT_EQ(std::string(buf, 5), "abcde");
    EXPECT_GE(returned - before, 250ms);
    EXPECT_LT(returned - after, 450ms);

    // Fewer asked than queued: exactly that many, the rest stays.
    device.join(); // "fgh" is written: the read waits for its first byte
    EXPECT_EQ(Comm.ReadData(buf, 2), 2);
    EXPECT_EQ(std::string(buf, 2), "fg");
    EXPECT_EQ(Comm.ReadData(buf, 1), 1);
    EXPECT_EQ(buf[0], 'h');
}

TEST_F(CommTest, FourthFailedTransferInARowClosesThePort) {
    using platform::PortErrorKind;
    ASSERT_TRUE(Comm.Open());
    Comm.SetReadFirstByteLimitMs(20); // lets an empty read fail instead of waiting for ever
    char buf[8];
    auto failRead = [&] {
        EXPECT_EQ(Comm.ReadData(buf, sizeof buf), 0);
        EXPECT_EQ(Comm.LastErrorKind(), PortErrorKind::Timeout) << Comm.LastError();
    };

    for (int i = 0; i < 3; ++i)
        failRead();
    EXPECT_TRUE(Comm.Connected());
    // A count below 1 touches neither the port, nor the counter, nor the last error.
    EXPECT_EQ(Comm.ReadData(buf, 0), TransferFailed);
    EXPECT_EQ(Comm.ReadData(buf, -3), TransferFailed);
    EXPECT_EQ(Comm.WriteData(buf, 0), WriteCountRefused);
    EXPECT_EQ(Comm.WriteData(buf, -1), WriteCountRefused);
    EXPECT_TRUE(Comm.Connected());
    EXPECT_EQ(Comm.LastErrorKind(), PortErrorKind::Timeout);

    // A success resets the counter: three more failures are needed again. It leaves the
    // last error as it was.
    ASSERT_TRUE(Pty.WriteMaster("z"));
    EXPECT_EQ(Comm.ReadData(buf, 1), 1);
    EXPECT_EQ(Comm.LastErrorKind(), PortErrorKind::Timeout);
    for (int i = 0; i < 3; ++i)
        failRead();
    EXPECT_TRUE(Comm.Connected());
    failRead();
    EXPECT_FALSE(Comm.Connected()) << "the fourth failure in a row closes";

    // Closed: transfers move nothing, and say why.
    EXPECT_EQ(Comm.ReadData(buf, 4), TransferFailed);
    EXPECT_EQ(Comm.LastErrorKind(), PortErrorKind::NotOpen);
    EXPECT_EQ(Comm.WriteData("abcd", 4), TransferFailed);
    EXPECT_EQ(Comm.LastErrorKind(), PortErrorKind::NotOpen);
    EXPECT_EQ(Comm.LastErrorSystem(), platform::ErrorCodeSystem::None);
    EXPECT_EQ(Comm.ReadData(buf, 0), TransferFailed);
    EXPECT_EQ(Comm.WriteData(buf, 0), WriteCountRefused);
}

TEST_F(CommTest, FailedWritesCountTowardsTheSameLimit) {
    ASSERT_TRUE(Comm.Open());
    Comm.SetReadFirstByteLimitMs(20);
    char buf[4];
    EXPECT_LT(Comm.ReadData(buf, 4), 1);
    EXPECT_LT(Comm.ReadData(buf, 4), 1);
    Pty.Master.reset(); // the peer is gone: writes fail with EIO
    EXPECT_EQ(Comm.WriteData("ab", 2), TransferFailed);
    EXPECT_EQ(Comm.LastErrorKind(), platform::PortErrorKind::Resource) << Comm.LastError();
    EXPECT_TRUE(Comm.Connected());
    EXPECT_EQ(Comm.WriteData("ab", 2), TransferFailed);
    EXPECT_FALSE(Comm.Connected());
}

// The first-byte limit is the component's own: another component, made later, neither
// resets it nor shares it.
TEST_F(CommTest, FirstByteLimitBelongsToItsComponent) {
    EXPECT_EQ(Comm.ReadFirstByteLimitMs(), -1) << "no limit unless one is set";
    ASSERT_TRUE(Comm.Open());
    Comm.SetReadFirstByteLimitMs(20);
    TComm64 later;
    EXPECT_EQ(later.ReadFirstByteLimitMs(), -1);
    later.SetReadFirstByteLimitMs(5000);
    EXPECT_EQ(Comm.ReadFirstByteLimitMs(), 20);
    // The read ends at its own limit; should it wait for ever, Close frees it.
    auto read = std::async(std::launch::async, [&] {
        char buf[4];
        const auto start = Clock::now();
        const int32_t n = Comm.ReadData(buf, sizeof buf);
        return std::make_pair(n, Clock::now() - start);
    });
    if (read.wait_for(10s) != std::future_status::ready)
        Comm.Close();
    const auto [n, took] = read.get();
    EXPECT_EQ(n, 0);
    EXPECT_LT(took, 2s);
    EXPECT_EQ(Comm.LastErrorKind(), platform::PortErrorKind::Timeout);
}

TEST_F(CommTest, CloseFromTheWorkerWhileTheUiThreadServesAHandover) {
    std::atomic<bool> closedInTime{false};
    int raised = 0;
    Comm.OnRxCharSignal = [&](TComm64 *, int32_t) {
        ++raised;
        // The event thread now waits for this thread; the worker closes meanwhile.
        auto closing = std::async(std::launch::async, [&] { Comm.Close(); });
        closedInTime = closing.wait_for(2s) == std::future_status::ready;
    };
    ASSERT_TRUE(Comm.Open());
    ASSERT_TRUE(Pty.WriteMaster("x"));
    ASSERT_TRUE(ServeUntil([&] { return raised > 0; }, 2s));
    EXPECT_TRUE(closedInTime) << "Close waited for a thread that waits for the UI thread";
    EXPECT_FALSE(Comm.Connected());
    EXPECT_TRUE(ServeUntil([] { return RunningEventThreads() == 0; }, 2s));
    EXPECT_EQ(raised, 1);
}

TEST_F(CommTest, CloseOnTheUiThreadWhileAHandoverIsPending) {
    int raised = 0;
    Comm.OnRxCharSignal = [&](TComm64 *, int32_t) { ++raised; };
    ASSERT_TRUE(Comm.Open());
    ASSERT_TRUE(Pty.WriteMaster("x"));
    std::this_thread::sleep_for(100ms); // the event thread is now blocked in its hand-over
    const auto start = Clock::now();
    Comm.Close();
    EXPECT_LT(Clock::now() - start, 500ms);
    // The reopen works at once although the old thread still holds its descriptor.
    TComm64 next;
    next.SetDeviceName(Pty.SlavePath);
    EXPECT_TRUE(next.Open()) << next.LastError();
    next.Close();
    EXPECT_TRUE(ServeUntil([] { return RunningEventThreads() == 0; }, 2s));
    EXPECT_EQ(raised, 0) << "a batch handed over after Close raises nothing";
}

TEST_F(CommTest, TrialOpenClosedAtOnceLeavesNoThread) {
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(Comm.Open()) << i << ": " << Comm.LastError();
        Comm.Close();
    }
    // Stopped before (or just as) they began to wait: each ends without a hand-over.
    EXPECT_TRUE(ServeUntil([] { return RunningEventThreads() == 0; }, 1s));
}

TEST_F(CommTest, ComponentDestroyedWithABatchPending) {
    int raised = 0;
    {
        TComm64 brief;
        brief.SetDeviceName(Pty.SlavePath);
        brief.OnRxCharSignal = [&](TComm64 *, int32_t) { ++raised; };
        ASSERT_TRUE(brief.Open());
        ASSERT_TRUE(Pty.WriteMaster("late"));
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(ServeUntil([] { return RunningEventThreads() == 0; }, 2s));
    EXPECT_EQ(raised, 0);
}

TEST_F(CommTest, PeerHangUpGivesOneErrorAndNoSpinning) {
    std::vector<std::string> events;
    std::vector<int32_t> errors;
    Comm.OnErrorSignal = [&](TComm64 *, int32_t Errors) {
        events.push_back("err");
        errors.push_back(Errors);
    };
    Comm.OnRxCharSignal = [&](TComm64 *, int32_t) { events.push_back("rx"); };
    Comm.OnTxEmptySignal = [&](TComm64 *) { events.push_back("tx"); };
    Comm.OnBreakSignal = [&](TComm64 *) { events.push_back("break"); };
    ASSERT_TRUE(Comm.Open());
    ServeFor(20ms);

    Pty.Master.reset(); // the device end goes away
    ASSERT_TRUE(ServeUntil([&] { return !events.empty(); }, 2s));
    const auto cpuBefore = ProcessCpuTime();
    ServeFor(300ms);
    const auto cpuUsed = ProcessCpuTime() - cpuBefore;

    EXPECT_EQ(events, std::vector<std::string>{"err"});
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], static_cast<int32_t>(platform::LineError::DeviceIo));
    EXPECT_LT(cpuUsed, 150ms) << "something spins after the hang-up";
    EXPECT_EQ(RunningEventThreads(), 1) << "the thread waits for its stop";
    EXPECT_EQ(Comm.WriteData("a", 1), -1);
}
