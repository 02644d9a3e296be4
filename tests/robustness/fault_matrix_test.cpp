// The fault matrix: every line or device fault the emulator can inject, each in twenty
// seeded runs of a small image. A run must end within its bound either in success with
// the device holding the image byte for byte, or in the failure state with a message
// that fits the fault; never success with wrong memory, never a hang. The outcomes are
// printed as a table (fault x success / failure / other).
#include "names.h"
#include "run_driver.h"

#include "ticks.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <ostream>
#include <set>
#include <string>

namespace {

using namespace rundriver;
using namespace std::chrono_literals;

// Seeded runs per fault: 20, or as many as TAV_FAULT_RUNS says. The sanitizer builds run a
// few: what they look for is memory and threads on each fault's path, not the odds of
// the fault's outcomes, which the normal build's twenty runs show.
int FaultRuns() {
    const char *given = std::getenv("TAV_FAULT_RUNS");
    const int runs = given != nullptr ? std::atoi(given) : 0;
    return runs > 0 ? runs : 20;
}
const int Runs = FaultRuns();
constexpr int Records = 8;
// A run of this image takes about two seconds, or 10 s more for each lost clearing
// command; only a hang waits this long.
constexpr int RunBoundMs = 90000;
// On a lossy line the tick count that paces repeats runs this much faster than the
// clock, so that a lost clearing command is repeated after 10 s instead of 20 s and a
// record 50 ms after its last send: lossy runs stay short, yet a record's twelve sends
// leave a busy machine more than half a second to take its answer. Faults that every run
// must overcome keep the clock's pace.
constexpr uint32_t TickSpeed = 2;
constexpr uint32_t ClockPace = 1;
// A device that falls silent fails the run only once a record's twelve sends have backed
// off to the ceiling (8.5 s of the tick count); those rows run the count faster still.
constexpr uint32_t SilentTickSpeed = 8;

const std::string NoDevice = "Nie wykryto urządzenia";
const std::string EraseFailed = "Błąd czyszczenia pamięci urządzenia";
const std::string ProgramFailed = "Błąd programowania urządzenia";
const std::string EndFailed = "Błąd zakończenia programowania";

enum class TExpect {
    SuccessOnly,      // the repeats always overcome this fault
    SuccessOrFailure, // either, depending on what the seed's faults hit
    FailureOnly,      // the device never completes a run
};

struct TFault {
    const char *Name;
    void (*Apply)(tavemu::TEmulatorOptions &, uint64_t Seed);
    TExpect Expect;
    // The failure messages that fit the fault for a seed.
    std::set<std::string> (*Messages)(uint64_t Seed);
    // How much faster than the clock the tick count runs (see TickSpeed).
    uint32_t Ticks;
};

// Names the case in test listings instead of its bytes.
void PrintTo(const TFault &F, std::ostream *Out) {
    *Out << F.Name;
}

std::set<std::string> AnyFailure(uint64_t) {
    return {NoDevice, EraseFailed, ProgramFailed, EndFailed};
}

// Silence after N records, N = 1 .. Records: a record goes unanswered, or the end
// command when every record was acknowledged.
int SilentAfter(uint64_t Seed) {
    return 1 + static_cast<int>(Seed % Records);
}
// Hang-up after acknowledging record N, N = 1 .. Records - 1.
int HangupAfter(uint64_t Seed) {
    return 1 + static_cast<int>(Seed % (Records - 1));
}

const TFault Faults[] = {
    {"drop", [](tavemu::TEmulatorOptions &o, uint64_t) { o.DropRx = o.DropTx = 0.01; },
     TExpect::SuccessOrFailure, AnyFailure, TickSpeed},
    {"corrupt",
     // Damage on the way to the device is kept rare: a record damaged there passes the
     // loader's 8-bit checksum once in 256 (the running-key cipher turns everything after
     // a damaged byte into noise), and the loader then writes and acknowledges it — a
     // limit of the protocol that no programmer can see. At 0.2 % about one matrix run in
     // thirty would meet it; the replies are damaged at 1 %.
     [](tavemu::TEmulatorOptions &o, uint64_t) {
         o.CorruptRx = 0.002;
         o.CorruptTx = 0.01;
     },
     TExpect::SuccessOrFailure, AnyFailure, TickSpeed},
    {"fragment", [](tavemu::TEmulatorOptions &o, uint64_t) { o.Fragment = true; },
     TExpect::SuccessOnly, AnyFailure, ClockPace},
    {"noise", [](tavemu::TEmulatorOptions &o, uint64_t) { o.Noise = true; }, TExpect::SuccessOnly,
     AnyFailure, ClockPace},
    {"silence after N",
     [](tavemu::TEmulatorOptions &o, uint64_t Seed) { o.SilentAfter = SilentAfter(Seed); },
     TExpect::FailureOnly,
     [](uint64_t Seed) -> std::set<std::string> {
         return {SilentAfter(Seed) < Records ? ProgramFailed : EndFailed};
     },
     SilentTickSpeed},
    {"hang-up after N",
     [](tavemu::TEmulatorOptions &o, uint64_t Seed) { o.HangupAfter = HangupAfter(Seed); },
     TExpect::FailureOnly, [](uint64_t) -> std::set<std::string> { return {ProgramFailed}; },
     SilentTickSpeed},
    {"never answer", [](tavemu::TEmulatorOptions &o, uint64_t) { o.NeverAnswer = true; },
     TExpect::FailureOnly, [](uint64_t) -> std::set<std::string> { return {NoDevice}; }, TickSpeed},
    {"short version reply",
     [](tavemu::TEmulatorOptions &o, uint64_t) { o.Device.ShortVersionReply = true; },
     TExpect::FailureOnly, [](uint64_t) -> std::set<std::string> { return {NoDevice}; }, TickSpeed},
    // Late replies on a clean line: every run must succeed. Records are repeated 100 ms
    // apart as on a real line, so each answer arrives after one to four further sends of
    // its step.
    {"replies 150 ms late",
     [](tavemu::TEmulatorOptions &o, uint64_t) { o.Device.ReplyDelay = 150ms; },
     TExpect::SuccessOnly, AnyFailure, ClockPace},
    {"replies 350 ms late",
     [](tavemu::TEmulatorOptions &o, uint64_t) { o.Device.ReplyDelay = 350ms; },
     TExpect::SuccessOnly, AnyFailure, ClockPace},
};

struct TCounts {
    int Success = 0, Failure = 0, Other = 0;
    double Seconds = 0;
};

// Rows in the order the faults ran; printed whole when the program ends.
std::map<std::string, TCounts> &Table() {
    static std::map<std::string, TCounts> table;
    return table;
}

void PrintRow(const std::string &Name, const TCounts &C) {
    std::printf("| %-20s | %7d | %7d | %5d | %6.1f s |\n", Name.c_str(), C.Success, C.Failure,
                C.Other, C.Seconds);
}

void PrintHeader() {
    std::printf("| %-20s | %7s | %7s | %5s | %8s |\n", "fault", "success", "failure", "other",
                "time");
    std::printf("|----------------------|---------|---------|-------|----------|\n");
}

class TablePrinter : public ::testing::Environment {
public:
    void TearDown() override {
        if (Table().size() < 2)
            return; // a single fault printed its own row already
        std::printf("\nFault matrix (%d runs each, %d records of 16 bytes):\n", Runs, Records);
        PrintHeader();
        TCounts total;
        for (const auto &[name, c] : Table()) {
            PrintRow(name, c);
            total.Success += c.Success;
            total.Failure += c.Failure;
            total.Other += c.Other;
            total.Seconds += c.Seconds;
        }
        PrintRow("all", total);
        std::fflush(stdout);
    }
};
const auto *const Printer = ::testing::AddGlobalTestEnvironment(new TablePrinter);

class FaultMatrix : public ::testing::TestWithParam<TFault> {
protected:
    void TearDown() override { platform::ResetTickCount(); }
};

// One seeded run; adds its outcome to Counts and reports what does not fit the fault.
void RunOnce(const TFault &F, uint64_t Seed, TCounts &Counts) {
    SCOPED_TRACE(std::string(F.Name) + ", seed " + std::to_string(Seed));
    tavemu::TEmulatorOptions o;
    o.Rate = 0;
    o.Device.EraseTime = 20ms;
    o.Seed = Seed;
    F.Apply(o, Seed);
    tavemu::TEmulator emu(o);
    std::string error;
    ASSERT_TRUE(emu.Start(error)) << error;

    char dir[] = "/tmp/tav-matrix-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/image.bin";
    guitest::TTestImage image;
    image.Version = "210 PL"; // the emulator's version: no question
    image.Records = Records;
    ASSERT_TRUE(guitest::WriteImage(file, image));

    TOutcome out;
    {
        TOperator op;
        const bool started = op.Start({"P=" + file}, error);
        std::remove(file.c_str());
        ::rmdir(dir);
        ASSERT_TRUE(started) << error;
        platform::SetTickCountForTest(platform::GetTickCount(), F.Ticks);
        ASSERT_TRUE(op.ChoosePort(emu.PortPath(), error)) << error;
        out = op.WaitForEnd(RunBoundMs);
    }
    platform::ResetTickCount();
    Counts.Seconds += std::chrono::duration<double>(out.Elapsed).count();

    switch (out.End) {
    case TEnd::Success: {
        ++Counts.Success;
        EXPECT_NE(F.Expect, TExpect::FailureOnly) << "success against " << F.Name;
        const tavemu::TMemory expected = ExpectedMemory(TestImageChunks(Records));
        const long at = FirstDifference(emu.Memory(), expected);
        if (at == -1)
            break;
        ADD_FAILURE() << "success, but the device's memory differs at " << at << "\n"
                      << emu.ReportText();
        break;
    }
    case TEnd::Failure: {
        ++Counts.Failure;
        EXPECT_NE(F.Expect, TExpect::SuccessOnly) << out.Message.toStdString() << "\n"
                                                  << emu.ReportText();
        const std::set<std::string> fitting = F.Messages(Seed);
        EXPECT_TRUE(fitting.count(out.Message.toStdString()) == 1)
            << "failure message \"" << out.Message.toStdString() << "\"\n"
            << emu.ReportText();
        break;
    }
    case TEnd::Other:
        ++Counts.Other;
        ADD_FAILURE() << "no end within " << RunBoundMs << " ms: state " << int(out.State)
                      << ", last message \"" << out.Message.toStdString() << "\"\n"
                      << emu.ReportText();
        break;
    }
}

TEST_P(FaultMatrix, EveryRunEndsInVerifiedSuccessOrFittingFailure) {
    const TFault &f = GetParam();
    TCounts counts;
    for (uint64_t seed = 1; seed <= uint64_t(Runs); ++seed)
        RunOnce(f, seed, counts);
    Table()[f.Name] = counts;
    EXPECT_EQ(counts.Success + counts.Failure + counts.Other, Runs) << "a run did not finish";
    PrintHeader();
    PrintRow(f.Name, counts);
    std::fflush(stdout);
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultMatrix, ::testing::ValuesIn(Faults),
                         testsupport::NameOfParam());

} // namespace
