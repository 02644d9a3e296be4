// Image acceptance: the loader's checks, then the kind; the command line's image file;
// the pinned image.
#include "accepted_image.h"

#include "ascii.h"

#include <algorithm>

// An empty FileName takes the LoadImage path, any other name LoadImageFile. Image is filled only
// on an Accepted verdict; the two refusals fill Message instead, so a caller must look at the
// verdict before using Image.
TImageAcceptance AcceptImage(const std::string &FileName,
                             const std::function<std::optional<Bytes>()> &ReadBuiltIn) {
    TFirmWare loader(ImageHooks{ReadBuiltIn, {}});
    TImageAcceptance result;
    result.Loaded = FileName.empty() ? loader.LoadImage("") : loader.LoadImageFile(FileName);
    result.Info = loader.GetInfo();
    result.Verdict = loader.Verdict();
    result.Problem = loader.Problem();
    // Checked only for an image that loaded, so a refused one keeps the loader's own verdict and
    // problem.
    if (result.Loaded && result.Info.Kind != AcceptedKind) {
        // The loader takes any kind that reads as the number 0 ("0", "+0"); only "00"
        // is ours.
        result.Verdict = ImageVerdict::WrongKind;
        result.Problem = "the image kind \"" + result.Info.Kind + "\" is not \"00\"";
    }
    switch (result.Verdict) {
    case ImageVerdict::Accepted:
        // The records are moved, not copied: loader's list must not be read after this.
        result.Image = TFirmwareImage{result.Info, std::move(loader.RecordList)};
        break;
    case ImageVerdict::WrongKind:
        result.Message = WrongKindText(result.Info.Kind);
        break;
    case ImageVerdict::Invalid:
        result.Message = RefusalText(loader);
        break;
    }
    return result;
}

// The last argument that names a regular file wins; a later one that does not leaves the earlier
// choice standing. Args[0] is skipped, and the result is empty when nothing matches.
std::string ImageFileArgument(const std::vector<std::string> &Args) {
    std::string file;
    for (size_t i = 1; i < Args.size(); ++i) {
        const std::string &arg = Args[i];
        std::string prefix = arg.substr(0, 2);
        std::transform(prefix.begin(), prefix.end(), prefix.begin(), platform::UpperAscii);
        // The size test matters for one-character arguments, where substr(2) would throw.
        const std::string value = arg.size() > 2 ? arg.substr(2) : std::string();
        if (prefix == "P=" && IsRegularFile(value))
            file = value;
    }
    return file;
}

// Folds A-F to lower case, so "9AF" becomes "9af"; a wrong length or any other character, a space
// included, gives none.
std::optional<std::string> Sha256Pin(std::string_view Text) {
    constexpr size_t Sha256HexDigits = 64;
    if (Text.size() != Sha256HexDigits)
        return std::nullopt;
    std::string pin;
    for (const char c : Text) {
        if (c >= '0' && c <= '9')
            pin += c;
        else if (c >= 'a' && c <= 'f')
            pin += c;
        else if (c >= 'A' && c <= 'F')
            pin += static_cast<char>(c - 'A' + 'a');
        else
            return std::nullopt;
    }
    return pin;
}

// None means the image matches. The comparison is exact, letter case included.
std::optional<std::string> PinRefusal(const FirmwareInfo &Info, const std::string &Pin) {
    if (Info.Sha256 == Pin)
        return std::nullopt;
    return "To nie jest obraz przeznaczony dla tego stanowiska: jego SHA-256 to " + Info.Sha256 +
           ", a oczekiwano " + Pin + ".";
}
