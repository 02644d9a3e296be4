// The about window: one at a time, its lines for the built-in image and for a file (the
// version in the image's code page, the path as the file system has it), and closing by
// any mouse button on the list.
#include "UAbout.h"
#include "URoot.h"
#include "gui_support.h"
#include "program.h"

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

QString ShortDate(QDate Date) {
    return QLocale::system().toString(Date, QLocale::ShortFormat);
}

QStringList Lines() {
    QStringList lines;
    for (int i = 0; i < FAbout->ListBox1->count(); ++i)
        lines << FAbout->ListBox1->item(i)->text();
    return lines;
}

int AboutWindows() {
    int n = 0;
    for (QWidget *w : QApplication::topLevelWidgets())
        n += qobject_cast<TFAbout *>(w) != nullptr;
    return n;
}

class AboutWindow : public ::testing::Test {
protected:
    void TearDown() override { guitest::EndProgram(); }
    QTemporaryDir Dir;
};

TEST_F(AboutWindow, BuiltInImageOpensOnceAndAnyClickClosesIt) {
    ASSERT_TRUE(guitest::StartProgram());
    ASSERT_EQ(FAbout, nullptr);
    QTest::mouseClick(Form1->ButInfo, Qt::LeftButton);
    ASSERT_NE(FAbout, nullptr);
    EXPECT_TRUE(FAbout->isVisible());
    EXPECT_EQ(Lines(),
              QStringList({"Firmware v.215 PL  " + ShortDate(QDate(2025, 1, 1)) + " (Memory)",
                           "Loader   v.1.0d PL"}));

    // How it looks.
    EXPECT_TRUE(FAbout->windowTitle().isEmpty());
    EXPECT_EQ(FAbout->size(), QSize(563, 186));
    EXPECT_TRUE(FAbout->windowFlags().testFlag(Qt::Tool));
    EXPECT_TRUE(FAbout->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_FALSE(FAbout->isModal());
    EXPECT_EQ(FAbout->ListBox1->geometry(), FAbout->rect());
    EXPECT_TRUE(FAbout->ListBox1->font().bold());
    EXPECT_EQ(FAbout->ListBox1->font().pixelSize(), 11);
    EXPECT_EQ(FAbout->ListBox1->palette().color(QPalette::Base), QColor(0xC0, 0xC0, 0xC0));
    guitest::ServeEvents(10);
    EXPECT_EQ(FAbout->ListBox1->visualItemRect(FAbout->ListBox1->item(0)).height(), 13);
    const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
    EXPECT_NEAR(FAbout->geometry().center().x(), centre.x(), 2);
    EXPECT_NEAR(FAbout->geometry().center().y(), centre.y(), 2);

    // A second press does nothing.
    TFAbout *first = FAbout;
    Form1->ButInfoClick();
    EXPECT_EQ(FAbout, first);
    EXPECT_EQ(AboutWindows(), 1);

    // Any mouse button on the list closes and frees it.
    QTest::mouseClick(FAbout->ListBox1->viewport(), Qt::RightButton, {}, QPoint(200, 60));
    EXPECT_TRUE(guitest::WaitUntil([] { return FAbout == nullptr && AboutWindows() == 0; }));

    // Info opens a fresh one; its close button frees it too.
    Form1->ButInfoClick();
    ASSERT_NE(FAbout, nullptr);
    EXPECT_EQ(Lines().size(), 2);
    QTest::mouseClick(FAbout->ListBox1->viewport(), Qt::MiddleButton, {}, QPoint(5, 5));
    EXPECT_TRUE(guitest::WaitUntil([] { return FAbout == nullptr; }));
    Form1->ButInfoClick();
    ASSERT_NE(FAbout, nullptr);
    FAbout->close();
    EXPECT_TRUE(guitest::WaitUntil([] { return FAbout == nullptr && AboutWindows() == 0; }));
}

TEST_F(AboutWindow, FileImageShowsItsPathAndDate) {
    const std::string path = Dir.filePath("image.bin").toStdString();
    const struct {
        const char *Version;
        const char *Stamp;
        QDate Date;
    } cases[] = {
        {"1234567890", "abc", QDate(1970, 1, 1)}, // not a number: 0
        {"123 ab", "0", QDate(1970, 1, 1)},
        {"123 ab", "1700006399", QDate(2023, 11, 14)}, // 23:59:59 that day
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Stamp);
        ASSERT_TRUE(guitest::WriteImage(path, {.Version = c.Version, .Stamp = c.Stamp}));
        ASSERT_TRUE(guitest::StartProgram({"P=" + path}));
        Form1->ButInfoClick();
        ASSERT_NE(FAbout, nullptr);
        EXPECT_EQ(
            Lines(),
            QStringList({QString("Firmware v.%1  %2 (File)").arg(c.Version, ShortDate(c.Date)),
                         QString::fromStdString(path), "Loader   v.1.0d PL"}));
        guitest::EndProgram();
        EXPECT_EQ(FAbout, nullptr);
    }
}

// The version is code page 1250 ("ł" B3, "µ" B5); the path is the command line's bytes,
// shown as the file system decodes them, whatever they are.
TEST_F(AboutWindow, PolishVersionAndAPathThatIsNoText) {
    const std::string path = QFile::encodeName(Dir.path()).toStdString() + "/wersja\xE9.bin";
    ASSERT_TRUE(guitest::WriteImage(path, {.Version = "215 \xB3\xB5", .Stamp = "0"}));
    ASSERT_TRUE(guitest::StartProgram({"P=" + path}));
    Form1->ButInfoClick();
    ASSERT_NE(FAbout, nullptr);
    EXPECT_EQ(Lines(), QStringList({QString::fromUtf8("Firmware v.215 łµ  ") +
                                        ShortDate(QDate(1970, 1, 1)) + " (File)",
                                    QFile::decodeName(QByteArray::fromStdString(path)),
                                    "Loader   v.1.0d PL"}));
}

// A path of 300 characters with Polish letters shows its first 255 characters, whole.
TEST_F(AboutWindow, ALongPolishPathShowsItsFirst255Characters) {
    QString path = Dir.path();
    while (path.size() + 50 <= 280) {
        path += "/" + QString::fromUtf8("źdźbło żółte ").repeated(4).left(49);
        ASSERT_TRUE(QDir().mkpath(path)) << path.toStdString();
    }
    path += "/" + QString(300 - path.size() - 5, QChar('o')) + ".bin";
    ASSERT_EQ(path.size(), 300);
    ASSERT_TRUE(guitest::WriteImage(QFile::encodeName(path).toStdString(), {.Stamp = "0"}));
    ASSERT_TRUE(guitest::StartProgram({"P=" + QFile::encodeName(path).toStdString()}));
    Form1->ButInfoClick();
    ASSERT_NE(FAbout, nullptr);
    const QStringList lines = Lines();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[1], path.left(255));
    EXPECT_FALSE(lines[1].contains(QChar::ReplacementCharacter));
}

} // namespace
