// The tests' pseudo-terminal pair and reads with a deadline: the test plays the device on
// the master side while the component under test opens the slave by its path.
#pragma once

#include "unique_fd.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <termios.h>

namespace testsupport {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

// One batch of bytes as one read() returned it, and when.
struct TBatch {
    Clock::time_point At;
    Bytes Data;
};

// Reads Fd (non-blocking) until Count bytes came or Limit passed, never more than Count.
// HungUp (when given) is set when the other side is gone (end of file or an error other
// than EAGAIN/EINTR); the reading stops there.
std::vector<TBatch> ReadBatches(int Fd, size_t Count, std::chrono::milliseconds Limit,
                                bool *HungUp = nullptr);
// The same, the batches joined.
Bytes ReadBytes(int Fd, size_t Count, std::chrono::milliseconds Limit, bool *HungUp = nullptr);
// Writes all of Data to Fd (non-blocking: waits for room); false on a failure.
bool WriteAll(int Fd, std::span<const uint8_t> Data);
// True when nothing becomes readable on Fd within Window.
bool StaysQuiet(int Fd, std::chrono::milliseconds Window);

struct PtyPair {
    platform::unique_fd Master;
    // Kept open so that the line exists whether or not the component holds it.
    platform::unique_fd Slave;
    std::string SlavePath;

    // openpty, the master non-blocking; RawMaster: the master's side in raw mode too, so
    // that bytes pass unchanged in both directions.
    bool Open(bool RawMaster = false);

    termios SlaveSettings() const;

    bool WriteMaster(const std::string &Text) const;
    bool WriteMaster(std::span<const uint8_t> Data) const;
    // Reads from the master until Count bytes came or Limit passed.
    std::string ReadMaster(size_t Count, std::chrono::milliseconds Limit) const;
    Bytes ReadMasterBytes(size_t Count, std::chrono::milliseconds Limit) const;
};

} // namespace testsupport
