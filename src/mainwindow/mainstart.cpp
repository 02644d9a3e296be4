// The main window's start on its command line: the image accepted, the report opened, the
// title with the image's version.
#include "mainview.h"

#include "dialogs.h"
#include "programmer.h"
#include "runreport.h"
#include "versioncheck.h"

namespace {

constexpr const char *TitleText = "Program urządzenia TAV-100 ";
constexpr const char *VersionTitleText = "Program urządzenia TAV-100  ";

} // namespace

bool TMainView::StartFromCommandLine(const std::vector<std::string> &Args,
                                     const std::function<std::optional<Bytes>()> &BuiltIn) {
    ShowTitle(TitleText);
    FileParam = ImageFileArgument(Args);
    TImageAcceptance accepted = AcceptImage(FileParam, BuiltIn);
    if (accepted.Verdict == ImageVerdict::Invalid) {
        platform::ShowMessage(InvalidImageText);
        return false;
    }
    if (!accepted.Loaded)
        return false;
    // The version's characters are picked from the image's own bytes (one byte, one
    // character in its code page), then shown as text. An image of another kind ends the
    // program without a word; the title still shows what was loaded.
    const std::string version = ImageTextShown(MakeFirmwareVersionText(accepted.Info.Version));
    TitleBase = VersionTitleText + version;
    ShowTitle(TitleBase);
    if (!accepted.Image)
        return false;
    // A report file that cannot be used ends the program before a run, as the image does.
    std::string why;
    if (!Report.Open(Args, {FileParam}, why)) {
        platform::ShowMessage(why);
        return false;
    }
    Image = ImageFactsOf(accepted.Image->Info, version, FileParam);
    Programmer = std::make_unique<TProgrammer>(std::move(*accepted.Image), *this);
    return true;
}
