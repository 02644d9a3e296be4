// The report file and the text that refuses a file to append to.
#include "reportfile.h"

#include "option_values.h"

// Takes the report file's name from the command line, opens that file for appending and hands it
// one line per unit, turning each failure into a Polish sentence for the operator. Open comes
// first: it stores the path that the later messages name and the file that Append, Keep and Close
// work on. Close runs Keep before it closes, so a caller that only closes still has its lines
// brought to the disk.
std::string ReportFileArgument(const std::vector<std::string> &Args) {
    std::string file;
    // A later value replaces an earlier one and an empty one is passed over: "R=a", "R=b", "R="
    // gives "b".
    for (const std::string &value : cmdline::WindowParameters(Args, "R="))
        if (!value.empty())
            file = value;
    return file;
}

std::string AppendRefusalText(const char *What, const std::string &Path,
                              const platform::AppendOpen &Opened,
                              const std::vector<std::string> &MustNotBe) {
    std::string why;
    switch (Opened.Error) {
    case platform::FileError::Symlink:
        why = "to dowiązanie symboliczne";
        break;
    case platform::FileError::Forbidden:
        why = "to ten sam plik co ";
        // Matched is an index into MustNotBe; out of range, the sentence goes without the other
        // file's name.
        if (Opened.Matched >= 0 && static_cast<size_t>(Opened.Matched) < MustNotBe.size())
            why += MustNotBe[static_cast<size_t>(Opened.Matched)];
        break;
    case platform::FileError::NotRegular:
        why = "to nie jest zwykły plik";
        break;
    case platform::FileError::PseudoFile:
        // Message names the file system: "(proc)".
        why = "to plik specjalny jądra systemu, nie zwykły plik";
        break;
    case platform::FileError::NotFound:
        why = "nie ma katalogu, w którym miałby powstać";
        break;
    case platform::FileError::NoMemory:
        why = "brak pamięci";
        break;
    default:
        why = "nie można go otworzyć do zapisu";
        break;
    }
    if (!Opened.Message.empty())
        why += " (" + Opened.Message + ")";
    return std::string("Nie można użyć pliku ") + What + " " + Path + ": " + why + ".";
}

bool TReportFile::Open(const std::string &P, const std::vector<std::string> &MustNotBe,
                       std::string &Error) {
    platform::AppendOpen opened = platform::OpenAppendFile(P, MustNotBe);
    // A refused open leaves Path and File as they were.
    if (opened.Error != platform::FileError::None) {
        Error = AppendRefusalText("raportu", P, opened, MustNotBe);
        return false;
    }
    Path = P;
    File = std::move(opened.File);
    return true;
}

bool TReportFile::Append(const TUnitReport &Report, std::string &Error) {
    std::string why;
    if (File.Append(UnitReportLine(Report), why))
        return true;
    Error = "Zapis do pliku raportu " + Path + " nie powiódł się (" + why + ").";
    return false;
}

bool TReportFile::Keep(std::string &Error) {
    std::string why;
    if (File.Keep(why))
        return true;
    Error = "Zapis do pliku raportu " + Path + " nie powiódł się (" + why + ").";
    return false;
}

bool TReportFile::Close(std::string &Error) {
    if (!File.IsOpen())
        return true;
    // The file is closed even when Keep failed; the result is then still false, with Keep's text
    // in Error. If closing fails too, its text replaces that one.
    const bool kept = Keep(Error);
    std::string why;
    if (File.Close(why))
        return kept;
    Error = "Zapis do pliku raportu " + Path + " nie powiódł się (" + why + ").";
    return false;
}
