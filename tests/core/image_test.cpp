// The firmware image loader: layout and byte order, built-in image, trimming, kind,
// every kind of damage and cut-off, long paths and non-regular files. Test images are
// laid out here byte by byte from the format, independently of the image encoders.
#include "firmware.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Key low byte first, then the 58 header bytes enciphered under it. The fields are given
// with their exact bytes (padded with blanks to the field size).
Bytes HandHeader(uint16_t Key, std::string_view Version, std::string_view Stamp,
                 std::string_view Kind, int ChecksumError = 0) {
    // Starting from blanks pads each short field. The version takes bytes 0 to 9, the stamp 10 to
    // 24, the kind 25 and 26, and the checksum byte 57. Nothing here cuts a text, so a caller must
    // keep within 10, 15 and 2 bytes or the copy runs into the next field.
    Bytes header(58, ' ');
    std::copy(Version.begin(), Version.end(), header.begin());
    std::copy(Stamp.begin(), Stamp.end(), header.begin() + 10);
    std::copy(Kind.begin(), Kind.end(), header.begin() + 25);
    // The sum covers the plain bytes 0 to 56, so it has to be taken before enciphering. The cast
    // wraps the result to one byte, which lets ChecksumError be negative as well.
    header[57] = static_cast<uint8_t>(Sum8(std::span(header).first(57)) + ChecksumError);
    EncipherInPlace(header, Key);
    // The key itself stays in the clear in front of the header: 0x1234 is stored as 34 12. With
    // the 58 header bytes this makes 60, the offset at which the first record begins.
    Bytes image{static_cast<uint8_t>(Key & 0xFF), static_cast<uint8_t>(Key >> 8)};
    image.insert(image.end(), header.begin(), header.end());
    return image;
}

// Key low byte first, then leading byte, address high, address low, count (0 for 256),
// the data and the checksum, enciphered as one stream under the key.
Bytes HandRecord(uint16_t Key, uint16_t Address, const Bytes &Data, uint8_t Leading = 0,
                 int ChecksumError = 0) {
    // The count has one byte, and 256 does not fit it, so 256 is written as 0. An empty Data would
    // give the same 0, so callers pass 1 to 256 bytes.
    Bytes plain{Leading, static_cast<uint8_t>(Address >> 8), static_cast<uint8_t>(Address & 0xFF),
                static_cast<uint8_t>(Data.size() == 256 ? 0 : Data.size())};
    plain.insert(plain.end(), Data.begin(), Data.end());
    // The sum takes in the leading byte, the address and the count as well as the data, still in
    // plain form. For Rec1 that is 00+00+00+01+5A, so the checksum is 5B.
    plain.push_back(static_cast<uint8_t>(Sum8(plain) + ChecksumError));
    EncipherInPlace(plain, Key);
    Bytes record{static_cast<uint8_t>(Key & 0xFF), static_cast<uint8_t>(Key >> 8)};
    record.insert(record.end(), plain.begin(), plain.end());
    return record;
}

// 13 is odd, so within 256 bytes no value repeats, and a byte that is lost or moved shows up in a
// comparison.
Bytes Pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(seed + i * 13);
    return b;
}

// The left side is taken by value, so Header + Rec1 leaves Header as it was, and a longer chain
// keeps growing the same temporary.
Bytes operator+(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Constants at namespace level are initialised from top to bottom, so the header and the records
// have to stand above ValidImage, which is joined from them.
const Bytes Header = HandHeader(0x1234, "215 PL", "1735689600", "00");
const Bytes Data256 = Pattern(256, 1);
// A full record takes 263 bytes in the image: 2 for the key, 4 before the data, 256 of data and 1
// for the checksum. It stands at offsets 60 to 322 of ValidImage.
const Bytes Rec256 = HandRecord(0x12AB, 0x3456, Data256);
const Bytes Rec1 = HandRecord(0x8001, 0x0000, {0x5A});
// Its 16 bytes fill FFF0 to FFFF, the very end of the 16-bit address range. Key 0 and a leading
// byte other than 0 are covered here too.
const Bytes Rec16 = HandRecord(0x0000, 0xFFF0, Pattern(16, 7), 0x7E);
// The same record as Rec1 again: stored identically wherever it stands.
const Bytes ValidImage = Header + Rec256 + Rec1 + Rec16 + Rec1;

class ImageTest : public ::testing::Test {
protected:
    // The hooks keep a pointer to the fixture and read its members when they are called. A test
    // may therefore change BuiltIn after making the loader, and the next load sees the new value.
    TFirmWare Loader() {
        ImageHooks hooks;
        hooks.ReadBuiltIn = [this] {
            // Counting the calls lets a test tell that the built-in image was never asked for,
            // even where the outcome alone would not show it.
            ++BuiltInReads;
            return BuiltIn;
        };
        hooks.ShowMessage = [this](const std::string &text) { Messages.push_back(text); };
        return TFirmWare(hooks);
    }

    std::string Write(const std::string &Name, const Bytes &Content) {
        return Temp.Write(Name, std::string(Content.begin(), Content.end()));
    }

    // Members are initialised in the order they are declared, so Temp has to stay above Dir, which
    // takes its path from it.
    testsupport::TTempDir Temp{"tav-image-test"};
    const std::string Dir = Temp.Path().string();
    // Empty until a test sets it, which stands for a program without a built-in image.
    std::optional<Bytes> BuiltIn;
    std::vector<std::string> Messages;
    int BuiltInReads = 0;
};

// Comparing with the whole list checks the number of messages too: the same text shown twice fails
// the test.
const std::vector<std::string> InvalidMessage{"Wskazany plik nie jest prawidłowym plikiem"};

TEST_F(ImageTest, ValidFileLoadsEveryRecordAsStored) {
    const std::string path = Write("image.bin", ValidImage);
    // Keys are stored low byte first.
    ASSERT_EQ(ValidImage[0], 0x34);
    ASSERT_EQ(ValidImage[1], 0x12);
    // Offset 60 is 2 key bytes plus 58 header bytes. The first record's key 0x12AB begins there,
    // as AB 12.
    ASSERT_EQ(ValidImage[60], 0xAB);
    ASSERT_EQ(ValidImage[61], 0x12);

    TFirmWare firmware = Loader();
    ASSERT_TRUE(firmware.LoadImage(path)) << firmware.Problem();
    EXPECT_TRUE(Messages.empty());
    EXPECT_EQ(BuiltInReads, 0);
    const FirmwareInfo info = firmware.GetInfo();
    EXPECT_EQ(info.Version, "215 PL");
    EXPECT_EQ(info.Stamp, "1735689600");
    EXPECT_EQ(info.Kind, "00");
    EXPECT_EQ(info.Source, SourceFile);
    EXPECT_EQ(info.FileName, path);

    ASSERT_EQ(firmware.RecordList.size(), 4u);
    const TLDane &r256 = firmware.RecordList[0];
    EXPECT_EQ(r256.Address, 0x3456) << "address high byte first";
    EXPECT_EQ(r256.Key, 0x12AB);
    // Length counts the stored record without its key: 4 bytes before the data, 256 of data and 1
    // checksum make 261.
    EXPECT_EQ(r256.Length, 261) << "count byte 0 carries 256 bytes";
    // The record starts at 60 and its two key bytes are skipped, hence 62.
    EXPECT_EQ(r256.Data, Bytes(ValidImage.begin() + 62, ValidImage.begin() + 62 + 261))
        << "Data holds the stored, enciphered bytes";
    const Bytes plain = Unscramble(r256.Data, r256.Key);
    // Once deciphered, the record opens with the leading byte 00, the address 34 56 and the count
    // 00, which stands for 256.
    EXPECT_EQ(Bytes(plain.begin(), plain.begin() + 4), (Bytes{0x00, 0x34, 0x56, 0x00}));
    EXPECT_EQ(Bytes(plain.begin() + 4, plain.end() - 1), Data256);
    // The checksum is the last of 261 bytes and covers the 260 before it.
    EXPECT_EQ(plain.back(), Sum8(std::span(plain).first(260)));

    EXPECT_EQ(firmware.RecordList[1].Length, 6) << "count byte 1";
    EXPECT_EQ(firmware.RecordList[1].Address, 0x0000);
    EXPECT_EQ(firmware.RecordList[1].Key, 0x8001);
    EXPECT_EQ(firmware.RecordList[2].Address, 0xFFF0);
    EXPECT_EQ(firmware.RecordList[2].Length, 21);
    EXPECT_EQ(Unscramble(firmware.RecordList[2].Data, firmware.RecordList[2].Key)[0], 0x7E)
        << "the leading byte travels with the record";
    // Deciphered from its own key alone: the repeat after other records reads the same.
    EXPECT_EQ(firmware.RecordList[3].Data, firmware.RecordList[1].Data);
    EXPECT_EQ(firmware.RecordList[3].Data, Bytes(Rec1.begin() + 2, Rec1.end()));
}

TEST_F(ImageTest, WithoutAFileTheBuiltInImageIsUsed) {
    BuiltIn = ValidImage;
    // An empty name and a path that leads nowhere must have the same result: the built-in image,
    // with no file name recorded.
    for (const std::string &name : {std::string(), Dir + "/no-such-file"}) {
        TFirmWare firmware = Loader();
        ASSERT_TRUE(firmware.LoadImage(name)) << "'" << name << "': " << firmware.Problem();
        EXPECT_EQ(firmware.GetInfo().Source, SourceBuiltIn);
        EXPECT_EQ(firmware.GetInfo().FileName, "");
        EXPECT_EQ(firmware.GetInfo().Version, "215 PL");
        EXPECT_EQ(firmware.RecordList.size(), 4u);
    }
    EXPECT_EQ(BuiltInReads, 2);
    EXPECT_TRUE(Messages.empty());
}

// BuiltIn is left empty here, so the hook returns no image and the loader has nothing to fall back
// on.
TEST_F(ImageTest, MissingBuiltInImageIsRefusedWithTheMessage) {
    TFirmWare firmware = Loader();
    EXPECT_FALSE(firmware.LoadImage(""));
    EXPECT_EQ(Messages, InvalidMessage);
    EXPECT_EQ(firmware.Verdict(), ImageVerdict::Invalid);
}

TEST_F(ImageTest, TextsAreTrimmedOfCodesUpTo32) {
    struct Case {
        std::string Version, Stamp, Kind;
        const char *WantVersion;
        const char *WantStamp;
        const char *WantKind;
    };
    // The first two cases put blanks and control codes around the texts. The third fills the
    // version and stamp fields to their last byte and keeps the blanks inside the version. The NUL
    // needs the explicit length 10, and the literal is split after \x01 because the digits of 215
    // would otherwise be read as part of the escape.
    const Case cases[] = {
        {"  215 PL  ", " \t1735689600\x1F  ", " 0", "215 PL", "1735689600", "0"},
        {std::string("\0\x01"
                     "215 PL\r\n",
                     10),
         "7", "0 ", "215 PL", "7", "0"},
        {"215 PL 123", "123456789012345", "00", "215 PL 123", "123456789012345", "00"},
    };
    for (const Case &c : cases) {
        BuiltIn = HandHeader(0x5555, c.Version, c.Stamp, c.Kind);
        TFirmWare firmware = Loader();
        ASSERT_TRUE(firmware.LoadImage("")) << firmware.Problem();
        EXPECT_EQ(firmware.GetInfo().Version, c.WantVersion);
        EXPECT_EQ(firmware.GetInfo().Stamp, c.WantStamp);
        EXPECT_EQ(firmware.GetInfo().Kind, c.WantKind);
    }
}

TEST_F(ImageTest, DamagedHeaderIsReportedFromFileAndBuiltIn) {
    EXPECT_STREQ(InvalidImageText, "Wskazany plik nie jest prawidłowym plikiem");
    // The header checksum is off by one while the record behind it is whole, so the refusal can
    // come from the header alone.
    const Bytes damaged = HandHeader(0x1234, "215 PL", "1735689600", "00", 1) + Rec1;
    // A header key read high byte first would decipher garbage: also a damaged header.
    Bytes swappedKey = ValidImage;
    // The file now starts with 12 34, so the key reads as 0x3412 and the header deciphers to other
    // bytes than were enciphered.
    std::swap(swappedKey[0], swappedKey[1]);
    for (const Bytes &image : {damaged, swappedKey}) {
        for (bool fromFile : {true, false}) {
            Messages.clear();
            // The same damaged bytes serve as the built-in image in both rounds, so the message
            // would not tell a wrong fallback apart. The check of Source below does.
            BuiltIn = image;
            TFirmWare firmware = Loader();
            EXPECT_FALSE(firmware.LoadImage(fromFile ? Write("damaged.bin", image) : ""));
            EXPECT_EQ(Messages, InvalidMessage) << (fromFile ? "file" : "built-in");
            EXPECT_TRUE(firmware.RecordList.empty());
            EXPECT_EQ(firmware.GetInfo().Source, fromFile ? SourceFile : SourceBuiltIn);
        }
    }
}

TEST_F(ImageTest, KindMustReadAsZero) {
    // HandHeader pads with blanks, so "" and "  " give the same header, and "0" is stored as a
    // zero and a blank.
    const std::pair<const char *, bool> cases[] = {
        {"00", true}, {"0", true},   {"  ", false}, {"", false},
        {"x", false}, {"01", false}, {"0x", false},
    };
    for (const auto &[kind, accepted] : cases) {
        Messages.clear();
        // The record is whole in each case, so an empty RecordList after a refusal is due to the
        // kind and not to damage.
        BuiltIn = HandHeader(0x0102, "215 PL", "1", kind) + Rec1;
        TFirmWare firmware = Loader();
        EXPECT_EQ(firmware.LoadImage(""), accepted) << "kind '" << kind << "'";
        EXPECT_TRUE(Messages.empty()) << "a wrong kind is refused silently";
        EXPECT_EQ(firmware.GetInfo().Version, "215 PL") << "the header values stay";
        EXPECT_EQ(firmware.RecordList.size(), accepted ? 1u : 0u);
        EXPECT_EQ(firmware.Verdict(), accepted ? ImageVerdict::Accepted : ImageVerdict::WrongKind);
    }
}

TEST_F(ImageTest, HeaderWithoutRecordsLoadsEmpty) {
    BuiltIn = Header;
    TFirmWare firmware = Loader();
    // This leftover record shows that a load with no records still clears the list, rather than
    // leaving it untouched.
    firmware.RecordList.push_back({});
    EXPECT_TRUE(firmware.LoadImage(""));
    EXPECT_TRUE(firmware.RecordList.empty());
    EXPECT_TRUE(Messages.empty());
}

TEST_F(ImageTest, EveryCutThatIsNotARecordBoundaryIsRefused) {
    // Accepted only where the data ends right after the header or a whole record:
    // shorter than 60 bytes, a lone key byte, a cut header, cut data, a missing
    // checksum are all refused with the message and leave no records.
    const std::vector<size_t> boundaries{60, 60 + Rec256.size(), 60 + Rec256.size() + Rec1.size(),
                                         60 + Rec256.size() + Rec1.size() + Rec16.size(),
                                         ValidImage.size()};
    // The image is 362 bytes long, and the lengths 60, 323, 331, 354 and 362 are the boundaries.
    // The loop runs up to and including the full size, so the whole image is tried as well.
    for (size_t n = 0; n <= ValidImage.size(); ++n) {
        Messages.clear();
        BuiltIn = Bytes(ValidImage.begin(), ValidImage.begin() + static_cast<long>(n));
        TFirmWare firmware = Loader();
        const auto at = std::find(boundaries.begin(), boundaries.end(), n);
        const bool boundary = at != boundaries.end();
        ASSERT_EQ(firmware.LoadImage(""), boundary) << n << " bytes";
        if (boundary) {
            // The position in the list equals the number of whole records before the cut: 60 bytes
            // is entry 0 with no records, 323 is entry 1 with one.
            EXPECT_EQ(firmware.RecordList.size(), static_cast<size_t>(at - boundaries.begin()));
            EXPECT_TRUE(Messages.empty());
        } else {
            EXPECT_TRUE(firmware.RecordList.empty()) << n << " bytes";
            ASSERT_EQ(Messages, InvalidMessage) << n << " bytes";
        }
    }
}

TEST_F(ImageTest, RecordWithAWrongChecksumRefusesTheImage) {
    // The errors are added modulo 256, so -1 gives the next lower checksum and 0x80 flips its top
    // bit.
    for (int error : {1, -1, 0x80}) {
        Messages.clear();
        // The bad record is the second of three, and the reason names it "record 1" because
        // counting starts at 0. The good record before it must not survive in the list either.
        BuiltIn = Header + Rec1 + HandRecord(0x4444, 0x0100, Pattern(40, 2), 0, error) + Rec16;
        TFirmWare firmware = Loader();
        EXPECT_FALSE(firmware.LoadImage(""));
        EXPECT_EQ(Messages, InvalidMessage);
        EXPECT_TRUE(firmware.RecordList.empty());
        EXPECT_NE(firmware.Problem().find("record 1"), std::string::npos) << firmware.Problem();
    }
}

TEST_F(ImageTest, RefusalEmptiesTheRecordsOfAnEarlierLoad) {
    TFirmWare firmware = Loader();
    BuiltIn = ValidImage;
    ASSERT_TRUE(firmware.LoadImage(""));
    ASSERT_FALSE(firmware.RecordList.empty());
    // Dropping the last byte takes away the final record's checksum. The same loader is used
    // again, so its four records from the first load are there to be cleared.
    BuiltIn = Bytes(ValidImage.begin(), ValidImage.end() - 1);
    EXPECT_FALSE(firmware.LoadImage(""));
    EXPECT_TRUE(firmware.RecordList.empty());
}

TEST_F(ImageTest, LongPathIsKeptCutTo255Characters) {
    std::string dir = Dir;
    // One name in a path may hold no more than 255 bytes on common file systems, so the length is
    // reached with nested folders of 61 characters each, slash included.
    while (dir.size() < 300) {
        dir += "/" + std::string(60, 'd');
        ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0) << dir;
    }
    const std::string path = dir + "/image.bin";
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // on disk before the loader opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(ValidImage.data()),
               static_cast<std::streamsize>(ValidImage.size()));
    TFirmWare firmware = Loader();
    ASSERT_TRUE(firmware.LoadImage(path));
    EXPECT_EQ(firmware.GetInfo().Source, SourceFile);
    // Where the path is plain ASCII, 255 characters are also 255 bytes, and a simple substr gives
    // the expected text.
    EXPECT_EQ(firmware.GetInfo().FileName, path.substr(0, 255));
    EXPECT_EQ(firmware.GetInfo().FileName.size(), 255u);
}

TEST_F(ImageTest, NonRegularFilesFallBackToTheBuiltInImage) {
    const std::string fifo = Dir + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    BuiltIn = ValidImage;
    for (const std::string &name : {Dir, fifo, std::string("/dev/null")}) {
        // Opening a FIFO without a writer would block: guard the call, and release a
        // hanging reader by opening the writing end so the test ends either way.
        auto load = std::async(std::launch::async, [this, name] {
            TFirmWare firmware = Loader();
            const bool ok = firmware.LoadImage(name);
            return std::make_pair(ok, firmware.GetInfo());
        });
        if (load.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            ADD_FAILURE() << name << " blocked the loader";
            // Opened this way the writing end never waits: with no reader on the FIFO the call
            // simply fails. If a reader is stuck there, opening and closing the end lets it see
            // the end of the file.
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        }
        // get waits for the thread to finish, so a blocked loader must be released before this
        // point.
        const auto [ok, info] = load.get();
        EXPECT_TRUE(ok) << name;
        EXPECT_EQ(info.Source, SourceBuiltIn) << name;
        EXPECT_EQ(info.FileName, "") << name;
    }
    EXPECT_TRUE(Messages.empty());
}

TEST_F(ImageTest, UnreadableFileIsRefusedWithTheMessage) {
    BuiltIn = ValidImage;
    std::vector<std::string> unreadable;
    // A regular file whose reads fail for everybody, root included: the memory of this
    // process at offset 0, which is never mapped.
    if (IsRegularFile("/proc/self/mem"))
        unreadable.push_back("/proc/self/mem");
    // Root may read a file whatever its permission bits say, so the locked file is a fair case for
    // an ordinary user alone.
    if (::geteuid() != 0) {
        unreadable.push_back(Write("locked.bin", ValidImage));
        EXPECT_EQ(::chmod(unreadable.back().c_str(), 0), 0);
    }
    if (unreadable.empty())
        GTEST_SKIP() << "no unreadable file here: run as an ordinary user";
    for (const std::string &path : unreadable) {
        Messages.clear();
        TFirmWare firmware = Loader();
        EXPECT_FALSE(firmware.LoadImage(path)) << path;
        EXPECT_EQ(Messages, InvalidMessage) << path;
        EXPECT_EQ(firmware.GetInfo().Source, SourceFile);
        EXPECT_EQ(firmware.GetInfo().FileName, path);
    }
    // BuiltIn holds a valid image during this test, so a fallback would have succeeded and been
    // counted here.
    EXPECT_EQ(BuiltInReads, 0) << "an existing file never falls back to the built-in image";
}

TEST(ImageEncoders, WriteTheSameBytesAsTheFormat) {
    // The sizes sit at the edges of the count byte: 255 is stored as FF and 256 as 00.
    for (size_t n : {1u, 2u, 255u, 256u}) {
        const Bytes data = Pattern(n, static_cast<uint8_t>(n));
        EXPECT_EQ(EncodeRecord(0xC0DE, 0x1F00, data, 0x33), HandRecord(0xC0DE, 0x1F00, data, 0x33))
            << n << " bytes";
    }
    EXPECT_EQ(EncodeHeader(0x1234, "215 PL", "1735689600", "00"), Header);
    EXPECT_EQ(EncodeHeader(0x1234, "215 PL 12345", "1735689600", "000"),
              HandHeader(0x1234, "215 PL 123", "1735689600", "00"))
        << "longer texts are cut to their fields";
}

} // namespace
