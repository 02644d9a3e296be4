// The run's summary line: how the run ended, where a failed one stopped, and the
// traffic with its rate against the line's.
#include "runsummary.h"

#include <gtest/gtest.h>

namespace {

TEST(RunSummary, NamesTheEndTheStepAndTheTraffic) {
    TRunFigures clean;
    clean.Records = 64;
    clean.RecordSends = 64;
    clean.BytesOut = 17094;
    clean.BytesIn = 493;
    clean.Seconds = 19.13;
    clean.LineRate = 9600;

    TRunFigures failed = clean;
    failed.End = TRunEnd::Failed;
    failed.Step = TRunStep::Program;
    failed.Record = 12;
    failed.RecordSends = 24;
    failed.RecordRepeats = 11;

    TRunFigures stopped;
    stopped.End = TRunEnd::Stopped;
    stopped.Step = TRunStep::Erase;
    stopped.Record = 3; // not shown outside programming
    stopped.LineRate = 9600;

    const struct {
        TRunFigures Figures;
        const char *Line;
    } cases[] = {
        {clean, "Podsumowanie: zaprogramowano; rekordy: 64 wysłane, 0 powtórzone; bajty: 17094 "
                "wysłane, 493 odebrane; czas 19.1 s od pierwszej komendy; 9193 bit/s, 96% "
                "szybkości linii 9600 bit/s"},
        {failed, "Podsumowanie: błąd na etapie programowania, rekord 13 z 64; rekordy: 24 "
                 "wysłane, 11 powtórzone; bajty: 17094 wysłane, 493 odebrane; czas 19.1 s od "
                 "pierwszej komendy; 9193 bit/s, 96% szybkości linii 9600 bit/s"},
        // No command went out: no time, hence no rate.
        {stopped, "Podsumowanie: przerwano na etapie czyszczenia pamięci; rekordy: 0 wysłane, "
                  "0 powtórzone; bajty: 0 wysłane, 0 odebrane; czas 0.0 s od pierwszej komendy"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(RunSummaryLine(c.Figures), c.Line);
}

} // namespace
