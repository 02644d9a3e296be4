// The serial link's Windows backend under Wine, on a null-modem line of two COM ports that
// scripts/test-windows.sh maps to the Linux pseudo-terminal pair of tav100-ptylink
// (TAV_WIN_PORT_A, TAV_WIN_PORT_B): opening, settings read back, bytes both ways, the read
// gap, the write's line time, received bytes reaching OnRxCharSignal, the event thread's
// CPU use, the registry's port list and the open-failure hint.
#include "async64.h"
#include "port_hint.h"
#include "port_list.h"
#include "ports.h"
#include "serial_port.h"
#include "ticks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

std::string EnvOr(const char *Name, const std::string &Default = std::string()) {
    const char *value = std::getenv(Name);
    return value != nullptr ? std::string(value) : Default;
}

// The two ends of the line; the tests skip when no line was mapped (ctest run by hand
// without scripts/test-windows.sh).
struct Line {
    std::string A, B;
};
std::optional<Line> MappedLine() {
    Line line{EnvOr("TAV_WIN_PORT_A"), EnvOr("TAV_WIN_PORT_B")};
    if (line.A.empty() || line.B.empty())
        return std::nullopt;
    return line;
}

#define REQUIRE_LINE(line)                                                                         \
    const std::optional<Line> line = MappedLine();                                                 \
    if (!line) {                                                                                   \
        GTEST_SKIP() << "no COM port pair mapped (TAV_WIN_PORT_A, TAV_WIN_PORT_B): run "           \
                        "scripts/test-windows.sh";                                                 \
    }                                                                                              \
    static_assert(true)

std::shared_ptr<platform::SerialPort> OpenPort(const std::string &Name) {
    platform::OpenResult opened = platform::SerialPort::Open(Name);
    EXPECT_TRUE(opened.Port) << Name << ": " << opened.Failure.Message << " ("
                             << opened.Failure.Code << ")";
    return opened.Port;
}

// Bytes gathered by a handler on the event thread, with a wait for a count.
class Received {
public:
    void Add(const char *Data, int32_t Count) {
        std::lock_guard<std::mutex> hold(Lock);
        Bytes.append(Data, static_cast<size_t>(Count));
        Changed.notify_all();
    }
    bool WaitFor(size_t Count, std::chrono::milliseconds Limit) {
        std::unique_lock<std::mutex> hold(Lock);
        return Changed.wait_for(hold, Limit, [&] { return Bytes.size() >= Count; });
    }
    std::string Take() {
        std::lock_guard<std::mutex> hold(Lock);
        return std::exchange(Bytes, std::string());
    }

private:
    std::mutex Lock;
    std::condition_variable Changed;
    std::string Bytes;
};

// A component on one end whose OnRxCharSignal reads what it is told of, as the data
// module's handler does. No thread serves hand-overs here, so every thread counts as the
// user-interface thread and the batches run on the event thread itself.
struct Endpoint {
    TComm64 Comm;
    Received Got;
    std::atomic<int> Batches{0};

    explicit Endpoint(const std::string &Name, TBaudRate Rate = cbr921600) {
        Comm.SetDeviceName(Name);
        Comm.SetBaudRate(Rate);
        Comm.OnRxCharSignal = [this](TComm64 *Sender, int32_t Count) {
            ++Batches;
            if (Count < 1)
                return;
            std::string buffer(static_cast<size_t>(Count), '\0');
            const int32_t n = Sender->ReadData(buffer.data(), Count);
            if (n > 0)
                Got.Add(buffer.data(), n);
        };
    }
};

std::string AllByteValues(int Repeats) {
    std::string bytes;
    for (int r = 0; r < Repeats; ++r)
        for (int v = 0; v < 256; ++v)
            bytes += static_cast<char>((v + r) & 0xFF);
    return bytes;
}

bool WaitForThreads(std::chrono::milliseconds Limit) {
    const auto end = Clock::now() + Limit;
    while (RunningEventThreads() != 0) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// CPU time (user and kernel) the calling thread has used.
std::chrono::microseconds ThreadCpuTime() {
    FILETIME created, exited, kernel, user;
    if (!::GetThreadTimes(::GetCurrentThread(), &created, &exited, &kernel, &user))
        return std::chrono::microseconds{-1};
    auto ticks = [](const FILETIME &T) {
        return (static_cast<uint64_t>(T.dwHighDateTime) << 32) | T.dwLowDateTime;
    };
    return std::chrono::microseconds((ticks(kernel) + ticks(user)) / 10); // 100 ns units
}

// ---- Open and settings -----------------------------------------------------------------

TEST(Open, ComponentOpensBothEndsAndClosesForAnotherOpen) {
    REQUIRE_LINE(line);
    for (const std::string &name : {line->A, line->B}) {
        TComm64 comm;
        comm.SetDeviceName(name);
        comm.SetBaudRate(cbr9600);
        ASSERT_TRUE(comm.Open()) << name << ": " << comm.LastError();
        EXPECT_TRUE(comm.Connected());
        EXPECT_TRUE(comm.LastError().empty());
        comm.Close();
        EXPECT_FALSE(comm.Connected());
        // Closed means the handle is gone: the port opens again at once.
        ASSERT_TRUE(comm.Open()) << name << ": " << comm.LastError();
        comm.Close();
    }
    EXPECT_TRUE(WaitForThreads(5s));
}

TEST(Open, FullDeviceNameOpensToo) {
    REQUIRE_LINE(line);
    auto port = OpenPort("\\\\.\\" + line->A);
    ASSERT_TRUE(port);
    port->Release();
}

TEST(Open, MissingPortSaysWhyAndListsThePorts) {
    REQUIRE_LINE(line);
    TComm64 comm;
    comm.SetDeviceName("COM199");
    ASSERT_FALSE(comm.Open());
    // A COM port name passes the name check: the system is asked and has no such port
    // (Wine tells either error).
    EXPECT_TRUE(comm.LastErrorCode() == ERROR_FILE_NOT_FOUND ||
                comm.LastErrorCode() == ERROR_PATH_NOT_FOUND)
        << comm.LastErrorCode();
    EXPECT_EQ(comm.LastErrorKind(), platform::PortErrorKind::NotFound);
    EXPECT_EQ(comm.LastErrorSystem(), platform::ErrorCodeSystem::Win32);
    EXPECT_FALSE(comm.LastError().empty()) << "FormatMessage gave no text";
    const std::string hint = platform::OpenFailureHint("COM199", comm.LastErrorCode());
    EXPECT_EQ(hint.rfind("nie ma takiego portu; dostępne porty: ", 0), 0u) << hint;
    EXPECT_NE(hint.find(line->A), std::string::npos) << hint;
}

TEST(Open, HintForAPortHeldByAnother) {
    EXPECT_EQ(platform::OpenFailureHint("COM3", ERROR_ACCESS_DENIED),
              "port jest zajęty przez inny program; zamknij program, który go używa");
    EXPECT_EQ(platform::OpenFailureHint("COM3", ERROR_SHARING_VIOLATION),
              platform::OpenFailureHint("COM3", ERROR_ACCESS_DENIED));
    EXPECT_EQ(platform::OpenFailureHint("COM3", ERROR_TIMEOUT), "");
}

TEST(Open, SecondOpenIsRefused) {
    REQUIRE_LINE(line);
    auto first = OpenPort(line->A);
    ASSERT_TRUE(first);
    platform::OpenResult second = platform::SerialPort::Open(line->A);
    if (second.Port) {
        second.Port->Release();
        first->Release();
        GTEST_SKIP() << "Wine does not enforce share mode 0 on a COM port mapped to a "
                        "pseudo-terminal; a second open is refused only on Windows";
    }
    EXPECT_TRUE(second.Failure.Code == ERROR_ACCESS_DENIED ||
                second.Failure.Code == ERROR_SHARING_VIOLATION)
        << second.Failure.Code << " " << second.Failure.Message;
    EXPECT_EQ(second.Failure.Kind, platform::PortErrorKind::Busy);
    first->Release();
    auto again = OpenPort(line->A); // released: no longer held
    ASSERT_TRUE(again);
    again->Release();
}

TEST(Settings, BaudRatesReadBackFromTheDriver) {
    REQUIRE_LINE(line);
    auto port = OpenPort(line->A);
    ASSERT_TRUE(port);
    for (int r = cbr110; r <= cbr921600; ++r) {
        const uint32_t rate = BaudRateValue(static_cast<TBaudRate>(r));
        EXPECT_TRUE(port->SetBaudRate(rate)) << rate;
        EXPECT_EQ(port->BaudRate(), rate);
    }
    port->Release();
    EXPECT_FALSE(port->SetBaudRate(9600)) << "a released port changes nothing";
    EXPECT_EQ(port->BaudRate(), 0u);
}

TEST(Settings, LineSettingsTheComponentUsesAreTaken) {
    REQUIRE_LINE(line);
    auto port = OpenPort(line->A);
    ASSERT_TRUE(port);
    using platform::ParityMode;
    for (ParityMode p :
         {ParityMode::Odd, ParityMode::Even, ParityMode::Mark, ParityMode::Space, ParityMode::None})
        EXPECT_TRUE(port->SetParity(p)) << static_cast<int>(p);
    EXPECT_TRUE(port->SetStopBits(platform::StopBitsMode::Two));
    EXPECT_TRUE(port->SetStopBits(platform::StopBitsMode::One));
    // A pseudo-terminal keeps 8 data bits whatever it is asked (Wine refuses 6 and 7 on
    // it), so only the component's own setting is checked; no driver takes 4 or 9.
    EXPECT_TRUE(port->SetDataBits(8));
    EXPECT_FALSE(port->SetDataBits(4));
    EXPECT_FALSE(port->SetDataBits(9));
    // The settings leave the speed alone.
    ASSERT_TRUE(port->SetBaudRate(19200));
    EXPECT_TRUE(port->SetParity(ParityMode::Even));
    EXPECT_EQ(port->BaudRate(), 19200u);
    port->Release();
}

// What the component sets reaches the driver: read back with GetCommState through a
// second handle, which Wine grants beside the component's.
TEST(Settings, ComponentSettingsReadBackFromTheDriver) {
    REQUIRE_LINE(line);
    TComm64 comm;
    comm.SetDeviceName(line->A);
    comm.SetBaudRate(cbr4800);
    comm.SetStopbits(sb2_0);
    ASSERT_TRUE(comm.Open()) << comm.LastError();
    const std::string path = "\\\\.\\" + line->A;
    HANDLE beside = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
    if (beside == INVALID_HANDLE_VALUE) {
        comm.Close();
        GTEST_SKIP() << "the port is held exclusively (as on Windows): its settings cannot be "
                        "read beside the component";
    }
    auto readBack = [&] {
        DCB state{};
        state.DCBlength = sizeof state;
        EXPECT_TRUE(::GetCommState(beside, &state)) << ::GetLastError();
        return state;
    };
    DCB state = readBack();
    EXPECT_EQ(state.BaudRate, 4800u);
    EXPECT_EQ(state.StopBits, TWOSTOPBITS);
    EXPECT_EQ(state.ByteSize, 8);
    EXPECT_EQ(state.Parity, NOPARITY);
    EXPECT_FALSE(state.fOutxCtsFlow);
    EXPECT_FALSE(state.fOutX);
    EXPECT_FALSE(state.fInX);
    // A writer on a connected component changes the driver at once.
    comm.SetBaudRate(cbr115200);
    comm.SetStopbits(sb1_0);
    state = readBack();
    EXPECT_EQ(state.BaudRate, 115200u);
    EXPECT_EQ(state.StopBits, ONESTOPBIT);
    ::CloseHandle(beside);
    comm.Close();
    EXPECT_TRUE(WaitForThreads(5s));
}

TEST(Settings, DtrAndRtsFollowTheComponent) {
    REQUIRE_LINE(line);
    if (EnvOr("TAV_EXPECT_PORT_WAITS") == "fail")
        GTEST_SKIP() << "Wine refuses modem-line requests on a pseudo-terminal without the "
                        "preloaded modem lines";
    TComm64 comm;
    comm.SetDeviceName(line->A);
    ASSERT_TRUE(comm.Open()) << comm.LastError();
    EXPECT_TRUE(comm.SetDTR(true));
    EXPECT_TRUE(comm.SetRTS(true));
    EXPECT_TRUE(comm.SetDTR(false));
    EXPECT_TRUE(comm.SetRTS(false));
    comm.Close();
    EXPECT_FALSE(comm.SetDTR(true)) << "no port: refused";
    EXPECT_TRUE(WaitForThreads(5s));
}

TEST(Settings, RealModemLines) {
    GTEST_SKIP() << "a pseudo-terminal has no CTS, DSR, RING or carrier that the other end "
                    "could change: the modem-line events need a real port";
}

// ---- Transfers -------------------------------------------------------------------------

// Received bytes reach OnRxCharSignal, in order and unchanged, both ways.
TEST(Comm, BytesBothWaysReachOnRxCharSignal) {
    REQUIRE_LINE(line);
    {
        Endpoint a(line->A), b(line->B);
        ASSERT_TRUE(a.Comm.Open()) << a.Comm.LastError();
        ASSERT_TRUE(b.Comm.Open()) << b.Comm.LastError();
        const std::string there = AllByteValues(4);
        ASSERT_EQ(a.Comm.WriteData(there.data(), static_cast<int32_t>(there.size())),
                  static_cast<int32_t>(there.size()));
        ASSERT_TRUE(b.Got.WaitFor(there.size(), 10s)) << b.Got.Take().size();
        EXPECT_EQ(b.Got.Take(), there);

        const std::string back = "\xFF\xFF\x00\x06\x80\x00\x02\x01\x00\x87";
        for (int round = 0; round < 20; ++round)
            ASSERT_EQ(b.Comm.WriteData(back.data(), static_cast<int32_t>(back.size())),
                      static_cast<int32_t>(back.size()));
        ASSERT_TRUE(a.Got.WaitFor(back.size() * 20, 10s));
        std::string expected;
        for (int round = 0; round < 20; ++round)
            expected += back;
        EXPECT_EQ(a.Got.Take(), expected);
        EXPECT_GT(a.Batches.load(), 0);
        a.Comm.Close();
        b.Comm.Close();
    }
    EXPECT_TRUE(WaitForThreads(5s));
}

// The bytes of a batch that nobody reads are not told of again, and bytes that come
// later are: the handler learns of every arrival once.
TEST(Comm, UnreadBytesAreToldOnceAndNewOnesAgain) {
    REQUIRE_LINE(line);
    {
        TComm64 a;
        a.SetDeviceName(line->A);
        a.SetBaudRate(cbr921600);
        std::mutex lock;
        std::condition_variable told;
        std::vector<int32_t> counts;
        a.OnRxCharSignal = [&](TComm64 *, int32_t Count) {
            std::lock_guard<std::mutex> hold(lock);
            counts.push_back(Count);
            told.notify_all();
        };
        ASSERT_TRUE(a.Open()) << a.LastError();
        auto b = OpenPort(line->B);
        ASSERT_TRUE(b);
        auto waitCount = [&](size_t N) {
            std::unique_lock<std::mutex> hold(lock);
            return told.wait_for(hold, 10s, [&] { return counts.size() >= N; });
        };
        ASSERT_EQ(b->Write("abc", 3), 3);
        ASSERT_TRUE(waitCount(1));
        {
            std::lock_guard<std::mutex> hold(lock);
            EXPECT_GE(counts.front(), 1);
        }
        ASSERT_EQ(b->Write("de", 2), 2);
        ASSERT_TRUE(waitCount(2));
        std::this_thread::sleep_for(300ms); // room for a wrong repeat of the same bytes
        {
            std::lock_guard<std::mutex> hold(lock);
            ASSERT_FALSE(counts.empty());
            EXPECT_EQ(counts.back(), 5) << "the queue holds all five unread bytes";
            const size_t told5 = std::count(counts.begin(), counts.end(), 5);
            EXPECT_EQ(told5, 1u) << "unread bytes were told of again";
        }
        char buffer[8];
        EXPECT_EQ(a.ReadData(buffer, 5), 5);
        EXPECT_EQ(std::string(buffer, 5), "abcde");
        b->Release();
        a.Close();
    }
    EXPECT_TRUE(WaitForThreads(5s));
}

TEST(Transfer, ReadEndsAtTheGapNotBefore) {
    REQUIRE_LINE(line);
    auto a = OpenPort(line->A);
    auto b = OpenPort(line->B);
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->SetBaudRate(921600));
    ASSERT_TRUE(b->SetBaudRate(921600));
    constexpr auto Gap = 600ms;
    Clock::time_point secondSent;
    std::thread writer([&] {
        EXPECT_EQ(b->Write("12345", 5), 5);
        std::this_thread::sleep_for(50ms); // well inside the gap
        secondSent = Clock::now();         // before: the bytes cannot arrive earlier
        EXPECT_EQ(b->Write("678", 3), 3);
        std::this_thread::sleep_for(4s); // well beyond it
        EXPECT_EQ(b->Write("late", 4), 4);
    });
    char buffer[64] = {};
    const int32_t n = a->Read(buffer, sizeof buffer, Gap, -1ms);
    const Clock::time_point returned = Clock::now();
    writer.join();
    EXPECT_EQ(n, 8);
    EXPECT_EQ(std::string(buffer, std::max(n, 0)), "12345678");
    EXPECT_GE(returned - secondSent, Gap - 20ms) << "the read ended before the gap";
    // The late bytes wait for the next read.
    const int32_t late = a->Read(buffer, sizeof buffer, Gap, 5000ms);
    EXPECT_EQ(late, 4);
    EXPECT_EQ(std::string(buffer, std::max(late, 0)), "late");
    a->Release();
    b->Release();
}

TEST(Transfer, ReadWithoutBytesEndsAtItsLimitAndAtRelease) {
    REQUIRE_LINE(line);
    auto a = OpenPort(line->A);
    ASSERT_TRUE(a);
    char buffer[4];
    const Clock::time_point start = Clock::now();
    platform::PortError failure;
    EXPECT_EQ(a->Read(buffer, 4, 250ms, 300ms, &failure), 0);
    EXPECT_GE(Clock::now() - start, 290ms);
    EXPECT_EQ(failure.Kind, platform::PortErrorKind::Timeout) << failure.Message;

    // An unlimited read ends once the port is released from another thread.
    std::atomic<bool> reading{false};
    std::thread releaser([&] {
        while (!reading.load())
            std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(100ms);
        a->Release();
    });
    reading.store(true);
    const Clock::time_point blocked = Clock::now();
    EXPECT_EQ(a->Read(buffer, 4, 250ms, -1ms, &failure), platform::TransferFailed);
    EXPECT_LT(Clock::now() - blocked, 5s);
    EXPECT_EQ(failure.Kind, platform::PortErrorKind::NotOpen) << failure.Message;
    releaser.join();
    EXPECT_EQ(a->Read(buffer, 4, 250ms, 10ms), -1) << "released: refused";
}

// A write returns no sooner than its bytes' time on the line: 10 bits a character at 8N1.
TEST(Transfer, WriteTakesItsLineTime) {
    REQUIRE_LINE(line);
    auto a = OpenPort(line->A);
    auto b = OpenPort(line->B);
    ASSERT_TRUE(a && b);
    const struct {
        uint32_t Rate;
        int32_t Bytes;
        std::chrono::milliseconds LineTime;
    } cases[] = {{9600, 480, 500ms}, {1200, 60, 500ms}, {115200, 5760, 500ms}};
    for (const auto &c : cases) {
        ASSERT_TRUE(a->SetBaudRate(c.Rate));
        const std::string bytes(static_cast<size_t>(c.Bytes), 'x');
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(a->Write(bytes.data(), c.Bytes), c.Bytes) << c.Rate;
        const auto took = Clock::now() - start;
        EXPECT_GE(took, c.LineTime) << c.Rate;
        EXPECT_LT(took, c.LineTime + 5s) << c.Rate;
        // The other end drains them, so that the next case starts on an empty line.
        std::string got;
        char buffer[8192];
        while (got.size() < bytes.size()) {
            const int32_t n = b->Read(buffer, sizeof buffer, 250ms, 5000ms);
            ASSERT_GT(n, 0) << "after " << got.size() << " bytes at " << c.Rate;
            got.append(buffer, static_cast<size_t>(n));
        }
        EXPECT_EQ(got, bytes);
    }
    a->Release();
    b->Release();
}

TEST(Transfer, ReleaseEndsAWriteInItsLineTime) {
    REQUIRE_LINE(line);
    auto a = OpenPort(line->A);
    ASSERT_TRUE(a);
    ASSERT_TRUE(a->SetBaudRate(110)); // 2000 bytes: three minutes on the line
    const std::string bytes(2000, 'y');
    std::atomic<bool> writing{false};
    std::thread releaser([&] {
        while (!writing.load())
            std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(200ms);
        a->Release();
    });
    writing.store(true);
    const Clock::time_point start = Clock::now();
    const int32_t n = a->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
    EXPECT_LT(Clock::now() - start, 10s);
    releaser.join();
    // The bytes were out before the release; only the pacing was cut short.
    EXPECT_TRUE(n == 2000 || n == -1) << n;
    EXPECT_EQ(a->Write("z", 1), -1) << "released: refused";
}

// A write to a port that takes no more bytes (nothing reads the dead end) fails once it
// has made no headway for the stall margin beyond its line time, and Release ends such a
// write at once.
TEST(Transfer, StalledWriteFailsWithinItsBoundAndEndsAtRelease) {
    const std::string dead = EnvOr("TAV_WIN_PORT_DEAD");
    if (dead.empty())
        GTEST_SKIP() << "no dead-end COM port mapped (TAV_WIN_PORT_DEAD): run "
                        "scripts/test-windows.sh";
    auto port = OpenPort(dead);
    ASSERT_TRUE(port);
    ASSERT_TRUE(port->SetBaudRate(921600));
    // Far more than the terminal buffers: about 2.8 s on the line.
    const std::string bytes(256 * 1024, 'd');
    const Clock::time_point start = Clock::now();
    platform::PortError failure;
    EXPECT_EQ(port->Write(bytes.data(), static_cast<int32_t>(bytes.size()), 1000ms, &failure),
              platform::TransferFailed);
    const auto took = Clock::now() - start;
    EXPECT_EQ(failure.Kind, platform::PortErrorKind::Timeout) << failure.Message;
    EXPECT_GE(took, 1000ms) << "failed before the stall margin";
    EXPECT_LT(took, 30s) << "the stall bound did not end the write";

    std::atomic<bool> writing{false};
    std::thread releaser([&] {
        while (!writing.load())
            std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(300ms);
        port->Release();
    });
    writing.store(true);
    const Clock::time_point blocked = Clock::now();
    // Without a bound of its own, only the release ends it.
    EXPECT_EQ(port->Write(bytes.data(), static_cast<int32_t>(bytes.size()), 3600s, &failure),
              platform::TransferFailed);
    EXPECT_LT(Clock::now() - blocked, 10s);
    EXPECT_EQ(failure.Kind, platform::PortErrorKind::NotOpen) << failure.Message;
    releaser.join();
}

// ---- The event wait ---------------------------------------------------------------------

// How Wine treats a port wait here: pending until an event (the preloaded modem lines),
// or failed or cancelled at once (a bare pseudo-terminal).
std::string ProbePortWaits(const std::string &Name) {
    const std::string path = "\\\\.\\" + Name;
    HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return "no port";
    // Input left over would end the wait at once whatever the driver can do.
    ::PurgeComm(h, PURGE_RXABORT | PURGE_RXCLEAR);
    ::SetCommMask(h, EV_RXCHAR);
    OVERLAPPED ov{};
    ov.hEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD mask = 0;
    std::string verdict;
    if (::WaitCommEvent(h, &mask, &ov)) {
        verdict = "work";
    } else if (::GetLastError() != ERROR_IO_PENDING) {
        verdict = "fail";
    } else if (::WaitForSingleObject(ov.hEvent, 300) == WAIT_OBJECT_0) {
        DWORD n = 0;
        verdict = ::GetOverlappedResult(h, &ov, &n, FALSE) ? "work" : "fail";
    } else {
        verdict = "work";
        ::SetCommMask(h, 0);
        ::CancelIoEx(h, &ov);
        ::WaitForSingleObject(ov.hEvent, 2000);
    }
    ::CloseHandle(ov.hEvent);
    ::CloseHandle(h);
    return verdict;
}

// A waiter on one end run as the event thread runs it, measuring its own CPU time.
struct WaiterRun {
    platform::PortEventWaiter Waiter;
    std::atomic<uint32_t> Seen{0};
    std::atomic<int> Batches{0};
    std::chrono::microseconds Cpu{0};
    Clock::duration Wall{};
    std::thread Thread;

    WaiterRun(std::shared_ptr<platform::SerialPort> Port)
        : Waiter(std::move(Port), platform::PortEvent::RxChar | platform::PortEvent::TxEmpty |
                                      platform::PortEvent::Error) {
        Thread = std::thread([this] {
            const auto cpu0 = ThreadCpuTime();
            const auto wall0 = Clock::now();
            while (const std::optional<uint32_t> events = Waiter.Wait()) {
                Seen.fetch_or(*events);
                ++Batches;
                Waiter.BatchDone();
            }
            Cpu = ThreadCpuTime() - cpu0;
            Wall = Clock::now() - wall0;
        });
    }
    void Stop() {
        Waiter.Stop();
        if (Thread.joinable())
            Thread.join();
    }
    ~WaiterRun() { Stop(); } // also when an assertion left the test early
};

// The event thread's wait never spins: over a second without traffic it uses under 5% of
// a core, whether the port's waits work or Wine fails them again and again, and received
// bytes are still reported.
TEST(PortWaits, IdleWaitUsesLittleCpuAndStillReportsBytes) {
    REQUIRE_LINE(line);
    const std::string mode = ProbePortWaits(line->A);
    const std::string expected = EnvOr("TAV_EXPECT_PORT_WAITS");
    if (!expected.empty()) {
        ASSERT_EQ(mode, expected) << "port waits under this Wine";
    }
    std::cout << "[          ] port waits here: " << mode << "\n";

    auto a = OpenPort(line->A);
    auto b = OpenPort(line->B);
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->SetBaudRate(921600));
    ASSERT_TRUE(b->SetBaudRate(921600));
    WaiterRun run(a);
    std::this_thread::sleep_for(1200ms); // the span measured
    ASSERT_EQ(b->Write("ping", 4), 4);
    const auto end = Clock::now() + 10s;
    while (!(run.Seen.load() & platform::PortEvent::RxChar) && Clock::now() < end)
        std::this_thread::sleep_for(5ms);
    run.Stop();
    EXPECT_TRUE(run.Seen.load() & platform::PortEvent::RxChar) << "bytes never reported";
    ASSERT_GE(run.Cpu.count(), 0) << "GetThreadTimes failed";
    const double share = std::chrono::duration<double>(run.Cpu).count() /
                         std::chrono::duration<double>(run.Wall).count();
    std::cout << "[          ] event wait CPU: " << run.Cpu.count() / 1000.0 << " ms over "
              << std::chrono::duration<double>(run.Wall).count() << " s\n";
    EXPECT_LT(share, 0.05)
        << run.Cpu.count() << " us of CPU in "
        << std::chrono::duration_cast<std::chrono::milliseconds>(run.Wall).count() << " ms";
    char buffer[8];
    EXPECT_EQ(a->Read(buffer, 4, 250ms, 1000ms), 4);
    a->Release();
    b->Release();
}

// Bytes that stay unread are told of once; a driver that reports them on every wait (as
// Wine does) does not make the wait spin.
TEST(PortWaits, UnreadInputIsToldOnceWithoutSpinning) {
    REQUIRE_LINE(line);
    auto a = OpenPort(line->A);
    auto b = OpenPort(line->B);
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(b->SetBaudRate(921600));
    WaiterRun run(a);
    ASSERT_EQ(b->Write("unread", 6), 6);
    const auto end = Clock::now() + 10s;
    while (!(run.Seen.load() & platform::PortEvent::RxChar) && Clock::now() < end)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(run.Seen.load() & platform::PortEvent::RxChar) << "bytes never reported";
    std::this_thread::sleep_for(1200ms); // the span measured, the bytes still unread
    run.Stop();
    EXPECT_EQ(run.Batches.load(), 1) << "the same unread bytes were told again";
    const double share = std::chrono::duration<double>(run.Cpu).count() /
                         std::chrono::duration<double>(run.Wall).count();
    EXPECT_LT(share, 0.05)
        << run.Cpu.count() << " us of CPU in "
        << std::chrono::duration_cast<std::chrono::milliseconds>(run.Wall).count() << " ms";
    a->Release();
    b->Release();
}

TEST(PortWaits, StopEndsTheWaitAlsoBeforeItBegins) {
    REQUIRE_LINE(line);
    auto a = OpenPort(line->A);
    ASSERT_TRUE(a);
    {
        platform::PortEventWaiter early(a, platform::PortEvent::RxChar);
        early.Stop();
        EXPECT_FALSE(early.Wait().has_value());
    }
    WaiterRun run(a);
    std::this_thread::sleep_for(50ms);
    const Clock::time_point start = Clock::now();
    run.Stop();
    EXPECT_LT(Clock::now() - start, 3s);
    // Released under a waiting waiter: the wait ends too.
    WaiterRun second(a);
    std::this_thread::sleep_for(50ms);
    a->Release();
    const Clock::time_point released = Clock::now();
    second.Thread.join();
    EXPECT_LT(Clock::now() - released, 3s);
}

TEST(PortWaits, WriteCompletionReportsTxEmpty) {
    REQUIRE_LINE(line);
    auto a = OpenPort(line->A);
    auto b = OpenPort(line->B);
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->SetBaudRate(921600));
    WaiterRun run(a);
    ASSERT_EQ(a->Write("tx", 2), 2);
    const auto end = Clock::now() + 10s;
    while (!(run.Seen.load() & platform::PortEvent::TxEmpty) && Clock::now() < end)
        std::this_thread::sleep_for(5ms);
    run.Stop();
    EXPECT_TRUE(run.Seen.load() & platform::PortEvent::TxEmpty);
    a->Release();
    b->Release();
}

// ---- Tick count --------------------------------------------------------------------------

TEST(Ticks, FollowTheSystemsCountAndWrapInTests) {
    const auto apart = [](uint32_t A, uint32_t B) { return std::min(A - B, B - A); };
    EXPECT_LE(apart(platform::GetTickCount(), ::GetTickCount()), 100u);
    // Moved near the end of its range and run fast, the count wraps past zero.
    platform::SetTickCountForTest(0xFFFFFF00u, 10);
    const uint32_t first = platform::GetTickCount();
    EXPECT_GE(first, 0xFFFFFF00u);
    const auto end = Clock::now() + 10s;
    uint32_t now = first;
    while (now >= 0xFFFFFF00u && Clock::now() < end) {
        std::this_thread::sleep_for(5ms);
        now = platform::GetTickCount();
    }
    EXPECT_LT(now, 0x10000u) << "the count did not wrap";
    // Across the wrap the unsigned difference is the time that passed, not nearly 2^32.
    EXPECT_LT(static_cast<uint32_t>(now - first), 0x20000u);
    platform::ResetTickCount();
    EXPECT_LE(apart(platform::GetTickCount(), ::GetTickCount()), 100u);
}

// ---- Port list ---------------------------------------------------------------------------

TEST(PortList, HoldsTheMappedPorts) {
    REQUIRE_LINE(line);
    std::vector<std::string> ports;
    GetSerialPorts(ports);
    for (const std::string &name : {line->A, line->B}) {
        EXPECT_NE(std::find(ports.begin(), ports.end(), name), ports.end())
            << name << " not among " << ::testing::PrintToString(ports);
    }
    std::vector<platform::PortEntry> entries;
    GetSerialPorts(entries);
    ASSERT_EQ(entries.size(), ports.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].Name, ports[i]);
        EXPECT_FALSE(entries[i].Usb.has_value());
    }
}

// Values added to the registry's key show in the chooser's order: character by character
// without case, COM10 before COM2.
TEST(PortList, SortedAsTheChooserSorts) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(::RegCreateKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, nullptr,
                                REG_OPTION_VOLATILE, KEY_READ | KEY_WRITE, nullptr, &key,
                                &disposition),
              ERROR_SUCCESS);
    const struct {
        const char *Device, *Port;
    } added[] = {{"\\Device\\TavTest0", "TAVCOM2"},
                 {"\\Device\\TavTest1", "tavcom10"},
                 {"\\Device\\TavTest2", "TAVCOM1"},
                 {"\\Device\\TavTest3", "TAVCOM21"},
                 {"\\Device\\TavTest4", "tavcom3"}};
    for (const auto &a : added)
        ASSERT_EQ(::RegSetValueExA(key, a.Device, 0, REG_SZ, reinterpret_cast<const BYTE *>(a.Port),
                                   static_cast<DWORD>(std::strlen(a.Port) + 1)),
                  ERROR_SUCCESS);
    const std::vector<std::string> ports = platform::ListSerialPorts();
    for (const auto &a : added)
        ::RegDeleteValueA(key, a.Device);
    ::RegCloseKey(key);
    std::vector<std::string> ours;
    for (const std::string &p : ports)
        for (const auto &a : added)
            if (p == a.Port)
                ours.push_back(p);
    EXPECT_EQ(ours,
              (std::vector<std::string>{"TAVCOM1", "tavcom10", "TAVCOM2", "TAVCOM21", "tavcom3"}));
    // Every neighbour pair of the whole list keeps the order.
    for (size_t i = 1; i < ports.size(); ++i) {
        std::string x = ports[i - 1], y = ports[i];
        std::transform(x.begin(), x.end(), x.begin(), ::toupper);
        std::transform(y.begin(), y.end(), y.begin(), ::toupper);
        EXPECT_LE(x, y) << ::testing::PrintToString(ports);
    }
}

} // namespace
