// Shared by the protocol tests: a fake programming run, a data module with scripted
// frame keys, and a fixture that opens the module's port on a pseudo-terminal whose
// master side plays the device.
#pragma once

#include "UDataMod.h"
#include "pty_pair.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace protocol_test {

using namespace std::chrono_literals;

// The programming run as the receive path sees it: a state, and a record of the calls.
class FakeRun : public TRunReplies {
public:
    std::atomic<TState> State{stReset};
    std::mutex Lock;
    std::vector<TState> SetStates;
    std::vector<Bytes> Versions;
    std::vector<Bytes> LoaderAnswers;

    TState GetState() const override { return State.load(); }
    // Records each move made (in SetStates), as the run state would make it.
    bool MoveState(TState From, TState To) override {
        std::lock_guard l(Lock);
        if (State.load() != From)
            return false;
        SetStates.push_back(To);
        State.store(To);
        return true;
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

// A data module whose Comm is open on the slave side of a pseudo-terminal; the test
// plays the device on the master side.
class ProtocolPty : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Pty.Open()) << "openpty failed";
        // Receive events are raised by hand below, one batch at a time, so the port's
        // event thread is kept from reading the bytes first.
        Data.Comm.OnRxCharSignal = nullptr;
        Data.Comm.SetMonitorEvents(Events);
        Data.Comm.SetDeviceName(Pty.SlavePath);
        ASSERT_TRUE(Data.Comm.Open())
            << "cannot open " << Pty.SlavePath << ": " << Data.Comm.LastError();
    }
    void TearDown() override { Data.Comm.Close(); }

    // Sends record Index of Records, as the worker sends the image's records.
    void SendRecord(int32_t Index) { Data.SendRecord(Records[static_cast<size_t>(Index)], Index); }

    // The bytes the device end receives: exactly N, or what came within the time-out.
    Bytes ReadWire(size_t N, std::chrono::milliseconds Timeout = 2000ms) {
        return Pty.ReadMasterBytes(N, Timeout);
    }
    // True when nothing more reaches the device end within a short while.
    bool WireQuiet() { return testsupport::StaysQuiet(Pty.Master.get(), 50ms); }
    // The device sends B; the port then reports Count (default: all of B) waiting bytes.
    void Feed(const Bytes &B, int32_t Count = -1) {
        ASSERT_TRUE(Pty.WriteMaster(B)) << "write to the pseudo-terminal failed";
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
    // The image's records that SendRecord sends.
    std::vector<TLDane> Records;
    // Where the data module's log lines go: kept in LogLines unless a test sends them on.
    std::mutex LogLock;
    std::vector<std::string> LogLines;
    std::function<void(const std::string &)> LogTo;
    KeyedDataMod Data{Run, [this](const std::string &Line) {
                          if (LogTo) {
                              LogTo(Line);
                              return;
                          }
                          std::lock_guard hold(LogLock);
                          LogLines.push_back(Line);
                      }};
    testsupport::PtyPair Pty;
};

} // namespace protocol_test
