// A line with faults: noise before the replies, replies in fragments, bytes lost or
// damaged in either direction, a slow device whose acknowledgements cross the repeats.
// Every run must end either in success with the device holding the image byte for
// byte, or in a failure shown to the operator; never in success with wrong memory.
#include "e2e_support.h"
#include "names.h"

#include "programmer_probe.h"
#include "ticks.h"

#include <cctype>

namespace {

using namespace e2e;
using namespace std::chrono_literals;

struct FaultCase {
    const char *Name;
    void (*Apply)(tavemu::TEmulatorOptions &);
    bool MustSucceed; // faults that the repeats always overcome
    // Every record is answered late, but the repeats wait for the device's pace: records
    // do not go out twice as a rule (a repeat sent before every answer doubled them all).
    bool NoRecordRepeats;
};

const FaultCase Cases[] = {
    {"noise before replies", [](tavemu::TEmulatorOptions &o) { o.Noise = true; }, true, false},
    {"fragmented replies", [](tavemu::TEmulatorOptions &o) { o.Fragment = true; }, true, false},
    {"noise and fragments, paced line",
     [](tavemu::TEmulatorOptions &o) {
         o.Noise = o.Fragment = true;
         o.Rate = 38400;
     },
     true, false},
    // Each acknowledgement comes 150 ms after its record, later than the loader's 100 ms.
    {"slow acknowledgements", [](tavemu::TEmulatorOptions &o) { o.Device.AckDelay = 150ms; }, true,
     true},
    // Every answer comes after the next repeat of its command went out for the commands
    // paced at 100 ms (identification and the end command); records wait for the pace.
    {"replies 150 ms late", [](tavemu::TEmulatorOptions &o) { o.Device.ReplyDelay = 150ms; }, true,
     true},
    {"replies 350 ms late", [](tavemu::TEmulatorOptions &o) { o.Device.ReplyDelay = 350ms; }, true,
     true},
    {"bytes lost to the device", [](tavemu::TEmulatorOptions &o) { o.DropRx = 0.003; }, false,
     false},
    {"bytes lost from the device", [](tavemu::TEmulatorOptions &o) { o.DropTx = 0.05; }, false,
     false},
    {"bytes damaged both ways",
     [](tavemu::TEmulatorOptions &o) { o.CorruptRx = o.CorruptTx = 0.004; }, false, false},
    {"slow device on a lossy line",
     [](tavemu::TEmulatorOptions &o) {
         o.Device.AckDelay = 150ms;
         o.DropRx = 0.004;
         o.Noise = true;
     },
     false, false},
};

class Faults : public TProgramRun, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(Faults, EndInVerifiedSuccessOrShownFailure) {
    const FaultCase &c = GetParam();
    for (uint64_t seed : {1u, 2u}) {
        SCOPED_TRACE(seed);
        tavemu::TEmulatorOptions o = QuickDevice();
        o.Seed = seed;
        c.Apply(o);
        guitest::TTestImage image;
        image.Version = "210 PL";
        image.Records = 8;
        Start(o, {ImageFile(image)});
        // A lost clearing command is repeated after 20000 ms of the tick count: on a lossy
        // line the count runs 20 times faster, so that such a repeat comes within a
        // second (and records are repeated on every pass).
        if (!c.MustSucceed)
            platform::SetTickCountForTest(platform::GetTickCount(), 20);
        ChoosePortAndIdentify();
        const TState end = WaitForEnd();
        ASSERT_TRUE(end == stDone || end == stHalted) << int(end) << "\n" << Emu->ReportText();
        if (end == stDone) {
            ExpectDeviceProgrammed();
            ExpectSuccessView();
            if (c.NoRecordRepeats) {
                // A busy machine may hold one answer back past the estimate now and then;
                // the repeats' own pacing is exact in the programmer's tests.
                EXPECT_LT(Emu->Report().Device.RecordRepeats, image.Records / 2)
                    << Emu->ReportText();
            }
        } else {
            EXPECT_FALSE(c.MustSucceed) << Emu->ReportText() << LogTail(60);
            ASSERT_FALSE(BoxTexts().empty());
            EXPECT_FALSE(BoxTexts().back().isEmpty()) << "the failure says what failed";
            EXPECT_FALSE(testsupport::Probe(*Form1->Programmer).Comm().Connected());
        }
        TearDown();
    }
}

INSTANTIATE_TEST_SUITE_P(Line, Faults, ::testing::ValuesIn(Cases), testsupport::NameOfParam());

} // namespace
