// The report file: one line per unit, appended whole or not at all and brought to the
// disk, so that what a series did is in the file whatever ends the program. Opened as the
// log file is: never the image, the port or another file the program uses, no symbolic
// link followed, no file of the kernel's pseudo-file systems.
#pragma once

#include "files.h"
#include "unitreport.h"

#include <string>
#include <vector>

// Why a file the program appends to (What: "logu", "raportu") is refused, for the
// operator: "Nie można użyć pliku logu PATH: to dowiązanie symboliczne."
std::string AppendRefusalText(const char *What, const std::string &Path,
                              const platform::AppendOpen &Opened,
                              const std::vector<std::string> &MustNotBe);

// The report file that a program's command line Args names (Args[0] being the program's
// own name): the last "R=" (any case) with a value; empty for none.
std::string ReportFileArgument(const std::vector<std::string> &Args);

class TReportFile {
public:
    // Opens Path for appending (refused as platform::OpenAppendFile refuses); false with
    // the operator's text in Error.
    bool Open(const std::string &Path, const std::vector<std::string> &MustNotBe,
              std::string &Error);
    bool IsOpen() const { return File.IsOpen(); }
    // Appends the unit's line, whole or not at all (platform::AppendFile); false with the
    // operator's text in Error when it was not written.
    bool Append(const TUnitReport &Report, std::string &Error);
    // Brings the lines appended so far to the disk, so that they outlive a crash or a
    // power cut: a series calls it before the next unit starts. False with the operator's
    // text in Error.
    bool Keep(std::string &Error);
    // Keeps what was appended, then closes the file.
    bool Close(std::string &Error);

private:
    std::string Path;
    platform::AppendFile File;
};
