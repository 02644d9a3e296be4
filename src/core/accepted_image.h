// The one rule by which a firmware image is accepted before it can reach a device: it
// loads (its header and every record check out) and its kind is exactly "00". The
// windows, the command line and the tests take their images through it.
#pragma once

#include "firmware.h"

#include <functional>
#include <optional>
#include <string>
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
