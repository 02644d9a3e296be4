// The windows' pure functions: the version text of the title and the image's texts as
// shown, the port chooser's order, the progress bar's scale, the build date of the about
// window, the picture decoder, the panel colours, the message boxes in Polish and the
// toolkit's Polish texts.
#include "UAbout.h"
#include "URoot.h"
#include "app.h"
#include "colours.h"
#include "controls.h"
#include "devicepicture.h"
#include "dialogs.h"
#include "gui_support.h"
#include "ports.h"
#include "resources.h"
#include "versioncheck.h"

#include <QCoreApplication>
#include <QDate>
#include <QGuiApplication>
#include <QLocale>
#include <QTemporaryDir>

#include "texts.h"

#include <gtest/gtest.h>

#include <algorithm>

TEST(FirmwareVersionText, TakesPositionsOneTwoThreeFiveSix) {
    const struct {
        const char *Version;
        const char *Text;
    } cases[] = {
        {"215 PL", "2.15 PL"},
        {"123 ab", "1.23 ab"},
        {"123Xab", "1.23 ab"},     // the fourth character never shows
        {"1234567890", "1.23 56"}, // nor anything after the sixth
        {"215", "2.15 "},          // missing positions are left out
        {"21", "2.1 "},
        {"", ". "},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MakeFirmwareVersionText(c.Version), c.Text) << c.Version;
}

// The image's texts are code page 1250 bytes; the version's characters are picked from
// those bytes, one byte to a character, and only then shown as UTF-8.
TEST(FirmwareVersionText, ImageTextsShowInCodePage1250) {
    const struct {
        const char *Stored;
        const char *Shown;
    } cases[] = {
        {"215 \xB3\xB5", "2.15 łµ"},
        {"\xA3\xB3\xB5 \xB9\xEA", "Ł.łµ ąę"}, // letters in every shown position
        {"215\xB3PL", "2.15 PL"},             // the hidden fourth is a letter too
        {"215 \x81\xB5", "2.15 \uFFFDµ"},     // undefined byte: shown as damaged
    };
    for (const auto &c : cases)
        EXPECT_EQ(ImageTextShown(MakeFirmwareVersionText(c.Stored)), c.Shown) << c.Shown;
    EXPECT_EQ(ImageTextShown("215 PL"), "215 PL");
}

// A bar whose maximum is 0 is a busy animation: the scale is never 0, and an image
// without records shows a full bar once programming has begun.
TEST(ProgressBar, ScaleIsNeverZeroAndNoRecordsMeansFull) {
    const struct {
        size_t Records;
        int32_t Index;
        int Maximum, Position;
    } cases[] = {
        {0, 0, 1, 1},   {0, 5, 1, 1},     {1, 0, 1, 0},     {1, 1, 1, 1},
        {64, 0, 64, 0}, {64, 17, 64, 17}, {64, 64, 64, 64},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.Records << " records, index " << c.Index);
        EXPECT_EQ(ProgressMaximum(c.Records), c.Maximum);
        EXPECT_EQ(ProgressPosition(c.Index, c.Records), c.Position);
    }
}

TEST(PortOrder, SortsCharacterByCharacterWithoutCase) {
    std::vector<std::string> names{"COM2", "COM10", "com1", "COM3", "/dev/ttyS1", "COM1"};
    std::stable_sort(names.begin(), names.end(), PortNameLess);
    const std::vector<std::string> expected{"/dev/ttyS1", "COM1", "com1", "COM10", "COM2", "COM3"};
    EXPECT_EQ(names, expected);
    EXPECT_FALSE(PortNameLess("COM2", "COM2"));
}

TEST(AboutDate, StampIsSecondsSince1970AndOnlyTheDateShows) {
    const auto shortDate = [](QDate D) {
        return QLocale::system().toString(D, QLocale::ShortFormat);
    };
    const QDate epoch(1970, 1, 1);
    const struct {
        const char *Stamp;
        QDate Date;
    } cases[] = {
        {"0", epoch},
        {"abc", epoch}, // not a number counts as 0
        {"", epoch},
        {"12x", epoch},
        {"99999999999999999999", epoch}, // beyond 64 bits is not a number either
        {"86399", epoch},                // the last second of the first day
        {"86400", epoch.addDays(1)},
        {"+86400", epoch.addDays(1)},
        {"1735689600", QDate(2025, 1, 1)},
        {"1735775999", QDate(2025, 1, 1)}, // 23:59:59 of that day
        {"-1", QDate(1969, 12, 31)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(StampDateText(c.Stamp), shortDate(c.Date)) << c.Stamp;
    EXPECT_DOUBLE_EQ(SecondsToDateTime(0), 25569.0);
    EXPECT_DOUBLE_EQ(SecondsToDateTime(43200), 25569.5);
}

TEST(DevicePicture, IsAColourJpegOf300By203) {
    const auto raw = platform::ReadResource("device.jpg");
    ASSERT_TRUE(raw.has_value());
    ASSERT_GE(raw->size(), 3u);
    EXPECT_EQ((*raw)[0], 0xFF); // JPEG start-of-image marker
    EXPECT_EQ((*raw)[1], 0xD8);
    const QImage picture = DevicePicture();
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), QSize(300, 203));
    EXPECT_FALSE(picture.allGray());
}

TEST(DevicePicture, DecoderRefusesWhatIsNoJpeg) {
    std::string why;
    const std::vector<uint8_t> junk{0x00, 0x01, 0x02, 0x03, 0x04};
    EXPECT_TRUE(DecodeJpeg(junk, &why).isNull());
    EXPECT_FALSE(why.empty());

    // A JPEG cut off before its frame header: refused with libjpeg's reason.
    const auto raw = platform::ReadResource("device.jpg");
    ASSERT_TRUE(raw.has_value());
    const std::vector<uint8_t> headOnly(raw->begin(), raw->begin() + 100);
    why.clear();
    EXPECT_TRUE(DecodeJpeg(headOnly, &why).isNull());
    EXPECT_FALSE(why.empty());
}

// The picture's scaling: each target pixel lies between its four nearest sources, so a
// two-pixel ramp keeps its ends and climbs evenly, and the channels never bleed.
TEST(DevicePicture, ScalingBlendsNeighboursPerChannel) {
    QImage ramp(2, 1, QImage::Format_RGB32);
    ramp.setPixel(0, 0, qRgb(0, 255, 10));
    ramp.setPixel(1, 0, qRgb(255, 0, 10));
    const QImage wide = ScalePicture(ramp, QSize(8, 3));
    ASSERT_EQ(wide.size(), QSize(8, 3));
    for (int y = 0; y < 3; ++y) {
        EXPECT_EQ(wide.pixel(0, y), qRgb(0, 255, 10)) << y;
        EXPECT_EQ(wide.pixel(7, y), qRgb(255, 0, 10)) << y;
        for (int x = 1; x < 8; ++x) {
            const QRgb left = wide.pixel(x - 1, y), here = wide.pixel(x, y);
            EXPECT_GE(qRed(here), qRed(left)) << x;
            EXPECT_LE(qGreen(here), qGreen(left)) << x;
            EXPECT_NEAR(qRed(here) + qGreen(here), 255, 1) << x; // the weights add up
            EXPECT_EQ(qBlue(here), 10) << x;
            EXPECT_EQ(qAlpha(here), 255) << x;
        }
    }
    // Halfway between: half of each (the sample at x = 3.5 of 8 falls on 0.5 of 2).
    const QImage middle = ScalePicture(ramp, QSize(3, 1));
    EXPECT_NEAR(qRed(middle.pixel(1, 0)), 128, 1);

    // The device picture keeps its colours: a shrunken copy's mean stays within a step.
    const QImage picture = DevicePicture();
    const QImage half = ScalePicture(picture, picture.size() / 2);
    const auto meanRed = [](const QImage &Image) {
        double sum = 0;
        for (int y = 0; y < Image.height(); ++y)
            for (int x = 0; x < Image.width(); ++x)
                sum += qRed(Image.pixel(x, y));
        return sum / (Image.width() * Image.height());
    };
    EXPECT_NEAR(meanRed(half), meanRed(picture), 2.0);
}

TEST(Resources, BuiltInImageIsCompiledIn) {
    const auto image = platform::ReadResource("RC_DANE");
    ASSERT_TRUE(image.has_value());
    EXPECT_GT(image->size(), static_cast<size_t>(ImagePreambleSize));
    EXPECT_FALSE(platform::ReadResource("NO_SUCH_RESOURCE").has_value());
}

TEST(Colours, LimeAndRedArePureAndTheFaceIsTheButtonColour) {
    EXPECT_EQ(platform::ColorValue(clLime), QColor(0, 255, 0));
    EXPECT_EQ(platform::ColorValue(clRed), QColor(255, 0, 0));
    EXPECT_EQ(platform::ColorValue(clBtnFace), QGuiApplication::palette().color(QPalette::Button));
}

TEST(MessageBoxes, QuestionAsksWithYesAndNoAndNoIsTheDefault) {
    for (const auto answer : {QMessageBox::Yes, QMessageBox::No}) {
        guitest::TBoxAnswerer boxes;
        boxes.Queue(answer);
        EXPECT_EQ(platform::AskQuestion("Czy napewno?\rNa pewno."), answer == QMessageBox::Yes);
        ASSERT_EQ(boxes.Seen().size(), 1u);
        const guitest::TBoxSeen &box = boxes.Seen()[0];
        EXPECT_EQ(box.Caption, QString::fromUtf8("Uwaga!"));
        EXPECT_EQ(box.Text, "Czy napewno?\nNa pewno."); // "\r" breaks the line
        EXPECT_EQ(box.Icon, QMessageBox::Information);
        EXPECT_EQ(box.Buttons, QMessageBox::Yes | QMessageBox::No);
        EXPECT_EQ(box.Default, QMessageBox::No);
        // Polish, with no translation of the toolkit installed in this process.
        EXPECT_EQ(box.ButtonTexts.at(QMessageBox::Yes), "&Tak");
        EXPECT_EQ(box.ButtonTexts.at(QMessageBox::No), "&Nie");
    }
}

TEST(MessageBoxes, NoticeHasOneOkAndTheApplicationsTitle) {
    QCoreApplication::setApplicationName(QString::fromUtf8(ApplicationName));
    guitest::TBoxAnswerer boxes;
    platform::ShowMessage("Wybierz numer portu COM");
    ASSERT_EQ(boxes.Seen().size(), 1u);
    EXPECT_EQ(boxes.Seen()[0].Caption, "tav100");
    EXPECT_EQ(boxes.Seen()[0].Text, "Wybierz numer portu COM");
    EXPECT_EQ(boxes.Seen()[0].Buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_EQ(boxes.Seen()[0].Answer, QMessageBox::Ok);
    EXPECT_EQ(boxes.Seen()[0].ButtonTexts.at(QMessageBox::Ok), "OK");
}

// Qt's own texts (here the edit menu of a line edit, as in the port chooser) come from
// its Polish translation. A missing translation says why, and the message boxes still
// read Polish.
TEST(ToolkitTranslation, MissingFileIsReportedThenTheInstalledOneIsUsed) {
    const QString undo = QStringLiteral("&Undo");
    ASSERT_EQ(QCoreApplication::translate("QLineEdit", "&Undo"), undo) << "nothing installed yet";

    QTemporaryDir empty;
    ASSERT_TRUE(empty.isValid());
    const std::string why = platform::InstallToolkitTranslation(empty.path().toStdString());
    EXPECT_NE(why.find("qtbase_pl"), std::string::npos) << why;
    EXPECT_NE(why.find(empty.path().toStdString()), std::string::npos) << why;
    EXPECT_EQ(QCoreApplication::translate("QLineEdit", "&Undo"), undo);
    {
        guitest::TBoxAnswerer boxes(QMessageBox::No);
        EXPECT_FALSE(platform::AskQuestion("Czy napewno?"));
        ASSERT_EQ(boxes.Seen().size(), 1u);
        EXPECT_EQ(boxes.Seen()[0].ButtonTexts.at(QMessageBox::Yes), "&Tak");
        EXPECT_EQ(boxes.Seen()[0].ButtonTexts.at(QMessageBox::No), "&Nie");
    }

    // From the toolkit's own folder (the package qt6-translations-l10n).
    EXPECT_EQ(platform::InstallToolkitTranslation(), "");
    EXPECT_EQ(QCoreApplication::translate("QLineEdit", "&Undo"), QStringLiteral("&Cofnij"));
    EXPECT_EQ(platform::InstallToolkitTranslation(), "") << "a second call changes nothing";
    guitest::TBoxAnswerer boxes(QMessageBox::Yes);
    EXPECT_TRUE(platform::AskQuestion("Czy napewno?"));
    ASSERT_EQ(boxes.Seen().size(), 1u);
    EXPECT_EQ(boxes.Seen()[0].ButtonTexts.at(QMessageBox::Yes), "&Tak");
    EXPECT_EQ(boxes.Seen()[0].ButtonTexts.at(QMessageBox::No), "&Nie");
}
