// Image acceptance: the loader's checks, then the kind.
#include "accepted_image.h"

#include <cstdio>

std::string WrongKindMessage(const std::string &Kind) {
    // The kind is shown byte for byte where it is printable ASCII: it comes from the
    // file, and its code page is not known for bytes above 7F.
    std::string shown;
    for (const char c : Kind) {
        const auto b = static_cast<unsigned char>(c);
        if (b > 0x20 && b < 0x7F && c != '"' && c != '\\') {
            shown += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            shown += hex;
        }
    }
    return "Wskazany plik zawiera obraz innego rodzaju (\"" + shown +
           "\"), nie przeznaczony dla TAV-100";
}

TImageAcceptance AcceptImage(const std::string &FileName,
                             const std::function<std::optional<Bytes>()> &ReadBuiltIn) {
    TFirmWare loader(ImageHooks{ReadBuiltIn, {}});
    TImageAcceptance result;
    const bool loaded = loader.LoadImage(FileName);
    result.Loaded = loaded;
    result.Info = loader.GetInfo();
    result.Verdict = loader.Verdict();
    result.Problem = loader.Problem();
    if (loaded && result.Info.Kind != AcceptedKind) {
        // The loader takes any kind that reads as the number 0 ("0", "+0"); only "00"
        // is ours.
        result.Verdict = ImageVerdict::WrongKind;
        result.Problem = "the image kind \"" + result.Info.Kind + "\" is not \"00\"";
    }
    switch (result.Verdict) {
    case ImageVerdict::Accepted:
        result.Image = TFirmwareImage{result.Info, std::move(loader.RecordList)};
        break;
    case ImageVerdict::WrongKind:
        result.Message = WrongKindMessage(result.Info.Kind);
        break;
    case ImageVerdict::Invalid:
        result.Message = InvalidImageText;
        break;
    }
    return result;
}
