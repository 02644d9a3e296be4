// The one rule by which a firmware image is accepted before it can reach a device: it
// loads (its header and every record check out) and its kind is exactly "00"; and the
// pin by which a station takes one image and no other. The windows, the command line and
// the tests take their images through it.
#pragma once

#include "firmware.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// An accepted image: its texts as stored and its records in file order.
struct TFirmwareImage {
    FirmwareInfo Info;
    std::vector<TLDane> RecordList;
};

// The only kind this programmer writes: the two characters zero zero.
inline constexpr const char *AcceptedKind = "00";

struct TImageAcceptance {
    std::optional<TFirmwareImage> Image; // set when accepted
    ImageVerdict Verdict = ImageVerdict::Invalid;
    // The loader took it: header and records check out and the kind reads as the number
    // 0 (only "00" is accepted, but a title may show what was loaded).
    bool Loaded = false;
    FirmwareInfo Info; // what was read of the header (source, file name, kind)
    // Why it was refused, for a command line or a log (Polish, UTF-8, one line): a
    // damaged image's InvalidImageText with the reason a file was not read, or the
    // wrong kind. The windows show InvalidImageText alone for a damaged image.
    std::string Message;
    std::string Problem; // exactly what is wrong, in English, for a diagnostic
};

// Loads the image file FileName, or the built-in image (ReadBuiltIn) when FileName is
// empty, and accepts it or says why not. A file that is named is the image: when it is
// no regular file (gone, swapped for a FIFO) it is refused, never replaced by the
// built-in image.
TImageAcceptance AcceptImage(const std::string &FileName,
                             const std::function<std::optional<Bytes>()> &ReadBuiltIn);

// The image file that a program's command line Args names (Args[0] being the program's
// own name): the last "P=" (any case) with a regular file's path; empty for the built-in
// image. The path's bytes stay as they came.
std::string ImageFileArgument(const std::vector<std::string> &Args);

// A pin names the one image a station takes by the SHA-256 of its file (of the built-in
// image's bytes when no file is named): the image's FirmwareInfo::Sha256 and the report
// line's image.sha256. Text is a pin when it is exactly 64 hex digits, in either case;
// the pin is then those digits in lower case. None for anything else.
std::optional<std::string> Sha256Pin(std::string_view Text);

// The operator's text that refuses the image of Info under Pin (a Sha256Pin), naming both
// hashes; none when the image is the pinned one.
std::optional<std::string> PinRefusal(const FirmwareInfo &Info, const std::string &Pin);
