// libFuzzer target: the firmware image loader fed arbitrary bytes. Whatever it is fed,
// it must either refuse the image (leaving no records, telling the operator unless the
// kind was wrong) or accept one whose records are the given bytes cut without gaps.
// Most mutants get their checksums repaired, so that the fuzzer gets past them.
#include "firmware.h"
#include "fuzz_check.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

using fuzz::Require;

bool Trimmed(const std::string &Text) {
    return Text.empty() || (static_cast<unsigned char>(Text.front()) > ' ' &&
                            static_cast<unsigned char>(Text.back()) > ' ');
}

void CheckRefused(const TFirmWare &Image, const std::vector<std::string> &Messages) {
    Require(Image.RecordList.empty(), "a refused image left records behind");
    Require(!Image.Problem().empty(), "a refusal gives no reason");
    if (Image.Verdict() == ImageVerdict::WrongKind) {
        Require(Messages.empty(), "a wrong kind was reported to the operator");
        Require(KindNumber(Image.GetInfo().Kind) != 0, "kind 0 refused as a wrong kind");
    } else {
        Require(Image.Verdict() == ImageVerdict::Invalid, "refused with the verdict Accepted");
        Require(Messages.size() == 1 && Messages.front() == InvalidImageText,
                "an invalid image was not reported exactly once with the invalid-image text");
    }
}

// Every record must be the stored bytes that follow its key in the input, in order,
// with the header's address and count and a matching checksum.
void CheckAccepted(const TFirmWare &Image, const uint8_t *Data, size_t Size,
                   const std::vector<std::string> &Messages) {
    Require(Messages.empty(), "an accepted image showed a message");
    Require(Image.Problem().empty(), "an accepted image carries a problem text");
    const FirmwareInfo info = Image.GetInfo();
    Require(info.Version.size() <= HeaderVersionSize && Trimmed(info.Version),
            "Version is too long or not trimmed");
    Require(info.Stamp.size() <= HeaderStampSize && Trimmed(info.Stamp),
            "Stamp is too long or not trimmed");
    Require(info.Kind.size() <= HeaderKindSize && KindNumber(info.Kind) == 0,
            "an image of another kind than 0 was accepted");
    Require(info.Source == SourceFile && info.FileName == "fuzz.tav",
            "the source or the file name changed on the way");

    size_t pos = ImagePreambleSize;
    Require(Size >= pos, "an image shorter than its key and header was accepted");
    const Bytes header = Unscramble({Data + ImageHeaderKeySize, ImageHeaderSize}, LoadLE16(Data));
    Require(Sum8(std::span(header).first(HeaderChecksumOffset)) == header[HeaderChecksumOffset],
            "an image with a bad header checksum was accepted");
    const auto field = [&](int Offset, int Length) {
        return TrimText(
            {reinterpret_cast<const char *>(header.data()) + Offset, static_cast<size_t>(Length)});
    };
    Require(info.Version == field(HeaderVersionOffset, HeaderVersionSize) &&
                info.Stamp == field(HeaderStampOffset, HeaderStampSize) &&
                info.Kind == field(HeaderKindOffset, HeaderKindSize),
            "the description is not the header's text");
    for (const TLDane &r : Image.RecordList) {
        Require(Size - pos >= 2u + RecordMinLength, "a record lies beyond the input");
        Require(r.Key == LoadLE16(Data + pos), "the key is not the stored one");
        pos += 2;
        Require(r.Length >= RecordMinLength && r.Length <= RecordMaxLength,
                "a record length outside 6..261");
        Require(r.Data.size() == r.Length, "Data does not hold Length bytes");
        Require(Size - pos >= r.Length, "a record runs past the end of the input");
        Require(std::equal(r.Data.begin(), r.Data.end(), Data + pos),
                "Data is not the stored, enciphered bytes");
        pos += r.Length;

        const Bytes plain = Unscramble(r.Data, r.Key);
        Require(r.Address == LoadBE16(&plain[1]), "Address is not the header's");
        const int n = plain[3] == 0 ? RecordMaxData : plain[3];
        Require(r.Length == RecordHeaderSize + n + 1, "Length does not follow the count");
        Require(Sum8(std::span(plain).first(plain.size() - 1)) == plain.back(),
                "an accepted image holds a record with a bad checksum");
    }
    Require(pos == Size, "bytes after the header belong to no record");
}

// Makes the last byte of an enciphered stream the checksum of the bytes before it. The
// running key at each byte depends only on the enciphered bytes before it, so the others
// stay as they are.
void RepairLast(uint8_t *Stream, size_t Count, uint16_t Key) {
    Bytes body(Stream, Stream + Count - 1);
    const uint16_t last = DecipherInPlace(body, Key);
    uint8_t sum = Sum8(body);
    EncipherInPlace({&sum, 1}, last);
    Stream[Count - 1] = sum;
}

// Walks the records the way the image format lays them out, handing each whole record's
// enciphered stream (after its key) to Visit; true when they end exactly at Size.
template <typename F> bool WalkRecords(const uint8_t *Data, size_t Size, F Visit) {
    constexpr size_t KeySize = 2;
    size_t pos = ImagePreambleSize;
    while (Size - pos >= KeySize + RecordMinLength) {
        const uint16_t key = LoadLE16(Data + pos);
        const Bytes head = Unscramble({Data + pos + KeySize, RecordHeaderSize}, key);
        const size_t length = RecordHeaderSize + (head[3] == 0 ? RecordMaxData : head[3]) + 1;
        if (Size - pos - KeySize < length)
            return false;
        Visit(pos + KeySize, length, key);
        pos += KeySize + length;
    }
    return pos == Size;
}

uint16_t HeaderKey(const uint8_t *Data) {
    return LoadLE16(Data);
}

bool ChecksumHolds(const uint8_t *Stream, size_t Count, uint16_t Key) {
    const Bytes plain = Unscramble({Stream, Count}, Key);
    return Sum8(std::span(plain).first(Count - 1)) == plain.back();
}

// The header's checksum and every whole record's checksum made valid.
void RepairChecksums(uint8_t *Data, size_t Size) {
    if (Size < ImagePreambleSize)
        return;
    RepairLast(Data + ImageHeaderKeySize, ImageHeaderSize, HeaderKey(Data));
    WalkRecords(Data, Size, [&](size_t At, size_t Length, uint16_t Key) {
        RepairLast(Data + At, Length, Key);
    });
}

// Whether the image is one to accept, judged from the format alone: a header with a good
// checksum and kind 0, then whole records with good checksums up to the last byte.
bool WellFormed(const uint8_t *Data, size_t Size) {
    if (Size < ImagePreambleSize ||
        !ChecksumHolds(Data + ImageHeaderKeySize, ImageHeaderSize, HeaderKey(Data)))
        return false;
    const Bytes header = Unscramble({Data + ImageHeaderKeySize, ImageHeaderSize}, HeaderKey(Data));
    const std::string kind(header.begin() + HeaderKindOffset,
                           header.begin() + HeaderKindOffset + HeaderKindSize);
    if (KindNumber(TrimText(kind)) != 0)
        return false;
    bool good = true;
    const bool whole = WalkRecords(Data, Size, [&](size_t At, size_t Length, uint16_t Key) {
        good = good && ChecksumHolds(Data + At, Length, Key);
    });
    return whole && good;
}

} // namespace

extern "C" size_t LLVMFuzzerMutate(uint8_t *Data, size_t Size, size_t MaxSize);

// Three mutants in four get valid checksums; the rest test the checks themselves.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *Data, size_t Size, size_t MaxSize,
                                          unsigned int Seed) {
    Size = LLVMFuzzerMutate(Data, Size, MaxSize);
    if (Seed % 4 != 0)
        RepairChecksums(Data, Size);
    return Size;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
    std::vector<std::string> messages;
    TFirmWare image({[] { return std::optional<Bytes>(); },
                     [&](const std::string &Text) { messages.push_back(Text); }});
    const bool accepted = image.LoadBytes(Bytes(Data, Data + Size), SourceFile, "fuzz.tav");
    Require(accepted == WellFormed(Data, Size),
            accepted ? "an image that breaks the format was accepted"
                     : "an image that keeps to the format was refused");
    if (accepted) {
        Require(image.Verdict() == ImageVerdict::Accepted, "accepted without the verdict");
        CheckAccepted(image, Data, Size, messages);
    } else {
        CheckRefused(image, messages);
    }
    return 0;
}
