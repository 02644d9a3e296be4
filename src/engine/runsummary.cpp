// The run's summary line.
#include "runsummary.h"

#include "format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

// Builds the line by appending to one string in a fixed order: outcome, record counts, bytes, time
// and, when it can be computed, the line speed. A run that ended otherwise than Programmed also
// gets its step, whose names are in the genitive because they follow "na etapie".
const char *RunStepName(TRunStep Step) {
    switch (Step) {
    case TRunStep::Identify:
        return "identyfikacji urządzenia";
    case TRunStep::Erase:
        return "czyszczenia pamięci";
    case TRunStep::Program:
        return "programowania";
    case TRunStep::End:
        return "zakończenia programowania";
    }
    return "?";
}

std::string RunSummaryLine(const TRunFigures &F) {
    std::string line = "Podsumowanie: ";
    if (F.End == TRunEnd::Programmed) {
        line += "zaprogramowano";
    } else {
        line += F.End == TRunEnd::Failed ? "błąd na etapie " : "przerwano na etapie ";
        line += RunStepName(F.Step);
        // The index is 0-based: 4 of 120 records prints "rekord 5 z 120", and -1 leaves the part
        // out.
        if (F.Step == TRunStep::Program && F.Record >= 0)
            line += Format(", rekord %d z %u", F.Record + 1, F.Records);
    }
    line += Format("; rekordy: %u wysłane, %u powtórzone", F.RecordSends, F.RecordRepeats);
    line +=
        Format("; bajty: %llu wysłane, %llu odebrane", static_cast<unsigned long long>(F.BytesOut),
               static_cast<unsigned long long>(F.BytesIn));
    line += Format("; czas %.1f s od pierwszej komendy", F.Seconds);
    // Both directions share the run's time, as on the wire the device's answers and the
    // next frames follow each other.
    const double bits = static_cast<double>(F.BytesOut + F.BytesIn) * LineBitsPerByte;
    // Both are divisors, so a zero leaves the speed out. 960 bytes in 1 s make 9600 bit/s, 50% of
    // a 19200 line.
    if (F.Seconds > 0 && F.LineRate > 0) {
        const double rate = bits / F.Seconds;
        line += Format("; %.0f bit/s, %.0f%% szybkości linii %u bit/s", std::round(rate),
                       std::round(100.0 * rate / F.LineRate), F.LineRate);
    }
    return line;
}
