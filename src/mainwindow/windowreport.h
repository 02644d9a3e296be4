// The windows' report (R=<file> on their command line): one line per run appended to the
// file, as tav100-cli's --report writes them, and the runs programmed and failed since the
// start for the title. Shared by the Qt and the Win32 windows.
#pragma once

#include "outcome.h"
#include "reportfile.h"
#include "unitreport.h"

#include <cstdint>
#include <string>
#include <vector>

class TWindowReport {
public:
    // Opens the file that the program's command line Args (Args[0] its own name) names
    // with R=, never one of MustNotBe; true without one. False with the operator's text
    // in Error when it was refused.
    bool Open(const std::vector<std::string> &Args, const std::vector<std::string> &MustNotBe,
              std::string &Error);
    bool IsOpen() const { return File.IsOpen(); }
    // Counts the run that ended as Outcome and appends its line (the image's Image, the
    // run's number since the start). Nothing without a file. False with the operator's
    // text in Error when the line was not written whole.
    bool Add(const TRunOutcome &Outcome, const TImageFacts &Image, std::string &Error);
    // " (zaprogramowane: P, nieudane: F)", the counts for the title; empty without a file.
    std::string TitleCounts() const;

private:
    TReportFile File;
    int32_t Runs = 0, Programmed = 0, Failed = 0;
};
