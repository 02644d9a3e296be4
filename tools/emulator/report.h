// What the emulator tells about a session: the report's counts, their text, and the dump
// (memory image and text report) that the command line writes and the tests read.
#pragma once

#include "device.h"

#include <cstdint>
#include <string>

namespace tavemu {

struct TEmulatorReport {
    TDeviceCounts Device;
    TMode Mode = TMode::Application;
    TVersionBytes Version = DefaultVersion;
    uint64_t BytesReceived = 0; // read from the line, before faults
    uint64_t BytesSent = 0;     // written to the line, noise included
    uint64_t RxDropped = 0, RxCorrupted = 0;
    uint64_t TxDropped = 0, TxCorrupted = 0;
    uint64_t NoiseSent = 0;
    uint64_t RepliesSent = 0;
    uint64_t RepliesSuppressed = 0; // silent or never-answering device
    bool HungUp = false;
    std::string Error; // a failure of the line itself; empty while all is well
};

// Report as text: counts, mode, version, memory summary.
std::string ReportText(const TEmulatorReport &Report, const TMemory &Memory);
std::string VersionText(const TVersionBytes &Version); // 2, 1, 0 -> "2.10"

// Memory to File (65536 bytes) and ReportText to File + ".txt". False, with Error naming
// the file and the system's reason, when either cannot be written.
bool WriteDump(const std::string &File, const TEmulatorReport &Report, const TMemory &Memory,
               std::string &Error);

} // namespace tavemu
