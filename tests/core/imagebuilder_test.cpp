// The image builder: HEX and binary input back through the programmer's loader, record
// splitting, the key rules (no FF FF in an answer, a key of its own, consecutive records
// acknowledged differently), reproducibility, every refused input (library and command
// line, with no output left behind), `info`, and the built-in image made by the build.
#include "imagebuilder.h"
#include "temp_dir.h"

#include "protocol.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace imagebuilder;

// ---- helpers ---------------------------------------------------------------------

// One Intel HEX line with its checksum; ChecksumError spoils it on purpose.
std::string HexLine(uint8_t Type, uint16_t Offset, const Bytes &Data, int ChecksumError = 0) {
    // The count is a single byte, so Data may hold at most 255 bytes. The offset goes high byte
    // first, as Intel HEX asks.
    Bytes rec{static_cast<uint8_t>(Data.size()), static_cast<uint8_t>(Offset >> 8),
              static_cast<uint8_t>(Offset & 0xFF), Type};
    rec.insert(rec.end(), Data.begin(), Data.end());
    // The checksum makes the whole line add up to 0 modulo 256. For three bytes 1, 2, 3 at 0010
    // the sum is 03+00+10+00+01+02+03 = 19, so the checksum is E7. ChecksumError is added after
    // that, so 1 turns it into E8.
    rec.push_back(static_cast<uint8_t>(-Sum8(rec) + ChecksumError));
    std::string line = ":";
    // Room for two digits and the terminating NUL that snprintf writes.
    char pair[3];
    for (uint8_t b : rec) {
        std::snprintf(pair, sizeof pair, "%02X", b);
        line += pair;
    }
    return line + "\n";
}
// No data, offset 0 and type 01 add up to 01, which makes the checksum FF.
const std::string HexEndLine = ":00000001FF\n";

// i * 29 alone would repeat after 256 bytes, so two full records would hold the same data. The
// term i >> 5 adds 8 per 256 bytes: byte 0 is seed and byte 256 is seed + 8, so swapped records
// are noticed.
Bytes Pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(seed + i * 29 + (i >> 5));
    return b;
}

// Loads an image with the programmer's loader and gives back its data by address.
TMemory LoadBack(const Bytes &Image, FirmwareInfo *Info = nullptr,
                 std::vector<TLDane> *Records = nullptr) {
    std::vector<std::string> messages;
    TFirmWare firmware({[] { return std::optional<Bytes>(); },
                        [&messages](const std::string &m) { messages.push_back(m); }});
    // The checks here are of the EXPECT kind because an ASSERT returns without a value, which does
    // not compile in a function that returns a TMemory. After a refused load the function goes on
    // and gives back what records there are.
    EXPECT_TRUE(firmware.LoadBytes(Image, SourceFile, "built")) << firmware.Problem();
    EXPECT_TRUE(messages.empty());
    if (Info)
        *Info = firmware.GetInfo();
    if (Records)
        *Records = firmware.RecordList;
    TMemory memory;
    for (const TLDane &r : firmware.RecordList) {
        const Bytes plain = Unscramble(r.Data, r.Key);
        // Length includes the bytes before the data and the checksum after it, so a stored length
        // of 261 leaves 256 data bytes.
        const size_t n = r.Length - RecordHeaderSize - 1u;
        // The loader reports the address as a field of its own, and it has to agree with bytes 1
        // and 2 of the deciphered record.
        EXPECT_EQ(r.Address, LoadBE16(&plain[1]));
        // emplace does not overwrite, so its second member is false when two records carry the
        // same address. An image with overlapping records fails here instead of passing unseen.
        for (size_t i = 0; i < n; ++i)
            EXPECT_TRUE(memory.emplace(r.Address + i, plain[RecordHeaderSize + i]).second);
    }
    return memory;
}

// The stamp is fixed and not taken from the clock, so two images built from the same seed and
// chunks can be compared byte for byte.
TImageSettings Settings(uint64_t Seed = 215) {
    TImageSettings s;
    s.Version = "215 PL";
    s.Stamp = "1735689600";
    s.Kind = "00";
    s.Seed = Seed;
    return s;
}

// The two bytes that acknowledge a record under Key: 4F 01 enciphered at Key.
Bytes AckOf(uint16_t Key) {
    Bytes ack{0x4F, 0x01};
    EncipherInPlace(ack, Key);
    return ack;
}

// The device's acknowledgement of a record, laid out here from its definition.
bool AckHasFfPair(uint16_t Key) {
    // The answer has seven bytes: EE EE 00, the key high byte first, then 4F 01.
    Bytes ack{0xEE, 0xEE, 0x00, static_cast<uint8_t>(Key >> 8), static_cast<uint8_t>(Key & 0xFF),
              0x4F, 0x01};
    // The cipher starts afresh at the sixth byte, as the first five travel in the clear.
    EncipherInPlace(std::span<uint8_t>(ack).subspan(5), Key);
    // Each neighbouring pair is tried, including the low key byte with the first enciphered byte.
    // That is where key ACFF produces its FF FF.
    for (size_t i = 0; i + 1 < ack.size(); ++i)
        if (ack[i] == 0xFF && ack[i + 1] == 0xFF)
            return true;
    return false;
}

// ---- round trips -------------------------------------------------------------------

TEST(ImageBuilder, BinaryComesBackAtItsAddresses) {
    const Bytes data = Pattern(1000, 5);
    const TMemory memory = MemoryFromBinary(data, 0x0180);
    // A run is cut every 256 bytes from its own start, not at multiples of 256: starting at 0180,
    // the next records begin at 0280, 0380 and 0480. The 1000 bytes leave 232 for the last.
    const std::vector<TChunk> chunks = SplitRecords(memory);
    ASSERT_EQ(chunks.size(), 4u);
    EXPECT_EQ(chunks[0].Address, 0x0180);
    EXPECT_EQ(chunks[3].Data.size(), 1000u - 3 * 256);

    FirmwareInfo info;
    std::vector<TLDane> records;
    const Bytes image = AssembleImage(Settings(), chunks);
    // The maps are compared whole, so a byte at a wrong address, a missing one and an extra one
    // all fail.
    EXPECT_EQ(LoadBack(image, &info, &records), memory);
    EXPECT_EQ(info.Version, "215 PL");
    EXPECT_EQ(info.Stamp, "1735689600");
    EXPECT_EQ(info.Kind, "00");
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].Length, 261) << "a full record of 256 bytes";
}

TEST(ImageBuilder, HexWithGapsAndExtendedAddressesComesBack) {
    TMemory expected;
    std::string hex;
    // 16 bytes at 0000, a start address (ignored), then segment 0010 (base 0100) with
    // 300 bytes in lines of 32, a linear base 0000 again and 3 bytes at FFFD.
    const Bytes first = Pattern(16, 1);
    hex += HexLine(0x00, 0x0000, first);
    hex += HexLine(0x03, 0x0000, {0x12, 0x34, 0x56, 0x78});
    // A segment value counts in units of 16, so 0010 puts the base at 0100. The offsets of the
    // following data lines start at 0 again.
    hex += HexLine(0x02, 0x0000, {0x00, 0x10});
    const Bytes second = Pattern(300, 2);
    // 300 bytes make nine lines of 32 and a last one of 12, which is why the end is taken as the
    // smaller of i + 32 and 300.
    for (size_t i = 0; i < second.size(); i += 32)
        hex += HexLine(0x00, static_cast<uint16_t>(i),
                       Bytes(second.begin() + static_cast<long>(i),
                             second.begin() + static_cast<long>(std::min<size_t>(i + 32, 300))));
    // Without going back to base 0, the data at offset FFFD would land at 100FD, beyond the last
    // address.
    hex += HexLine(0x04, 0x0000, {0x00, 0x00});
    hex += HexLine(0x05, 0x0000, {0, 0, 0, 0});
    // The three bytes end exactly at FFFF, the highest address there is. Two of them are FF, which
    // must be kept as data and not dropped as empty memory.
    hex += HexLine(0x00, 0xFFFD, {0xFF, 0xEE, 0xFF});
    hex += HexEndLine;
    for (size_t i = 0; i < first.size(); ++i)
        expected[static_cast<uint32_t>(i)] = first[i];
    for (size_t i = 0; i < second.size(); ++i)
        expected[0x100 + static_cast<uint32_t>(i)] = second[i];
    expected[0xFFFD] = 0xFF, expected[0xFFFE] = 0xEE, expected[0xFFFF] = 0xFF;

    const TMemory memory = ParseIntelHex(hex);
    EXPECT_EQ(memory, expected);
    const std::vector<TChunk> chunks = SplitRecords(memory);
    ASSERT_EQ(chunks.size(), 4u);
    // The ten lines of the second run join into one stretch of 300 bytes, cut into 256 and 44. The
    // gaps after 000F and 022B start new records.
    const std::pair<uint16_t, size_t> layout[] = {
        {0x0000, 16}, {0x0100, 256}, {0x0200, 44}, {0xFFFD, 3}};
    for (size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i].Address, layout[i].first) << i;
        EXPECT_EQ(chunks[i].Data.size(), layout[i].second) << i;
    }
    EXPECT_EQ(LoadBack(AssembleImage(Settings(), chunks)), expected);
}

TEST(ImageBuilder, RunsAreCutAt256Bytes) {
    // 256 and 512 check that no empty record follows an exact multiple, and 257 that a single byte
    // gets a record. 0x10000 fills the whole address range with 256 full records.
    const std::pair<size_t, std::vector<size_t>> cases[] = {
        {1, {1}},
        {256, {256}},
        {257, {256, 1}},
        {512, {256, 256}},
        {0x10000, std::vector<size_t>(256, 256)}};
    for (const auto &[size, sizes] : cases) {
        const std::vector<TChunk> chunks = SplitRecords(MemoryFromBinary(Pattern(size, 0), 0));
        ASSERT_EQ(chunks.size(), sizes.size()) << size;
        for (size_t i = 0; i < chunks.size(); ++i) {
            EXPECT_EQ(chunks[i].Data.size(), sizes[i]);
            EXPECT_EQ(chunks[i].Address, i * 256);
        }
    }
}

// ---- keys --------------------------------------------------------------------------

TEST(ImageBuilder, KeysWhoseAcknowledgementHoldsFfFfAreNeverUsed) {
    // By hand: under key ACxx the first answer byte is 4F+5C-AC = FF. Key ACFF puts it
    // after the low byte FF; AC51 and ACD1 reach key 5EA5 / DEA5 after it, so the second
    // is 01+5C-5E = FF too. Key FFFF carries the pair in the key bytes themselves.
    const std::vector<uint16_t> unusable{0xAC51, 0xACD1, 0xACFF, 0xFFFF};
    std::vector<uint16_t> found;
    // The counter is wider than a key on purpose: a 16-bit one would wrap from FFFF to 0 and the
    // loop would never end.
    for (uint32_t key = 0; key <= 0xFFFF; ++key) {
        const bool usable = IsUsableRecordKey(static_cast<uint16_t>(key));
        // The expected side comes from the acknowledgement laid out in this file, so the builder's
        // rule is compared with the definition and not with itself.
        EXPECT_EQ(usable, !AckHasFfPair(static_cast<uint16_t>(key))) << key;
        if (!usable)
            found.push_back(static_cast<uint16_t>(key));
    }
    EXPECT_EQ(found, unusable);

    // The record keys are the raw draws with exactly the unusable ones skipped.
    TKeySource keys(1), raw(1);
    int skipped = 0;
    // With 4 unusable keys in 65536, this many draws should meet about twelve of them, enough for
    // the check on skipped below.
    for (int i = 0; i < 200000; ++i) {
        uint16_t expected = raw.NextKey();
        // A loop and not a single redraw, because the next draw may be unusable too. Both sources
        // begin with the same seed, and raw has to use up as many draws as keys does, or the two
        // would drift apart.
        while (!IsUsableRecordKey(expected)) {
            ++skipped;
            expected = raw.NextKey();
        }
        ASSERT_EQ(keys.NextRecordKey(), expected);
    }
    EXPECT_GT(skipped, 0) << "the draws met an unusable key, so the skipping was exercised";
}

TEST(ImageBuilder, SameSeedAndStampGiveTheSameImage) {
    const std::vector<TChunk> chunks = SplitRecords(MemoryFromBinary(Pattern(2000, 9), 0x100));
    const Bytes a = AssembleImage(Settings(7), chunks);
    // The same settings are used twice, which would show any dependence on the clock or on state
    // kept between calls.
    EXPECT_EQ(AssembleImage(Settings(7), chunks), a);
    EXPECT_NE(AssembleImage(Settings(8), chunks), a);
    // The stamp alone changes, with the seed left at 7, so the record keys stay as they were and
    // the bytes from ImagePreambleSize on can be compared directly.
    TImageSettings later = Settings(7);
    later.Stamp = "1735689601";
    const Bytes b = AssembleImage(later, chunks);
    EXPECT_NE(b, a);
    EXPECT_TRUE(std::equal(a.begin() + ImagePreambleSize, a.end(), b.begin() + ImagePreambleSize))
        << "the stamp changes the header only";
}

TEST(ImageBuilder, EveryRecordGetsAKeyOfItsOwn) {
    // 20000 one-byte records: among that many raw draws some keys repeat for certain, so
    // this fails unless the builder keeps the keys of one image apart.
    std::vector<TChunk> chunks;
    // The largest address is 19999 * 3 = 59997, which still fits 16 bits. Steps of 3 leave gaps
    // between the single bytes, so no two chunks touch or overlap.
    for (uint32_t i = 0; i < 20000; ++i)
        chunks.push_back({static_cast<uint16_t>(i * 3), Bytes{static_cast<uint8_t>(i)}});
    TFirmWare loader({nullptr, nullptr});
    ASSERT_TRUE(loader.LoadBytes(AssembleImage(Settings(3), chunks), SourceFile, "x"));
    ASSERT_EQ(loader.RecordList.size(), chunks.size());
    // One flag per possible key, indexed by the key itself.
    std::vector<bool> seen(0x10000);
    for (const TLDane &record : loader.RecordList) {
        EXPECT_FALSE(seen[record.Key]) << "key " << record.Key << " used twice";
        seen[record.Key] = true;
    }
}

TEST(ImageBuilder, ConsecutiveRecordsAreNeverAcknowledgedAlike) {
    // The most records an image can need: one byte, a gap, one byte, ...
    std::vector<TChunk> chunks;
    for (uint32_t i = 0; i < MaxRecords; ++i)
        chunks.push_back({static_cast<uint16_t>(2 * i), Bytes{static_cast<uint8_t>(i)}});
    const uint64_t seed = 2; // one whose draws hold twin keys side by side (see below)

    // Keys drawn from this seed with only the older rules (usable, each once) leave
    // neighbours whose acknowledgements collide, so the rule has work to do here.
    TKeySource raw(seed);
    // The builder takes the header key from the seed before the record keys, so one draw is
    // dropped here to bring both sequences into step.
    raw.NextKey(); // the header's
    std::vector<bool> used(0x10000);
    std::vector<uint16_t> older;
    // A repeated key is dropped and not counted, so the loop runs until there is one key for each
    // chunk.
    while (older.size() < chunks.size()) {
        const uint16_t key = raw.NextRecordKey();
        if (!used[key])
            used[key] = true, older.push_back(key);
    }
    // The comparisons yield true or false and are added up as 1 or 0. The first total counts
    // neighbours with identical answers, the second those that RecordAckCollides objects to.
    size_t equalBefore = 0, collidingBefore = 0;
    for (size_t i = 1; i < older.size(); ++i) {
        equalBefore += AckOf(older[i - 1]) == AckOf(older[i]);
        collidingBefore += wire::RecordAckCollides(older[i - 1], older[i]);
    }
    EXPECT_GT(equalBefore, 0u);
    // The collision rule must reach further than plain equality of the two answer bytes. If both
    // totals were the same, this seed would not exercise the wider part of the rule.
    EXPECT_GT(collidingBefore, equalBefore);

    TFirmWare loader({nullptr, nullptr});
    ASSERT_TRUE(loader.LoadBytes(AssembleImage(Settings(seed), chunks), SourceFile, "x"));
    ASSERT_EQ(loader.RecordList.size(), chunks.size());
    std::vector<bool> seen(0x10000);
    for (size_t i = 0; i < loader.RecordList.size(); ++i) {
        const uint16_t key = loader.RecordList[i].Key;
        EXPECT_FALSE(seen[key]) << "key " << key << " used twice";
        seen[key] = true;
        EXPECT_FALSE(AckHasFfPair(key));
        // The first record has no neighbour before it, so the pair checks start with the second.
        if (i == 0)
            continue;
        const uint16_t before = loader.RecordList[i - 1].Key;
        // Two separate checks on a pair: the answer bytes computed in this file must differ, and
        // the protocol's own collision rule must be satisfied as well.
        EXPECT_NE(AckOf(before), AckOf(key)) << "records " << i - 1 << " and " << i;
        EXPECT_FALSE(wire::RecordAckCollides(before, key)) << "records " << i - 1 << " and " << i;
    }
    // MaxRecords keys were drawn without trouble above, and one more is refused with an error.
    EXPECT_THROW(DrawRecordKeys(raw, MaxRecords + 1), BuildError);
}

// An image as one made elsewhere might be: consecutive records under the twin keys, which
// share one acknowledgement. Tests of the programmer build theirs this way.
TEST(ImageBuilder, GivenRecordKeysAreWrittenAsTheyAre) {
    // 300 bytes split into records of 256 and 44, exactly one for each of the two keys given.
    const std::vector<TChunk> chunks = SplitRecords(MemoryFromBinary(Pattern(300, 4), 0x0400));
    const auto [a, b] = wire::RecordAckTwinKeys;
    const std::vector<uint16_t> keys{a, b};
    const Bytes image = AssembleImage(Settings(), chunks, keys);
    std::vector<TLDane> records;
    // The shared acknowledgement is no obstacle to the loader, which takes the image and gives
    // back all the data.
    EXPECT_EQ(LoadBack(image, nullptr, &records), MemoryFromBinary(Pattern(300, 4), 0x0400));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].Key, a);
    EXPECT_EQ(records[1].Key, b);
    EXPECT_EQ(AckOf(a), AckOf(b));
    // Given record keys must not disturb the header: its bytes are the same as in an image whose
    // record keys are drawn.
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + ImagePreambleSize,
                           AssembleImage(Settings(), chunks).begin()))
        << "the header key is drawn from the seed as always";
    // There must be a key for each chunk. One key for two chunks is refused, not filled up from
    // the seed.
    EXPECT_THROW(AssembleImage(Settings(), chunks, std::vector<uint16_t>{a}), BuildError);
}

// ---- refused input (library) ----------------------------------------------------------

TEST(ImageBuilder, BadHexIsRefusedNamingTheProblem) {
    const std::string good = HexLine(0x00, 0x0010, {1, 2, 3});
    // The extended address lines show how a base takes data out of range: linear base 0001 with
    // offset 0010 gives 10010, and segment F000 with offset FFF0 gives FFFF0. At FFFE the first
    // two of three bytes still fit and the third does not.
    const std::pair<std::string, const char *> cases[] = {
        {HexLine(0x00, 0x0010, {1, 2, 3}, 1) + HexEndLine, "line 1: wrong checksum"},
        {good + HexLine(0x06, 0, {}) + HexEndLine, "line 2: unknown record type 06"},
        {"0300100001020301\n" + HexEndLine, "line 1: malformed line"},
        {":0300100001020\n" + HexEndLine, "line 1: malformed line: odd"},
        {":03001000010G03E7\n" + HexEndLine, "line 1: malformed line"},
        {":0400100001020303\n" + HexEndLine, "line 1: malformed line: the byte count"},
        {":00\n" + HexEndLine, "line 1: malformed line"},
        {HexLine(0x04, 0, {0x00, 0x01}) + good + HexEndLine, "line 2: data at address 10010"},
        {HexLine(0x00, 0xFFFE, {1, 2, 3}) + HexEndLine, "beyond address FFFF"},
        {HexLine(0x02, 0, {0xF0, 0x00}) + HexLine(0x00, 0xFFF0, {1}) + HexEndLine, "beyond"},
        {good + good + HexEndLine, "line 2: address 0010 is given twice"},
        {good, "no end record"},
        {good + HexEndLine + good, "line 3: a record follows the end record"},
        {HexLine(0x04, 0, {0x00}) + HexEndLine, "line 1: malformed line: an extended"},
    };
    for (const auto &[text, message] : cases) {
        try {
            // Reaching the line after this call means that the text was accepted, which counts as
            // a failure for each case.
            ParseIntelHex(text);
            ADD_FAILURE() << "accepted: " << text;
        } catch (const BuildError &e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos)
                << "got \"" << e.what() << "\", want \"" << message << "\"";
        }
    }
    EXPECT_EQ(ParseIntelHex("\r\n" + good + "\r\n\r\n" + HexEndLine).size(), 3u)
        << "blank lines and CR LF are fine";
}

// The header's texts are code page 1250, one byte per character: the loader reads back
// the bytes the code page gives the UTF-8 letters.
TEST(ImageBuilder, TextsAreStoredInCodePage1250) {
    // The chunks are the same for all the texts, so the cases differ in the header alone.
    const auto chunks = SplitRecords(MemoryFromBinary({1, 2, 3}, 0x100));
    const struct {
        const char *Version, *Kind;
        const char *Stored;
    } cases[] = {
        {"215 łµ", "00", "215 \xB3\xB5"},
        {"żółwżółwżó", "00", "\xBF\xF3\xB3w\xBF\xF3\xB3w\xBF\xF3"}, // 10 characters fit
        {"1.0 €", "00", "1.0 \x80"},
    };
    // The limit of 10 counts characters of the code page, not UTF-8 bytes: "żółwżółwżó" takes 18
    // bytes on input and 10 in the image.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Version);
        TImageSettings settings = Settings();
        settings.Version = c.Version;
        settings.Kind = c.Kind;
        const Bytes image = AssembleImage(settings, chunks);
        FirmwareInfo info;
        LoadBack(image, &info);
        // info.Version holds the code page's bytes as stored, so it is compared with B3 for "ł"
        // and not with the letter's two UTF-8 bytes.
        EXPECT_EQ(info.Version, c.Stored);
        // HeaderText on its own must give the same bytes as the way through a built image and the
        // loader.
        EXPECT_EQ(HeaderText("version", c.Version, VersionCapacity), c.Stored);
    }
}

TEST(ImageBuilder, BadSpecAndBinaryAreRefused) {
    const auto chunks = SplitRecords(MemoryFromBinary({1}, 0));
    // The values stand in the order version, stamp, kind, seed. The lengths are just over or well
    // over the limits: 11 characters for a version of 10, 16 digits for a stamp of 15, and 3
    // characters for a kind of 2.
    const std::pair<TImageSettings, const char *> cases[] = {
        {{"215 PL 1234", "1", "00", 0}, "version"},
        {{"215 PL", "12a", "00", 0}, "stamp"},
        {{"215 PL", "", "00", 0}, "stamp"},
        {{"215 PL", "1234567890123456", "00", 0}, "stamp"},
        {{"215 PL", "1", "000", 0}, "kind"},
        {{"215 ñ", "1", "00", 0}, "the character \"ñ\" has no place in code page 1250"},
        {{"2.15 中", "1", "00", 0}, "the character \"中\""},
        {{"215 PL", "1", "ø", 0}, "kind \"ø\": the character \"ø\""},
        {{"215 \xB3", "1", "00", 0}, "byte B3 is not UTF-8"},
        {{"żółwżółwżół", "1", "00", 0}, "longer than 10 characters"},
    };
    for (const auto &[settings, word] : cases)
        try {
            AssembleImage(settings, chunks);
            ADD_FAILURE() << "accepted a bad " << word;
        } catch (const BuildError &e) {
            EXPECT_NE(std::string(e.what()).find(word), std::string::npos) << e.what();
        }
    // An image without a single chunk is refused by the builder, although the loader would accept
    // a header alone.
    EXPECT_THROW(AssembleImage(Settings(), {}), BuildError);
    // From FF00 there is room for 256 bytes, the last at FFFF. The 257th would need address 10000,
    // so the two sizes lie on either side of the limit.
    EXPECT_THROW(MemoryFromBinary(Bytes(257), 0xFF00), BuildError);
    EXPECT_NO_THROW(MemoryFromBinary(Bytes(256), 0xFF00));
    EXPECT_THROW(MemoryFromBinary({1}, 0x10000), BuildError);
}

// ---- command line ------------------------------------------------------------------

class BuilderCli : public ::testing::Test {
protected:
    std::string Write(const std::string &Name, const std::string &Content) {
        return Temp.Write(Name, Content);
    }
    static std::string Read(const std::string &Path) { return testsupport::ReadFile(Path); }

    // Runs the tool; Out and Err get what it printed. Returns its exit code.
    int Run(const std::vector<std::string> &Args, const char *Epoch = nullptr) {
        // The leading dots keep the two capture files out of what Files returns, so running the
        // tool does not by itself change that list.
        const std::string out = Dir + "/.stdout", err = Dir + "/.stderr";
        const pid_t pid = ::fork();
        if (pid == 0) {
            // The redirection happens in the child, so the test's own output stays where it was.
            // The child leaves through _exit on failure, so buffers copied from the parent are not
            // written a second time.
            if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(err.c_str(), "w", stderr))
                ::_exit(126);
            // The variable is removed when no value is given. Otherwise one set in the environment
            // of the test run would reach the tool and change its result.
            if (Epoch)
                ::setenv("SOURCE_DATE_EPOCH", Epoch, 1);
            else
                ::unsetenv("SOURCE_DATE_EPOCH");
            // execv wants pointers to non-const characters, hence the casts. The strings belong to
            // Args and to the literal, and both outlive the call.
            std::vector<char *> argv{const_cast<char *>(TAV_IMAGEBUILDER)};
            for (const std::string &a : Args)
                argv.push_back(const_cast<char *>(a.c_str()));
            // execv finds the end of the arguments by this null pointer.
            argv.push_back(nullptr);
            ::execv(TAV_IMAGEBUILDER, argv.data());
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        // The files are read after waitpid, when the tool has ended and its output is complete.
        Out = Read(out);
        Err = Read(err);
        // A tool ended by a signal has no exit code and is reported as -1, a value that no normal
        // exit can give.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Everything in the folder but the captured output.
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(Dir))
            if (e.path().filename().string()[0] != '.')
                names.push_back(e.path().filename().string());
        // The order in which a directory is listed is not defined, so the names are sorted to make
        // two lists comparable.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Declared before Dir, which is initialised from its path.
    testsupport::TTempDir Temp{"tav-builder-test"};
    const std::string Dir = Temp.Path().string();
    std::string Out, Err;
};

TEST_F(BuilderCli, BuildsTheSameImageTwiceAndInfoDescribesIt) {
    const Bytes data = Pattern(600, 3);
    const std::string bin = Write("app.bin", std::string(data.begin(), data.end()));
    const std::vector<std::string> args{"build",      "--bin",     bin,      "--address",
                                        "0x2000",     "--version", "215 PL", "--stamp",
                                        "1735689600", "--seed",    "42"};
    // The shared options are copied and the output is added to the copy, so the second run starts
    // from the same list.
    ASSERT_EQ(Run([&] {
                  auto a = args;
                  a.insert(a.end(), {"-o", Dir + "/a.img"});
                  return a;
              }()),
              0)
        << Err;
    // An option given again with the same value is taken, -o and --output being one.
    ASSERT_EQ(
        Run([&] {
            auto a = args;
            a.insert(a.end(), {"--output", Dir + "/b.img", "--seed", "42", "-o", Dir + "/b.img"});
            return a;
        }()),
        0)
        << Err;
    const std::string image = Read(Dir + "/a.img");
    EXPECT_EQ(image, Read(Dir + "/b.img"));
    EXPECT_EQ(LoadBack(Bytes(image.begin(), image.end())), MemoryFromBinary(data, 0x2000));

    ASSERT_EQ(Run({"info", Dir + "/a.img"}), 0) << Out << Err;
    // The 600 bytes from 2000 on make records of 256, 256 and 88, so the third stands at 2200 and
    // the listing must show 88. The stamp has to appear both as the number and as the date it
    // means.
    for (const std::string &want :
         {std::string("\"215 PL\""), std::string("1735689600 (2025-01-01 00:00:00 UTC)"),
          std::string("\"00\""), std::string("records: 3, 600 data bytes"), std::string("2000"),
          std::string("2200"), std::string("   88  "), std::string("\nvalid\n")})
        EXPECT_NE(Out.find(want), std::string::npos) << "missing " << want << " in\n" << Out;
    TFirmWare loader({nullptr, nullptr});
    ASSERT_TRUE(loader.LoadBytes(Bytes(image.begin(), image.end()), SourceFile, "a.img"));
    char key[8];
    // The key is read back through the loader and looked up in the listing as four hex digits. The
    // second record is taken, so a listing that repeats the first key would hardly pass.
    std::snprintf(key, sizeof key, "%04X", loader.RecordList.at(1).Key);
    EXPECT_NE(Out.find(key), std::string::npos) << "record keys are listed in hex";
}

// UTF-8 on the command line, code page 1250 in the image, UTF-8 again from info.
TEST_F(BuilderCli, PolishVersionGoesInAsCodePage1250AndComesOutAsUtf8) {
    const std::string bin = Write("app.bin", "\x01\x02");
    ASSERT_EQ(Run({"build", "--bin", bin, "--address", "0", "--version", "2.1 łµ", "--stamp", "1",
                   "-o", Dir + "/pl.img"}),
              0)
        << Err;
    const std::string image = Read(Dir + "/pl.img");
    FirmwareInfo info;
    LoadBack(Bytes(image.begin(), image.end()), &info);
    // The image must hold one byte per letter. Checking it before running info keeps apart a wrong
    // conversion on the way in and one on the way out.
    EXPECT_EQ(info.Version, "2.1 \xB3\xB5");
    ASSERT_EQ(Run({"info", Dir + "/pl.img"}), 0) << Out << Err;
    EXPECT_NE(Out.find("version: \"2.1 łµ\"\n"), std::string::npos) << Out;
}

TEST_F(BuilderCli, HexInputAndSourceDateEpoch) {
    const std::string hex = Write("app.hex", HexLine(0x00, 0x0100, {1, 2, 3}) +
                                                 HexLine(0x00, 0x0200, {4}) + HexEndLine);
    // Neither --stamp nor --seed is given. The stamp comes from the environment variable, and the
    // two runs have to agree on the seed by themselves for the images to match.
    ASSERT_EQ(Run({"build", "--hex", hex, "--version", "1.0", "-o", Dir + "/a.img"}, "1234567890"),
              0)
        << Err;
    ASSERT_EQ(Run({"build", "--hex", hex, "--version", "1.0", "-o", Dir + "/b.img"}, "1234567890"),
              0)
        << Err;
    EXPECT_EQ(Read(Dir + "/a.img"), Read(Dir + "/b.img")) << "reproducible without --stamp";
    const std::string image = Read(Dir + "/a.img");
    FirmwareInfo info;
    EXPECT_EQ(LoadBack(Bytes(image.begin(), image.end()), &info),
              (TMemory{{0x100, 1}, {0x101, 2}, {0x102, 3}, {0x200, 4}}));
    EXPECT_EQ(info.Stamp, "1234567890");
    // No --kind was given either, so "00" is what the tool puts in by itself.
    EXPECT_EQ(info.Kind, "00");
}

TEST_F(BuilderCli, BadInputFailsWithAMessageAndNoOutput) {
    const std::string bin = Write("app.bin", "\x01\x02\x03");
    const std::string empty = Write("empty.bin", "");
    const std::string badSum = Write("sum.hex", HexLine(0, 0, {1}, 1) + HexEndLine);
    const std::string badType = Write("type.hex", HexLine(7, 0, {}) + HexEndLine);
    const std::string badLine = Write("line.hex", "hello\n" + HexEndLine);
    const std::string beyond = Write("far.hex", HexLine(0, 0xFFFF, {1, 2}) + HexEndLine);
    const std::string out = Dir + "/out.img";
    const std::vector<std::string> v{"--version", "215 PL", "--stamp", "1"};
    // Adds the shared version and stamp, then the output path. Cases that bring their own version
    // or stamp pass false, because a second, different value would be refused for being given
    // twice and hide the error that the case is about.
    auto with = [&](std::vector<std::string> a, bool common = true) {
        if (common)
            a.insert(a.end(), v.begin(), v.end());
        a.insert(a.end(), {"-o", out});
        return a;
    };
    struct Case {
        std::vector<std::string> Args;
        const char *Message;
    };
    // The fragments name the culprit, so a refusal for another reason does not pass. Repeated
    // options are compared as text: "0" and "0x0" are the same address but count as different
    // values. At 0xFFFE two of the three bytes fit and the third falls beyond FFFF.
    const Case cases[] = {
        {with({"build", "--bin", Dir + "/missing.bin", "--address", "0"}), "missing.bin"},
        {with({"build", "--bin", Dir, "--address", "0"}), "not a regular file"},
        {with({"build", "--bin", empty, "--address", "0"}), "is empty"},
        {with({"build", "--hex", badSum}), "sum.hex: line 1: wrong checksum"},
        {with({"build", "--hex", badType}), "type.hex: line 1: unknown record type 07"},
        {with({"build", "--hex", badLine}), "line.hex: line 1: malformed line"},
        {with({"build", "--hex", beyond}), "beyond address FFFF"},
        {with({"build", "--bin", bin, "--address", "0xFFFE"}), "beyond address FFFF"},
        {with({"build", "--bin", bin, "--address", "0x10000"}), "--address"},
        {with({"build", "--bin", bin, "--address", "zz"}), "--address: \"zz\" is not a number"},
        {with({"build", "--bin", bin, "--address", "0", "--version", "215 PL 1234", "--stamp", "1"},
              false),
         "longer than 10"},
        {with({"build", "--bin", bin, "--address", "0", "--version", "1", "--stamp", "soon"},
              false),
         "stamp \"soon\" is not a number"},
        {with({"build", "--bin", bin, "--address", "0", "--kind", "000"}), "kind \"000\""},
        {with({"build", "--bin", bin, "--address", "0", "--version", "2.15 ñ", "--stamp", "1"},
              false),
         "version \"2.15 ñ\": the character \"ñ\" has no place in code page 1250"},
        {with({"build", "--bin", bin, "--address", "0", "--seed", "x"}), "--seed"},
        {with({"build", "--bin", bin}), "--bin needs --address"},
        {with({"build", "--bin", bin, "--hex", badSum, "--address", "0"}), "exactly one input"},
        {with({"build", "--bin", bin, "--address", "0", "--colour", "red"}),
         "unknown option --colour"},
        {with({"build", "--bin", bin, "--address", "0", "--seed", "1", "--seed", "2"}),
         "option --seed is given twice with different values: '1' and '2'"},
        {with({"build", "--bin", bin, "--address", "0", "--address", "0x0"}),
         "option --address is given twice with different values: '0' and '0x0'"},
        {with({"build", "--bin", bin, "--address", "0", "--output", Dir + "/other.img"}),
         "option -o is given twice with different values"},
        {with({"build", "--bin", bin, "--address", "0"}, false), "missing --version"},
        {{"build", "--bin", bin, "--address", "0", "--version", "1"}, "missing -o"},
        {{"build", "--bin", bin, "--address", "0", "--version", "1", "-o"}, "-o needs a value"},
        {{"build", "--bin", bin, "--address", "0", "--version", "1", "-o", Dir + "/none/out.img"},
         "temporary file"},
        {{"frobnicate"}, "unknown command"},
        {{}, "no command"},
    };
    // The list is taken once, with the inputs already written, and is compared after each case. An
    // out.img left behind by one case would therefore show up at once.
    const std::vector<std::string> before = Files();
    for (const Case &c : cases) {
        const int code = Run(c.Args);
        std::string joined;
        for (const std::string &a : c.Args)
            joined += a + " ";
        EXPECT_NE(code, 0) << joined;
        EXPECT_NE(Err.find(c.Message), std::string::npos)
            << joined << "\nwant \"" << c.Message << "\" in:\n"
            << Err;
        EXPECT_EQ(Files(), before) << "no output and no temporary file after: " << joined;
    }
}

TEST_F(BuilderCli, HelpAndInfoOnDamagedImages) {
    EXPECT_EQ(Run({"--help"}), 0);
    EXPECT_NE(Out.find("tav100-imagebuilder build"), std::string::npos);

    // 300 bytes give two records, numbered 0 and 1, of 256 and 44 bytes.
    ASSERT_EQ(Run({"build", "--bin", Write("a.bin", std::string(300, 'x')), "--address", "0",
                   "--version", "215 PL", "--stamp", "1", "-o", Dir + "/good.img"}),
              0)
        << Err;
    std::string image = Read(Dir + "/good.img");

    std::string header = image;
    // Byte 20 lies among the 58 enciphered header bytes, which start at 2, so flipping one bit
    // there spoils the header and leaves the records untouched.
    header[20] = static_cast<char>(header[20] ^ 0x01);
    EXPECT_EQ(Run({"info", Write("header.img", header)}), 1);
    EXPECT_NE(Out.find("invalid: the header checksum does not match"), std::string::npos) << Out;

    // Cutting the last byte removes the checksum of the second record, which the message calls
    // record 1. The header is undamaged, so its texts can still be printed.
    EXPECT_EQ(Run({"info", Write("cut.img", image.substr(0, image.size() - 1))}), 1);
    EXPECT_NE(Out.find("invalid: record 1"), std::string::npos) << Out;
    EXPECT_NE(Out.find("\"215 PL\""), std::string::npos) << "the header is still shown";

    EXPECT_EQ(Run({"info", Dir + "/missing.img"}), 1);
    EXPECT_NE(Err.find("missing.img"), std::string::npos) << Err;
    // The loader's LoadImage would answer a folder with the built-in image. The info command has
    // to fail instead, as it was asked about this very path.
    EXPECT_EQ(Run({"info", Dir}), 1) << "a folder is not an image, not the built-in image";
}

// ---- the built-in image ------------------------------------------------------------

TEST(BuiltInImage, LoadsAsVersion215PlWithAbout16KiB) {
    std::ifstream in(TAV_BUILTIN_IMAGE_FILE, std::ios::binary);
    ASSERT_TRUE(in) << TAV_BUILTIN_IMAGE_FILE;
    // The extra parentheses around the first argument keep the line from being read as the
    // declaration of a function.
    const Bytes image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> messages;
    // The hook hands out a copy of image on each call and refers to the local variable, so image
    // has to live as long as the loader may call it.
    TFirmWare firmware({[&image] { return std::optional<Bytes>(image); },
                        [&messages](const std::string &m) { messages.push_back(m); }});
    ASSERT_TRUE(firmware.LoadImage("")) << firmware.Problem();
    EXPECT_TRUE(messages.empty());
    const FirmwareInfo info = firmware.GetInfo();
    EXPECT_EQ(info.Version, "215 PL");
    EXPECT_EQ(info.Kind, "00");
    EXPECT_EQ(info.Source, SourceBuiltIn);
    EXPECT_EQ(info.Stamp, "1735689600");
    // Counts the data bytes alone: the bytes before the data and the checksum are taken off each
    // record's length, and keys are not part of Length.
    size_t data = 0;
    for (const TLDane &r : firmware.RecordList) {
        data += r.Length - RecordHeaderSize - 1u;
        EXPECT_FALSE(AckHasFfPair(r.Key)) << "record at " << r.Address;
    }
    // A range and not an exact size, so the content may change a little without breaking the test:
    // 15360 to 17408 bytes are accepted.
    EXPECT_GE(data, 15u * 1024);
    EXPECT_LE(data, 17u * 1024);
}

} // namespace
