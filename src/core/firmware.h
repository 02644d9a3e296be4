// The firmware image: its header, description and records, the loader that checks them
// and the writers the image builder uses. Plain C++: the programmer, the image builder,
// the device emulator and the tests all link it.
#pragma once

#include "cipher.h"
#include "files.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// ---- Firmware image ---------------------------------------------------------------
//
// File layout: header key (2 bytes, low first), 58 header bytes enciphered under it,
// then records back to back: record key (2 bytes, low first), then the record header
// (leading byte, address high, address low, count; count 0 means 256), the data and a
// checksum, all enciphered as one stream under the record key.

constexpr int ImageHeaderKeySize = 2;
constexpr int ImageHeaderSize = 58;
constexpr int ImagePreambleSize = ImageHeaderKeySize + ImageHeaderSize;
constexpr int HeaderVersionOffset = 0, HeaderVersionSize = 10;
constexpr int HeaderStampOffset = 10, HeaderStampSize = 15;
constexpr int HeaderKindOffset = 25, HeaderKindSize = 2;
constexpr int HeaderChecksumOffset = 57;
constexpr int RecordHeaderSize = 4;
constexpr int RecordMaxData = 256;
constexpr int RecordMinLength = RecordHeaderSize + 1 + 1;             // 6
constexpr int RecordMaxLength = RecordHeaderSize + RecordMaxData + 1; // 261
constexpr int RecordKeySize = 2;

// The largest image the format holds. A record's target address has 16 bits: the device
// takes 65,536 addresses. A record carries 1 to 256 data bytes and stores 7 bytes beside
// them (key 2, record header 4, checksum 1), so a data byte costs at most 8 stored bytes,
// when it travels alone. An image that writes each address once, every byte in a record
// of its own, is therefore the longest image that writes no address twice:
// 60 + 65,536 x 8 = 524,348 bytes. A longer file carries more data bytes than the device
// has addresses; no image builder writes one, so it is refused as damaged, unread.
constexpr uint32_t ImageAddressCount = 0x10000;
constexpr uint64_t ImageMaxSize =
    ImagePreambleSize + uint64_t{ImageAddressCount} * (RecordKeySize + RecordMinLength);
static_assert(ImageMaxSize == 524348);
constexpr size_t FileNameCapacity = 255;

constexpr uint8_t SourceFile = 0;
constexpr uint8_t SourceBuiltIn = 1;

// The message shown for any image that must not be used.
inline constexpr const char *InvalidImageText = "Wskazany plik nie jest prawidłowym plikiem";

struct FirmwareInfo {
    std::string Version; // at most 10 characters, trimmed
    std::string Stamp;   // at most 15 characters here (field of 20), seconds since 1970
    std::string Kind;    // at most 2 characters, trimmed
    uint8_t Source = SourceFile;
    std::string FileName; // cut to 255 characters, never inside one; empty: built-in image
    // The bytes read, and their SHA-256 in hex: the report names the image by them.
    uint64_t Size = 0;
    std::string Sha256;
};

// One record exactly as stored: Data holds the Length enciphered bytes after the key.
struct TLDane {
    uint16_t Address = 0;
    uint16_t Key = 0;
    uint16_t Length = 0;
    Bytes Data;
};

// Removes every character with a code from 0 to 32 at both ends.
std::string TrimText(std::string_view Text);
// The Kind conversion: a decimal number with an optional sign, else -1.
int KindNumber(std::string_view Kind);
// Only a regular file counts as an image file (never a directory, FIFO or device). A
// first filter by name (the P= scan); the reading checks what it opened again.
bool IsRegularFile(const std::string &Path);
// The whole regular file, or nothing when it is none, cannot be opened or read, or is
// longer than MaxSize bytes (then nothing of it is read). platform::ReadRegularFile
// tells why.
std::optional<Bytes> ReadWholeFile(const std::string &Path,
                                   uint64_t MaxSize = std::numeric_limits<uint64_t>::max());

// Where the image loader gets the built-in image and how it tells the operator.
struct ImageHooks {
    std::function<std::optional<Bytes>()> ReadBuiltIn;    // the resource RC_DANE
    std::function<void(const std::string &)> ShowMessage; // a notice with one OK button
};

// ---- Writing images (the image builder; tests) ---------------------------------------

// One record as the image stores it: Key (low byte first), then the record header
// (Leading, address high, address low, count), Data and checksum enciphered under Key.
// Data holds 1 to 256 bytes (256 is stored as count 0).
Bytes EncodeRecord(uint16_t Key, uint16_t Address, std::span<const uint8_t> Data,
                   uint8_t Leading = 0);
// Header key (low byte first) and the 58 header bytes enciphered under it. Version,
// Stamp and Kind are written left-aligned, blank-padded, into their fields (cut to size).
Bytes EncodeHeader(uint16_t HeaderKey, std::string_view Version, std::string_view Stamp,
                   std::string_view Kind);

enum class ImageVerdict { Accepted, Invalid, WrongKind };

class TFirmWare {
public:
    explicit TFirmWare(ImageHooks Hooks);

    // The records of the last accepted image, in file order; empty after a refusal.
    std::vector<TLDane> RecordList;

    // Reads the file when FileName names a regular file, else (an empty name, no such
    // file, a directory, FIFO or device) the built-in image. False when the image is
    // refused; every refusal but a wrong kind shows InvalidImageText. A file is opened
    // once and judged on what was opened; one longer than ImageMaxSize is refused unread,
    // as is one that cannot be read. On a refusal RecordList is left empty.
    bool LoadImage(const std::string &FileName);
    // The file FileName alone, never the built-in image: a missing path or one that
    // names no regular file is refused like a damaged file (the command line's --image).
    bool LoadImageFile(const std::string &FileName);
    // Same checks on bytes already in memory (used by LoadImage and the image builder).
    bool LoadBytes(Bytes Content, uint8_t Source, const std::string &FileName);

    FirmwareInfo GetInfo() const { return Info; }
    ImageVerdict Verdict() const { return LastVerdict; }
    // Why the last load refused the image, for diagnostics (empty when accepted).
    const std::string &Problem() const { return LastProblem; }
    // Why the last load could not read its file (None when it read one, or none at all),
    // and the system's words for it.
    platform::FileError FileProblem() const { return LastFileError; }
    const std::string &FileMessage() const { return LastFileMessage; }

private:
    bool TakeFile(const std::string &FileName, platform::FileContent File);
    bool LoadBuiltIn();
    bool Parse(Bytes Content, uint8_t Source, const std::string &FileName);
    bool ReadRecord(uint16_t Key);
    bool Take(size_t Count, const uint8_t *&Where);
    bool Refuse(ImageVerdict Verdict, std::string Why);

    ImageHooks Hooks;
    FirmwareInfo Info;
    Bytes Image; // held only while loading
    size_t Pos = 0;
    ImageVerdict LastVerdict = ImageVerdict::Invalid;
    std::string LastProblem;
    platform::FileError LastFileError = platform::FileError::None;
    std::string LastFileMessage;
};

// What a program without windows says when Loader refused its image (Polish, one line):
// InvalidImageText with the reason a file was not read, or WrongKindText.
std::string RefusalText(const TFirmWare &Loader);
// The refusal of an image of another kind than "00", the kind shown with bytes outside
// printable ASCII as \xNN.
std::string WrongKindText(std::string_view Kind);
