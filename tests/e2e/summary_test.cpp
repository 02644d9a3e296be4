// The summary line at the end of every run: its counts agree with what the device
// received, for a clean run, a run whose records all go out twice and a failed run.
#include "e2e_support.h"

#include "UDataMod.h"
#include "ticks.h"

#include <regex>

namespace {

using namespace e2e;
using namespace std::chrono_literals;

struct TSummaryCase {
    const char *Name;
    void (*Apply)(tavemu::TEmulatorOptions &);
    TState End;
    const char *Outcome; // the line's text up to the first figure
    bool Repeats;        // every record goes out at least twice
};

const TSummaryCase Cases[] = {
    {"clean", [](tavemu::TEmulatorOptions &) {}, stDone, "Podsumowanie: zaprogramowano; ", false},
    // Acknowledged 150 ms late: the repeats wait for the device's pace, and none is sent.
    {"slow device", [](tavemu::TEmulatorOptions &o) { o.Device.AckDelay = 150ms; }, stDone,
     "Podsumowanie: zaprogramowano; ", false},
    // Acknowledged later than the longest a repeat waits (1 s): every record goes out
    // again, and the answer to its first send moves the run on.
    {"repeats", [](tavemu::TEmulatorOptions &o) { o.Device.AckDelay = 1100ms; }, stDone,
     "Podsumowanie: zaprogramowano; ", true},
    {"failure", [](tavemu::TEmulatorOptions &o) { o.SilentAfter = 3; }, stHalted,
     "Podsumowanie: błąd na etapie programowania, rekord 4 z 8; ", false},
};

class Summary : public TProgramRun {};

TEST_F(Summary, CountsAgreeWithTheDevice) {
    const std::regex figures("rekordy: (\\d+) wysłane, (\\d+) powtórzone; bajty: (\\d+) wysłane, "
                             "(\\d+) odebrane; czas ([0-9.]+) s od pierwszej komendy; (\\d+) "
                             "bit/s, (\\d+)% szybkości linii 9600 bit/s$");
    for (const TSummaryCase &c : Cases) {
        SCOPED_TRACE(c.Name);
        tavemu::TEmulatorOptions o = QuickDevice();
        c.Apply(o);
        guitest::TTestImage image;
        image.Version = "210 PL";
        image.Records = 8;
        Start(o, {ImageFile(image)});
        if (c.End == stHalted) // the silent record's twelve sends come quickly
            platform::SetTickCountForTest(platform::GetTickCount(), 20);
        ChoosePortAndIdentify();
        ASSERT_EQ(WaitForEnd(), c.End) << Emu->ReportText();

        std::string line;
        for (const QString &l : QString::fromStdString(LogTail(1000)).split(QLatin1Char('\n')))
            if (l.startsWith(QStringLiteral("Podsumowanie:")))
                line = l.toStdString();
        ASSERT_EQ(line.rfind(c.Outcome, 0), 0u) << line;
        std::smatch m;
        const std::string rest = line.substr(std::string(c.Outcome).size());
        ASSERT_TRUE(std::regex_match(rest, m, figures)) << line;
        const uint64_t sends = std::stoull(m[1]), repeats = std::stoull(m[2]);
        const uint64_t out = std::stoull(m[3]), in = std::stoull(m[4]);

        // Every byte written reached the device; the device's last answer may come after
        // the line was written.
        EXPECT_TRUE(Emu->WaitUntil(
            [&](const tavemu::TEmulatorReport &r) { return r.BytesReceived >= out; }, 5s));
        const tavemu::TEmulatorReport r = Emu->Report();
        EXPECT_EQ(r.BytesReceived, out);
        EXPECT_LE(in, r.BytesSent);
        EXPECT_EQ(sends, r.Device.Records + r.Device.RecordRepeats);
        EXPECT_EQ(repeats, r.Device.RecordRepeats);
        if (c.Repeats) {
            EXPECT_GE(repeats, Form1->Programmer->RecordList.size());
        } else if (c.End == stDone) {
            EXPECT_EQ(repeats, 0u);
        }
        EXPECT_GT(std::stod(m[5]), 0.0);
        TearDown();
        platform::ResetTickCount();
    }
}

} // namespace
