// Shared by the protocol tests: a fake programming run, a data module with scripted
// frame keys, and a fixture that opens the module's port on a pseudo-terminal whose
// master side plays the device.
#pragma once

#include "UDataMod.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <unistd.h>
#include <vector>

namespace protocol_test {

using namespace std::chrono_literals;

// The programming run as the receive path sees it: a state, and a record of the calls.
class FakeRun : public TRunControl {
public:
    std::atomic<TState> State{stReset};
    std::mutex Lock;
    std::vector<TState> SetStates;
    std::vector<Bytes> Versions;
    std::vector<Bytes> LoaderAnswers;

    TState GetState() override { return State.load(); }
    void SetState(TState Value) override {
        std::lock_guard l(Lock);
        SetStates.push_back(Value);
        State.store(Value);
    }
    void CheckVersion(const uint8_t *Reply, int32_t Count) override {
        std::lock_guard l(Lock);
        Versions.emplace_back(Reply, Reply + Count);
    }
    void LoaderAnswered(const uint8_t *Reply, int32_t Count) override {
        std::lock_guard l(Lock);
        LoaderAnswers.emplace_back(Reply, Reply + Count);
    }
    size_t Calls() {
        std::lock_guard l(Lock);
        return SetStates.size() + Versions.size() + LoaderAnswers.size();
    }
};

// The data module with its frame keys taken from a list, so that frames can be checked
// byte by byte; RealKey reaches the module's own generator.
class KeyedDataMod : public TDataMod {
public:
    using TDataMod::TDataMod;
    std::deque<uint16_t> Keys;
    int Draws = 0;
    uint16_t RealKey() { return TDataMod::DrawFrameKey(); }

protected:
    uint16_t DrawFrameKey() override {
        ++Draws;
        if (Keys.empty())
            return 0;
        const uint16_t k = Keys.front();
        Keys.pop_front();
        return k;
    }
};

class Fd {
public:
    explicit Fd(int F = -1) : F(F) {}
    ~Fd() {
        if (F >= 0)
            ::close(F);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int Get() const { return F; }

private:
    int F;
};

// A data module whose Comm is open on the slave side of a pseudo-terminal; the test
// plays the device on the master side.
class ProtocolPty : public ::testing::Test {
protected:
    void SetUp() override {
        int m = -1, s = -1;
        char name[256] = {};
        ASSERT_EQ(::openpty(&m, &s, name, nullptr, nullptr), 0) << "openpty failed";
        Master = std::make_unique<Fd>(m);
        Slave = std::make_unique<Fd>(s);
        // Receive events are raised by hand below, one batch at a time, so the port's
        // event thread is kept from reading the bytes first.
        Data.Comm.OnRxCharSignal = nullptr;
        Data.Comm.SetMonitorEvents(Events);
        Data.Comm.SetDeviceName(name);
        ASSERT_TRUE(Data.Comm.Open()) << "cannot open " << name << ": " << Data.Comm.LastError();
    }
    void TearDown() override {
        Data.Comm.Close();
        RecordList.clear();
    }

    // The bytes the device end receives: exactly N, or what came within the time-out.
    Bytes ReadWire(size_t N, std::chrono::milliseconds Timeout = 2000ms) {
        Bytes got;
        const auto end = std::chrono::steady_clock::now() + Timeout;
        while (got.size() < N) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left <= 0ms)
                break;
            pollfd p{Master->Get(), POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                break;
            uint8_t buf[512];
            const ssize_t n = ::read(Master->Get(), buf, std::min(sizeof buf, N - got.size()));
            if (n <= 0)
                break;
            got.insert(got.end(), buf, buf + n);
        }
        return got;
    }
    // True when nothing more reaches the device end within a short while.
    bool WireQuiet() {
        pollfd p{Master->Get(), POLLIN, 0};
        return ::poll(&p, 1, 50) == 0;
    }
    // The device sends B; the port then reports Count (default: all of B) waiting bytes.
    void Feed(const Bytes &B, int32_t Count = -1) {
        size_t done = 0;
        while (done < B.size()) {
            const ssize_t n = ::write(Master->Get(), B.data() + done, B.size() - done);
            ASSERT_GT(n, 0) << "write to the pseudo-terminal failed";
            done += static_cast<size_t>(n);
        }
        Data.CommRxCharSignal(&Data.Comm, Count < 0 ? static_cast<int32_t>(B.size()) : Count);
    }
    Bytes Received() { return {Data.Received().begin(), Data.Received().end()}; }
    Bytes Awaited() {
        const auto a = Data.Awaited();
        return {a.Bytes.begin(), a.Bytes.begin() + a.Len};
    }

    // The events the port's thread waits for (set before the port opens).
    TC32EventType Events = AllEvents;
    FakeRun Run;
    KeyedDataMod Data{Run};
    std::unique_ptr<Fd> Master, Slave;
};

} // namespace protocol_test
