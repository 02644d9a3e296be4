// The image builder's library: Intel HEX and binary input, record splitting, key
// drawing, image assembly and atomic output.
#include "imagebuilder.h"

#include "codepage.h"
#include "files.h"
#include "format.h"
#include "protocol.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#endif

namespace imagebuilder {

namespace {

// Turns Intel HEX text or raw binary data into a map from address to byte, cuts the map into runs
// of consecutive bytes, and encodes a header and one record per run into an image. AssembleImage
// checks settings and chunks before it draws or takes any keys, and WriteFileAtomically puts
// finished bytes on disk. Problems are thrown as BuildError with a message that names the line,
// field or file concerned. Drawn keys come from a generator seeded by the settings, so the same
// chunks, settings and seed give the same keys.
std::string Hex(uint32_t Value, int Digits) {
    return Format("%0*X", Digits, Value);
}

// Intel HEX record types.
constexpr uint8_t HexData = 0x00;
constexpr uint8_t HexEnd = 0x01;
constexpr uint8_t HexExtendedSegment = 0x02;
constexpr uint8_t HexStartSegment = 0x03;
constexpr uint8_t HexExtendedLinear = 0x04;
constexpr uint8_t HexStartLinear = 0x05;
// Byte count, two address bytes, type and checksum around the data.
constexpr size_t HexRecordOverhead = 5;

// Returns 0 to 15, or -1 for any other character. The caller must test for -1 before combining two
// digits, because hi * 16 + lo could still come out as a plausible byte.
int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Everything up to and including the space character counts as blank, so the CR of a CRLF line
// goes too. The casts matter where char is signed: bytes from 80 up would be negative there and be
// stripped as blanks.
std::string_view StripLine(std::string_view Line) {
    while (!Line.empty() && static_cast<unsigned char>(Line.back()) <= ' ')
        Line.remove_suffix(1);
    while (!Line.empty() && static_cast<unsigned char>(Line.front()) <= ' ')
        Line.remove_prefix(1);
    return Line;
}

void PutByte(TMemory &Memory, uint32_t Address, uint8_t Value, const std::string &Where) {
    if (Address >= AddressLimit)
        throw BuildError(Where + "data at address " + Hex(Address, 4) +
                         " lies beyond address FFFF");
    // emplace leaves an existing entry alone and says so, which makes a second value for an
    // address an error even when both values are equal.
    if (!Memory.emplace(Address, Value).second)
        throw BuildError(Where + "address " + Hex(Address, 4) + " is given twice");
}

} // namespace

TMemory ParseIntelHex(std::string_view Text) {
    TMemory memory;
    uint32_t base = 0;
    bool ended = false;
    size_t lineNo = 0;
    while (!Text.empty()) {
        const size_t eol = Text.find('\n');
        const std::string_view raw = Text.substr(0, eol);
        // The last line may lack a newline. find then returns npos, and npos + 1 would wrap to 0
        // and never consume the text, hence the separate case.
        Text.remove_prefix(eol == std::string_view::npos ? Text.size() : eol + 1);
        ++lineNo;
        const std::string_view line = StripLine(raw);
        if (line.empty())
            continue;
        const std::string where = "line " + std::to_string(lineNo) + ": ";
        if (ended)
            throw BuildError(where + "a record follows the end record (type 01)");
        if (line.front() != ':')
            throw BuildError(where + "malformed line: it does not begin with ':'");
        const std::string_view digits = line.substr(1);
        if (digits.size() % 2 != 0)
            throw BuildError(where + "malformed line: odd number of hex digits");
        Bytes rec;
        for (size_t i = 0; i < digits.size(); i += 2) {
            const int hi = HexDigit(digits[i]), lo = HexDigit(digits[i + 1]);
            if (hi < 0 || lo < 0)
                throw BuildError(where + "malformed line: '" + std::string(digits.substr(i, 2)) +
                                 "' is not a hex byte");
            rec.push_back(static_cast<uint8_t>(hi * 16 + lo));
        }
        // The minimum is tested first so that rec[0] exists. A count byte of 10 hex stands for 16
        // data bytes, so such a record must be 5 + 16 = 21 bytes long.
        if (rec.size() < HexRecordOverhead || rec.size() != HexRecordOverhead + rec[0])
            throw BuildError(where + "malformed line: the byte count does not match its length");
        // The checksum is the two's complement of the sum of all bytes before it. For 03 00 30 00
        // 02 33 7A the sum is E2, so the last byte must be 1E.
        const uint8_t expected = static_cast<uint8_t>(-Sum8(std::span(rec).first(rec.size() - 1)));
        if (rec.back() != expected)
            throw BuildError(where + "wrong checksum " + Hex(rec.back(), 2) + ", expected " +
                             Hex(expected, 2));
        const uint8_t count = rec[0];
        const uint32_t offset = LoadBE16(&rec[1]);
        const uint8_t type = rec[3];
        const uint8_t *data = rec.data() + 4;
        switch (type) {
        case HexData:
            // With base 0, a record at FFFF holding two bytes reaches address 10000, which PutByte
            // refuses; the second byte does not wrap round to 0000.
            for (uint32_t i = 0; i < count; ++i)
                PutByte(memory, base + offset + i, data[i], where);
            break;
        case HexEnd:
            ended = true;
            break;
        case HexExtendedSegment:
        case HexExtendedLinear:
            if (count != 2)
                throw BuildError(where + "malformed line: an extended address record holds " +
                                 std::to_string(count) + " bytes instead of 2");
            base = LoadBE16(data);
            // The value 0800 gives a base of 8000 in a segment record and 08000000 in a linear
            // one. The base replaces the previous one, whichever type set it, and holds until the
            // next such record. One beyond the address space is no error by itself; the data
            // placed there is.
            base = type == HexExtendedSegment ? base << 4 : base << 16;
            break;
        case HexStartSegment:
        case HexStartLinear:
            break; // a start address means nothing to the device's loader
        default:
            throw BuildError(where + "unknown record type " + Hex(type, 2));
        }
    }
    // A file cut off at the end of a line consists of valid records only, so the absence of the
    // end record is the one sign that data is missing.
    if (!ended)
        throw BuildError("no end record (type 01): the HEX file is incomplete");
    return memory;
}

TMemory MemoryFromBinary(const Bytes &Data, uint32_t Address) {
    // The address must be tested first: above AddressLimit the subtraction would wrap to a huge
    // number and let any size through. Address FFF0 leaves room for exactly 16 bytes.
    if (Address >= AddressLimit || Data.size() > AddressLimit - Address)
        throw BuildError(std::to_string(Data.size()) + " bytes at address " + Hex(Address, 4) +
                         " reach beyond address FFFF");
    TMemory memory;
    // The addresses rise, so the end of the map is the right hint and each insertion takes
    // constant time.
    for (size_t i = 0; i < Data.size(); ++i)
        memory.emplace_hint(memory.end(), Address + static_cast<uint32_t>(i), Data[i]);
    return memory;
}

// The map iterates in address order, so one pass finds the runs. 300 bytes from 0000 (up to 012B)
// and one byte at 0200 give three chunks: 0000 with 256 bytes, 0100 with 44 and 0200 with 1.
std::vector<TChunk> SplitRecords(const TMemory &Memory) {
    std::vector<TChunk> chunks;
    uint32_t next = 0;
    for (const auto &[address, value] : Memory) {
        // The test for an empty list comes first because back() needs an element. It also opens
        // the first chunk when the data begins at address 0, which equals the initial next.
        if (chunks.empty() || address != next || chunks.back().Data.size() == RecordMaxData)
            chunks.push_back({static_cast<uint16_t>(address), {}});
        chunks.back().Data.push_back(value);
        next = address + 1;
    }
    return chunks;
}

// Builds the full answer that belongs to the key and searches it for two adjacent PlainMarker
// bytes. A key whose answer holds them is unusable, since that pair is also the header of a plain
// frame.
bool IsUsableRecordKey(uint16_t Key) {
    static constexpr std::array<uint8_t, 2> PlainHeader{wire::PlainMarker, wire::PlainMarker};
    const auto answer = wire::BuildRecordAnswer(Key);
    return wire::FindBytes(PlainHeader.data(), 2, answer.data(), wire::RecordAnswerSize) < 0;
}

// One step of the SplitMix64 generator: the state advances by a fixed odd constant, a copy is
// mixed, and the top 16 bits become the key. Any change to the constants or to the number of draws
// changes the later keys for a given seed, and with them the image.
uint16_t TKeySource::NextKey() {
    uint64_t z = (State += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<uint16_t>(z >> 48);
}

// Rejected draws advance the state as well, so the number of steps taken depends on the seed.
uint16_t TKeySource::NextRecordKey() {
    uint16_t key;
    do
        key = NextKey();
    while (!IsUsableRecordKey(key));
    return key;
}

std::vector<uint16_t> DrawRecordKeys(TKeySource &Keys, size_t Count) {
    // Checked before the loop, because there are only 65536 different 16-bit keys: a larger count
    // could never be filled and the loop would not end.
    if (Count > MaxRecords)
        throw BuildError("the data needs " + std::to_string(Count) + " records, more than the " +
                         std::to_string(MaxRecords) + " that 64 KiB of addresses can need");
    // Every record gets a key of its own: a record's acknowledgement depends on its key
    // alone, so a late acknowledgement of a re-sent record would pass for a later record's
    // under the same key, and that record would never be written.
    std::vector<bool> used(0x10000);
    std::vector<uint16_t> keys;
    keys.reserve(Count);
    while (keys.size() < Count) {
        const uint16_t key = Keys.NextRecordKey();
        // Only the record right before matters: its acknowledgement is the one the
        // programmer takes before it sends this record, and taking it drops every byte
        // received before it, so no answer to an earlier record is left to be mistaken.
        if (used[key] || (!keys.empty() && wire::RecordAckCollides(keys.back(), key)))
            continue;
        used[key] = true;
        keys.push_back(key);
    }
    return keys;
}

// Capacity is compared with the converted text, where each character takes one byte: an é counts
// once, although it takes two bytes in UTF-8. The quoted field and value are prepared first
// because each error message begins with them.
std::string HeaderText(std::string_view Field, const std::string &Utf8, size_t Capacity) {
    const std::string quoted = std::string(Field) + " \"" + Utf8 + "\"";
    std::optional<std::string> text;
    std::string refused;
    try {
        text = platform::Utf8ToCp1250(Utf8, &refused);
    } catch (const platform::CodePageUnavailable &e) {
        throw BuildError(quoted + " cannot be converted: " + e.what());
    }
    // A valid character outside ASCII takes at least two bytes in UTF-8, so a single refused byte
    // of 80 or more can only be malformed input.
    if (!text) {
        // A stray byte is no character to quote: its value is named instead.
        if (refused.size() == 1 && static_cast<unsigned char>(refused[0]) >= 0x80)
            throw BuildError(quoted + ": byte " + Hex(static_cast<unsigned char>(refused[0]), 2) +
                             " is not UTF-8");
        throw BuildError(quoted + ": the character \"" + refused +
                         "\" has no place in code page 1250, the image's character set");
    }
    if (text->size() > Capacity)
        throw BuildError(quoted + " is longer than " + std::to_string(Capacity) + " characters");
    return std::move(*text);
}

// HeaderText is called here only for the errors it throws; Assemble converts the same fields again
// for the header. The stamp may hold digits alone, so a sign, a space or a decimal point is
// refused.
void CheckSettings(const TImageSettings &Settings) {
    HeaderText("version", Settings.Version, VersionCapacity);
    HeaderText("kind", Settings.Kind, KindCapacity);
    if (Settings.Stamp.empty() || Settings.Stamp.size() > StampCapacity ||
        Settings.Stamp.find_first_not_of("0123456789") != std::string::npos)
        throw BuildError("stamp \"" + Settings.Stamp + "\" is not a number of seconds (1 to " +
                         std::to_string(StampCapacity) + " decimal digits)");
}

namespace {

// The header under HeaderKey, then each chunk as a record under its key.
Bytes Assemble(const TImageSettings &Settings, uint16_t HeaderKey,
               const std::vector<TChunk> &Chunks, std::span<const uint16_t> RecordKeys) {
    Bytes image = EncodeHeader(HeaderKey, HeaderText("version", Settings.Version, VersionCapacity),
                               Settings.Stamp, HeaderText("kind", Settings.Kind, KindCapacity));
    // RecordKeys must hold at least one key per chunk, since indexing a span is not checked. Both
    // callers see to that: one draws exactly Chunks.size() keys, the other compares the two sizes.
    for (size_t i = 0; i < Chunks.size(); ++i) {
        const TChunk &chunk = Chunks[i];
        const Bytes record = EncodeRecord(RecordKeys[i], chunk.Address, chunk.Data);
        image.insert(image.end(), record.begin(), record.end());
    }
    return image;
}

// What every image needs, whoever chose its keys: good settings and records of 1 to 256
// bytes within the address space.
void CheckContent(const TImageSettings &Settings, const std::vector<TChunk> &Chunks) {
    CheckSettings(Settings);
    if (Chunks.empty())
        throw BuildError("there is no data to put into the image");
    // The sum is computed wider than 16 bits, so it cannot wrap. A chunk at FF80 with 128 bytes
    // ends exactly at the limit and passes; with 129 bytes it is refused.
    for (const TChunk &chunk : Chunks)
        if (chunk.Data.empty() || chunk.Data.size() > RecordMaxData ||
            chunk.Address + chunk.Data.size() > AddressLimit)
            throw BuildError("a record at " + Hex(chunk.Address, 4) + " holds " +
                             std::to_string(chunk.Data.size()) + " bytes");
}

} // namespace

Bytes AssembleImage(const TImageSettings &Settings, const std::vector<TChunk> &Chunks) {
    CheckContent(Settings, Chunks);
    TKeySource keys(Settings.Seed);
    // The header takes the first key of the sequence and the records take the following ones.
    // Swapping the two draws would change the image for every seed. The other overload also uses
    // the first key, so equal settings give equal headers in both.
    const uint16_t headerKey = keys.NextKey();
    const std::vector<uint16_t> recordKeys = DrawRecordKeys(keys, Chunks.size());
    return Assemble(Settings, headerKey, Chunks, recordKeys);
}

// Uses the caller's keys in chunk order. Only their number is checked; the rules that
// DrawRecordKeys applies to its keys are left to the caller here.
Bytes AssembleImage(const TImageSettings &Settings, const std::vector<TChunk> &Chunks,
                    std::span<const uint16_t> RecordKeys) {
    CheckContent(Settings, Chunks);
    if (RecordKeys.size() != Chunks.size())
        throw BuildError(std::to_string(RecordKeys.size()) + " record keys for " +
                         std::to_string(Chunks.size()) + " records");
    return Assemble(Settings, TKeySource(Settings.Seed).NextKey(), Chunks, RecordKeys);
}

namespace {

// Reads errno, so it must be called right after the failing call. The message is complete before
// the throw unwinds the stack, so the cleanup in TTempFile cannot alter the reason it gives.
std::string SystemError(const std::string &What, const std::string &Path) {
    return What + " " + Path + ": " + std::strerror(errno);
}

// Closes the descriptor and removes the temporary file unless it was renamed.
struct TTempFile {
    int Fd = -1;
    std::string Path;
    // Set once the rename has succeeded, when the temporary name no longer exists and there is
    // nothing left to remove.
    bool Kept = false;
    // The file is closed before it is removed, because Windows does not delete an open file. Fd -1
    // and an empty Path mean there is nothing to clean up.
    ~TTempFile() {
        if (Fd >= 0)
            ::close(Fd);
        if (!Kept && !Path.empty())
            ::unlink(Path.c_str());
    }
};

// The file calls that differ on Windows (mingw-w64's C runtime): a new file there is
// readable by everybody already, _commit is fsync, and rename refuses an existing target.
#ifdef _WIN32
int OpenToAll(int) {
    return 0;
}
int SyncFile(int Fd) {
    return ::_commit(Fd);
}
int ReplaceFile(const char *From, const char *To) {
    (void)std::remove(To);
    return std::rename(From, To);
}
#else
// mkstemp creates 0600; an image is an ordinary file for everybody to read.
int OpenToAll(int Fd) {
    // The mask can only be read by setting it, so it is set to 0 and put back at once. A mask of
    // 022 gives the file mode 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return ::fchmod(Fd, 0666 & ~mask);
}
int SyncFile(int Fd) {
    return ::fsync(Fd);
}
int ReplaceFile(const char *From, const char *To) {
    // POSIX rename replaces an existing target in one step, so a reader opening the path gets
    // either the old file or the new one.
    return std::rename(From, To);
}
#endif

} // namespace

// Fills a temporary file and renames it to Path at the end. The temporary file lies in the same
// folder because rename cannot cross file systems. A throw before the rename leaves an existing
// file at Path as it was, and the destructor of temp removes the partial one.
void WriteFileAtomically(const std::string &Path, const Bytes &Content) {
    if (Path.empty())
        throw BuildError("no output file given");
    TTempFile temp;
    std::string pattern = Path + ".tmp-XXXXXX";
    temp.Fd = ::mkstemp(pattern.data());
    if (temp.Fd < 0)
        throw BuildError(SystemError("cannot create a temporary file next to", Path));
    // mkstemp has replaced the X's in pattern with the real name. Path is set only after it
    // succeeded, so the destructor never tries to remove a file that was not created here.
    temp.Path = pattern;
    // A file of the kernel's (an EFI variable, a proc or sysfs entry) is no image file:
    // what is written there acts on the system.
    if (const std::optional<std::string> pseudo = platform::PseudoFileSystemOf(temp.Fd))
        throw BuildError("cannot write " + Path + ": its folder is on the kernel's " + *pseudo +
                         " file system, not one that keeps files");
    size_t done = 0;
    while (done < Content.size()) {
        const ssize_t n = ::write(temp.Fd, Content.data() + done, Content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw BuildError(SystemError("cannot write", temp.Path));
        done += static_cast<size_t>(n);
    }
    // Synced before the rename, so that after a crash the final name does not stand for content
    // that never reached the disk.
    if (OpenToAll(temp.Fd) != 0 || SyncFile(temp.Fd) != 0)
        throw BuildError(SystemError("cannot finish", temp.Path));
    const int fd = temp.Fd;
    // Cleared before the close, so the destructor does not close the descriptor a second time when
    // close reports an error; by then the number may belong to another file.
    temp.Fd = -1;
    if (::close(fd) != 0)
        throw BuildError(SystemError("cannot close", temp.Path));
    if (ReplaceFile(temp.Path.c_str(), Path.c_str()) != 0)
        throw BuildError(SystemError("cannot rename the temporary file to", Path));
    temp.Kept = true;
}

Bytes ReadInputFile(const std::string &Path) {
    struct stat st {};
    if (::stat(Path.c_str(), &st) != 0)
        throw BuildError(SystemError("cannot open", Path));
    // stat follows symbolic links, so a link to a regular file is accepted. The test comes before
    // the read because opening a FIFO could block.
    if (!S_ISREG(st.st_mode))
        throw BuildError(Path + " is not a regular file");
    std::optional<Bytes> data = ReadWholeFile(Path);
    if (!data)
        throw BuildError(SystemError("cannot read", Path));
    return std::move(*data);
}

// Accepts decimal, or hexadecimal after 0x or 0X, up to and including Max. A leading zero does not
// mean octal: "010" is ten. "0x" alone is too short for the prefix, so it is read as decimal,
// stops at the x and is refused.
uint64_t ParseNumber(std::string_view Option, std::string_view Text, uint64_t Max) {
    int base = 10;
    std::string_view digits = Text;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    }
    uint64_t value = 0;
    const auto [end, ec] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    // from_chars skips no spaces and stops at the first character that does not fit, so end must
    // reach the end of the text: "12k" stops after 12 and is refused. A value too large for 64
    // bits sets ec and gets the same message.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
        throw BuildError(std::string(Option) + ": \"" + std::string(Text) + "\" is not a number");
    if (value > Max)
        throw BuildError(std::string(Option) + ": " + std::string(Text) +
                         " is above the largest value " + std::to_string(Max));
    return value;
}

} // namespace imagebuilder
