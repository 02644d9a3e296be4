// The report command: each file read whole through the file seam, then summed.
#include "reportcommand.h"

#include "console.h"
#include "files.h"
#include "text.h"
#include "unitreport.h"
#include "unitrun.h"
#include "yield.h"

#include <nlohmann/json.hpp>

namespace cli {

namespace {

// The reason comes from the error's kind, with the read's own message, if there is one, in
// brackets after it. A missing file a.txt without a message ends in "a.txt: nie ma takiego pliku."
std::string UnreadableText(const std::string &File, const platform::FileContent &Read) {
    std::string why;
    switch (Read.Error) {
    case platform::FileError::NotFound:
        why = "nie ma takiego pliku";
        break;
    case platform::FileError::NotRegular:
        why = "to nie jest zwykły plik";
        break;
    case platform::FileError::TooLarge:
        why = "plik jest dłuższy niż " + std::to_string(MaxReportFileSize) + " bajtów";
        break;
    case platform::FileError::NoMemory:
        why = "brak pamięci";
        break;
    // Takes each error without a wording of its own, so the sentence always has a reason.
    default:
        why = "nie można go odczytać";
        break;
    }
    if (!Read.Message.empty())
        why += " (" + Read.Message + ")";
    return "Nie można przeczytać pliku raportu " + platform::PlainText(File) + ": " + why + ".";
}

} // namespace

int ReportCommand(const std::vector<std::string> &Files, bool Json, std::FILE *Out,
                  std::FILE *Err) {
    TYieldReader reader;
    // Remembered instead of returning at once, so one run names every file that cannot be read.
    bool unreadable = false;
    for (const std::string &file : Files) {
        // The limit is 1 << 30, that is 1,073,741,824 bytes, the number the TooLarge text shows.
        const platform::FileContent read = platform::ReadRegularFile(file, MaxReportFileSize);
        if (read.Error != platform::FileError::None) {
            platform::WriteText(Err, "tav100-cli: " + UnreadableText(file, read) + "\n");
            unreadable = true;
            continue;
        }
        // The view points into read.Content, which lives only until the end of this pass of the
        // loop.
        reader.AddFile(file, std::string_view(reinterpret_cast<const char *>(read.Content.data()),
                                              read.Content.size()));
    }
    // Sums without a file's units would mislead: none are written.
    if (unreadable)
        return ExitImageRefused;
    const TYield yield = reader.Result();
    // Skipped lines are only told: they do not change the exit status, and the sums are still
    // written.
    if (yield.UnreadCount > 0) {
        std::string told = "Pominięte wiersze, które nie są wierszami raportu o urządzeniu: " +
                           std::to_string(yield.UnreadCount) + ".\n";
        for (const TUnreadLine &line : yield.Unread)
            told += "  " + UnreadText(line) + "\n";
        // UnreadCount may exceed the lines held in Unread: with 25 counted and 20 held, the last
        // line says 5 more. The test also keeps the unsigned subtraction from wrapping.
        if (yield.UnreadCount > yield.Unread.size())
            told +=
                "  … i " + std::to_string(yield.UnreadCount - yield.Unread.size()) + " dalszych.\n";
        platform::WriteText(Err, told);
    }
    const std::string text = Json ? JsonLine(YieldJson(yield)) + "\n" : YieldText(yield);
    // Only this write decides between ExitNotKept and success; the results of the writes to Err
    // are not looked at.
    if (!platform::WriteText(Out, text)) {
        platform::WriteText(Err, "tav100-cli: nie można zapisać podsumowania.\n");
        return ExitNotKept;
    }
    return ExitProgrammed;
}

} // namespace cli
