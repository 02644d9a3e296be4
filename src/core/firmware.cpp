// The firmware image loader and writers.
#include "firmware.h"

#include "sha256.h"
#include "text.h"

#include <algorithm>
#include <cstdio>
#include <new>

// ---- Writing images ---------------------------------------------------------------

Bytes EncodeRecord(uint16_t Key, uint16_t Address, std::span<const uint8_t> Data, uint8_t Leading) {
    // Room for the key at offsets 0 and 1 and the record header at 2 to 5; the data and the
    // checksum are appended behind them. One data byte makes 8 stored bytes, 256 make 263.
    Bytes stored(ImageHeaderKeySize + RecordHeaderSize);
    StoreLE16(&stored[0], Key);
    stored[2] = Leading;
    StoreBE16(&stored[3], Address);
    stored[5] = static_cast<uint8_t>(Data.size() & 0xFF); // 256 data bytes: count 0
    for (uint8_t b : Data) // (a loop: GCC 12 warns falsely on insert here)
        stored.push_back(b);
    // The sum is taken over the plain header and data, without the key, so it must come before the
    // enciphering, which then covers the checksum too. Address 0x1234, Leading 0 and the single
    // data byte 0x05 give 00 12 34 01 05 and the checksum 0x4C.
    stored.push_back(Sum8(std::span<const uint8_t>(stored).subspan(2)));
    EncipherInPlace(std::span<uint8_t>(stored).subspan(2), Key);
    return stored;
}

Bytes EncodeHeader(uint16_t HeaderKey, std::string_view Version, std::string_view Stamp,
                   std::string_view Kind) {
    Bytes header(ImageHeaderSize, ' ');
    auto put = [&header](int offset, int size, std::string_view text) {
        for (size_t i = 0; i < text.size() && i < static_cast<size_t>(size); ++i)
            header[static_cast<size_t>(offset) + i] = static_cast<uint8_t>(text[i]);
    };
    put(HeaderVersionOffset, HeaderVersionSize, Version);
    put(HeaderStampOffset, HeaderStampSize, Stamp);
    put(HeaderKindOffset, HeaderKindSize, Kind);
    // Covers offsets 0 to 56, blanks included, and has to follow the three fields and precede the
    // enciphering; Parse checks the same span after deciphering.
    header[HeaderChecksumOffset] = Sum8(std::span(header).first(HeaderChecksumOffset));
    EncipherInPlace(header, HeaderKey);
    Bytes image(ImagePreambleSize);
    StoreLE16(&image[0], HeaderKey);
    std::copy(header.begin(), header.end(), image.begin() + ImageHeaderKeySize);
    return image;
}

// ---- Text helpers -----------------------------------------------------------------

std::string TrimText(std::string_view Text) {
    // The cast matters where char is signed: a byte such as 0xB3 would compare as -77 and be
    // trimmed as a blank.
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    size_t b = 0, e = Text.size();
    while (b < e && blank(Text[b]))
        ++b;
    while (e > b && blank(Text[e - 1]))
        --e;
    return std::string(Text.substr(b, e - b));
}

// -1 stands for an empty text, a lone sign or a character that is no digit, and also for the
// number -1 itself.
int KindNumber(std::string_view Kind) {
    size_t i = 0;
    bool negative = false;
    if (i < Kind.size() && (Kind[i] == '+' || Kind[i] == '-'))
        negative = Kind[i++] == '-';
    if (i == Kind.size())
        return -1;
    long value = 0;
    for (; i < Kind.size(); ++i) {
        // The limit is tested before the multiplication, so value never passes 1,000,009 and fits
        // a long and an int.
        if (Kind[i] < '0' || Kind[i] > '9' || value > 100000)
            return -1;
        value = value * 10 + (Kind[i] - '0');
    }
    return static_cast<int>(negative ? -value : value);
}

bool IsRegularFile(const std::string &Path) {
    return platform::IsRegularFile(Path);
}

std::optional<Bytes> ReadWholeFile(const std::string &Path, uint64_t MaxSize) {
    platform::FileContent file = platform::ReadRegularFile(Path, MaxSize);
    if (file.Error != platform::FileError::None)
        return std::nullopt;
    return std::move(file.Content);
}

// ---- Image loader -----------------------------------------------------------------

TFirmWare::TFirmWare(ImageHooks H) : Hooks(std::move(H)) {}

bool TFirmWare::LoadImage(const std::string &FileName) {
    try {
        if (!FileName.empty()) {
            platform::FileContent file = platform::ReadRegularFile(FileName, ImageMaxSize);
            // A path that names no regular file names no image file: the built-in image
            // stands in. Any other failure is the named file's own.
            if (file.Error != platform::FileError::NotFound &&
                file.Error != platform::FileError::NotRegular)
                return TakeFile(FileName, std::move(file));
        }
        return LoadBuiltIn();
    } catch (const std::bad_alloc &) {
        return Refuse(ImageVerdict::Invalid, "no memory for the image");
    }
}

// Unlike LoadImage, this hands every outcome of the read to TakeFile, so a missing path ends in a
// refusal and not in the built-in image.
bool TFirmWare::LoadImageFile(const std::string &FileName) {
    try {
        return TakeFile(FileName, platform::ReadRegularFile(FileName, ImageMaxSize));
    } catch (const std::bad_alloc &) {
        return Refuse(ImageVerdict::Invalid, "no memory for the image");
    }
}

bool TFirmWare::TakeFile(const std::string &FileName, platform::FileContent File) {
    if (File.Error == platform::FileError::None)
        return LoadBytes(std::move(File.Content), SourceFile, FileName);
    // Clears what an earlier load left, so that after a failed read Size is 0 and Sha256 is empty,
    // while the source and the name still tell which file was meant.
    Info = {};
    Info.Source = SourceFile;
    Info.FileName = std::string(platform::FirstCharacters(FileName, FileNameCapacity));
    LastFileError = File.Error;
    LastFileMessage = File.Message;
    std::string why;
    switch (File.Error) {
    case platform::FileError::NotFound:
        why = "there is no such file";
        break;
    case platform::FileError::NotRegular:
        why = "it is not a regular file";
        break;
    case platform::FileError::TooLarge:
        why = "it is longer than the " + std::to_string(ImageMaxSize) + " bytes an image can be";
        break;
    case platform::FileError::NoMemory:
        why = "there is no memory for it";
        break;
    default:
        why = "it cannot be read";
        break;
    }
    if (!File.Message.empty())
        why += " (" + File.Message + ")";
    return Refuse(ImageVerdict::Invalid, "the file " + FileName + " is refused: " + why);
}

bool TFirmWare::LoadBuiltIn() {
    // The built-in image may stand in for a path that was not found; that is no file error, so the
    // traces of an earlier load are wiped even when the hook delivers nothing.
    LastFileError = platform::FileError::None;
    LastFileMessage.clear();
    std::optional<Bytes> builtIn = Hooks.ReadBuiltIn ? Hooks.ReadBuiltIn() : std::nullopt;
    if (!builtIn) {
        Info = {};
        Info.Source = SourceBuiltIn;
        return Refuse(ImageVerdict::Invalid, "the built-in image is missing");
    }
    return LoadBytes(std::move(*builtIn), SourceBuiltIn, std::string());
}

bool TFirmWare::LoadBytes(Bytes Content, uint8_t Source, const std::string &FileName) {
    LastFileError = platform::FileError::None;
    LastFileMessage.clear();
    try {
        return Parse(std::move(Content), Source, FileName);
    } catch (const std::bad_alloc &) {
        return Refuse(ImageVerdict::Invalid, "no memory for the image");
    }
}

bool TFirmWare::Parse(Bytes Content, uint8_t Source, const std::string &FileName) {
    // Emptied first because the wrong-kind exit below bypasses Refuse and would otherwise leave
    // the records of the previous image.
    RecordList.clear();
    Info = {};
    Info.Source = Source;
    if (Source == SourceFile)
        Info.FileName = std::string(platform::FirstCharacters(FileName, FileNameCapacity));
    // This limit also covers bytes that come from the hook or straight through LoadBytes. It
    // precedes the hash, so an overlong image has Size 0 and no Sha256.
    if (Content.size() > ImageMaxSize)
        return Refuse(ImageVerdict::Invalid, "the image is longer than the " +
                                                 std::to_string(ImageMaxSize) +
                                                 " bytes an image can be");
    Info.Size = Content.size();
    Info.Sha256 = Sha256Hex(Content);
    Image = std::move(Content);
    Pos = 0;

    const uint8_t *p = nullptr;
    if (!Take(ImagePreambleSize, p))
        return Refuse(ImageVerdict::Invalid,
                      "the image is shorter than its 60 bytes of key and header");
    const Bytes header = Unscramble({p + ImageHeaderKeySize, ImageHeaderSize}, LoadLE16(p));
    if (Sum8(std::span(header).first(HeaderChecksumOffset)) != header[HeaderChecksumOffset])
        return Refuse(ImageVerdict::Invalid, "the header checksum does not match");

    auto field = [&](int offset, int size) {
        return TrimText(std::string_view(reinterpret_cast<const char *>(header.data()) + offset,
                                         static_cast<size_t>(size)));
    };
    Info.Version = field(HeaderVersionOffset, HeaderVersionSize);
    Info.Stamp = field(HeaderStampOffset, HeaderStampSize);
    Info.Kind = field(HeaderKindOffset, HeaderKindSize);
    // Compared as a number, so "0" or "+0" passes here too; whoever insists on exactly "00" has to
    // compare Info.Kind. An empty kind gives -1 and is refused.
    if (KindNumber(Info.Kind) != 0) {
        Bytes().swap(Image); // released whatever the outcome
        LastVerdict = ImageVerdict::WrongKind;
        LastProblem = "the image kind \"" + Info.Kind + "\" is not 0";
        return false; // refused without a message
    }

    // Each pass takes a two-byte key and one record, so a valid image ends exactly on a record's
    // end. An image of just 60 bytes never enters the loop and is accepted with an empty
    // RecordList.
    while (Pos < Image.size()) {
        if (!Take(2, p))
            return Refuse(ImageVerdict::Invalid, "a single byte is left after record " +
                                                     std::to_string(RecordList.size()));
        if (!ReadRecord(LoadLE16(p)))
            return false;
    }
    Image.clear();
    Image.shrink_to_fit();
    LastVerdict = ImageVerdict::Accepted;
    LastProblem.clear();
    return true;
}

bool TFirmWare::ReadRecord(uint16_t Key) {
    const size_t start = Pos - 2;
    const std::string where =
        "record " + std::to_string(RecordList.size()) + " at offset " + std::to_string(start);
    const uint8_t *head = nullptr;
    if (!Take(RecordHeaderSize, head))
        return Refuse(ImageVerdict::Invalid, where + " is cut off in its header");
    // Each key step depends only on the enciphered bytes before it, so the four header bytes can
    // be deciphered alone to learn the count before the rest is taken.
    const Bytes h = Unscramble({head, RecordHeaderSize}, Key);
    const int n = h[3] == 0 ? RecordMaxData : h[3];
    const uint8_t *rest = nullptr;
    if (!Take(static_cast<size_t>(n) + 1, rest))
        return Refuse(ImageVerdict::Invalid, where + " is cut off by the end of the data");

    TLDane record;
    record.Address = LoadBE16(&h[1]);
    record.Key = Key;
    // Header, data and checksum without the key: 6 for one data byte, 261 for a stored count of 0.
    record.Length = static_cast<uint16_t>(RecordHeaderSize + n + 1);
    record.Data.assign(head, head + record.Length); // header and rest lie back to back
    // Deciphered again from the first byte, since the key has to run through the header to reach
    // the data. RecordList keeps the enciphered form; plain serves only the checksum.
    const Bytes plain = Unscramble(record.Data, Key);
    const uint8_t sum = Sum8(std::span(plain).first(plain.size() - 1));
    RecordList.push_back(std::move(record));
    if (sum != plain.back())
        return Refuse(ImageVerdict::Invalid, where + " fails its checksum");
    return true;
}

bool TFirmWare::Take(size_t Count, const uint8_t *&Where) {
    // Pos never exceeds the size, because it advances only after this test, so the subtraction
    // cannot wrap.
    if (Image.size() - Pos < Count)
        return false;
    // The pointer reaches into Image and dies when Image is cleared or released; that is why
    // records get their own copy.
    Where = Image.data() + Pos;
    Pos += Count;
    return true;
}

// Returns false in every case, so that a caller can refuse and return in one statement.
bool TFirmWare::Refuse(ImageVerdict V, std::string Why) {
    Image.clear();
    Image.shrink_to_fit();
    RecordList.clear();
    LastVerdict = V;
    LastProblem = std::move(Why);
    if (V == ImageVerdict::Invalid && Hooks.ShowMessage)
        Hooks.ShowMessage(InvalidImageText);
    return false;
}

// ---- Refusals told on a command line ---------------------------------------------------

std::string WrongKindText(std::string_view Kind) {
    std::string shown;
    for (const char c : Kind) {
        const auto byte = static_cast<unsigned char>(c);
        // The blank (32) and 127 are escaped as well, so a kind of the bytes 0x31 0x07 is shown as
        // 1\x07 and the text stays on one line.
        if (byte > 32 && byte < 127) {
            shown += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            shown += escaped;
        }
    }
    return "Obraz jest innego rodzaju („" + shown +
           "”), a TAV-100 przyjmuje tylko obrazy rodzaju „00”.";
}

std::string RefusalText(const TFirmWare &Loader) {
    // Tested first because a wrong kind is found only in an image that was read, where FileProblem
    // is None and the switch would report damage instead.
    if (Loader.Verdict() == ImageVerdict::WrongKind)
        return WrongKindText(Loader.GetInfo().Kind);
    std::string text = InvalidImageText;
    switch (Loader.FileProblem()) {
    case platform::FileError::None:
        return text; // the file was read: its content is damaged
    case platform::FileError::NotFound:
        text += ": nie ma takiego pliku";
        break;
    case platform::FileError::NotRegular:
        text += ": to nie jest zwykły plik";
        break;
    case platform::FileError::TooLarge:
        text += ": plik jest dłuższy niż " + std::to_string(ImageMaxSize) +
                " bajtów, które mieści obraz";
        break;
    case platform::FileError::NoMemory:
        text += ": brak pamięci";
        break;
    default:
        text += ": nie można go odczytać";
        break;
    }
    if (!Loader.FileMessage().empty())
        text += " (" + Loader.FileMessage() + ")";
    return text;
}
