// The program start: the order of creation, the command line (raw bytes), the title with
// the image's texts in their code page, the toolkit's Polish texts, and the images that
// end the program before the operator can use them.
#include "ULogForm.h"
#include "URoot.h"
#include "accepted_image.h"
#include "app.h"
#include "gui_support.h"
#include "programmer_probe.h"
#include "protocol.h"
#include "texts.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

const QString BuiltInTitle = QString::fromUtf8("Program urządzenia TAV-100  2.15 PL");
const QString ProvisionalTitle = QString::fromUtf8("Program urządzenia TAV-100 ");

class StartUp : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Dir.isValid());
        ASSERT_TRUE(guitest::WriteImage(A, {.Version = "123 ab"}));
        ASSERT_TRUE(guitest::WriteImage(B, {.Version = "987 cd"}));
    }
    void TearDown() override { guitest::EndProgram(); }

    std::string Path(const char *Name) const {
        return Dir.filePath(QString::fromUtf8(Name)).toStdString();
    }
    static std::string Arg(const std::string &Prefix, const std::string &Path) {
        return Prefix + Path;
    }

    QTemporaryDir Dir;
    const std::string A = Path("a.bin");
    const std::string B = Path("b.bin");
};

TEST_F(StartUp, WithoutArgumentsTheBuiltInImageRuns) {
    guitest::TBoxAnswerer boxes;
    ASSERT_TRUE(guitest::StartProgram());
    ASSERT_NE(Form1, nullptr);
    ASSERT_TRUE(Form1->Programmer);
    EXPECT_NE(Form2, nullptr);
    EXPECT_TRUE(testsupport::Probe(*Form1->Programmer).HasWorker());
    EXPECT_TRUE(Form1->isVisible());
    EXPECT_FALSE(Form2->isVisible());
    EXPECT_TRUE(Form1->FileParam.empty());
    EXPECT_EQ(Form1->Programmer->ImageInfo.Source, SourceBuiltIn);
    EXPECT_EQ(Form1->Programmer->ImageInfo.Version, "215 PL");
    EXPECT_EQ(Form1->Programmer->FirmwareVersionText, "2.15 PL");
    EXPECT_EQ(Form1->windowTitle(), BuiltInTitle);
    EXPECT_EQ(Form1->Programmer->RecordIndex(), -1);
    EXPECT_TRUE(Form1->PortName.empty());
    EXPECT_EQ(Form1->ActivePanel, nullptr);
    EXPECT_FALSE(Form1->Programmer->RecordList.empty());
    EXPECT_FALSE(platform::EndRequested());
    EXPECT_TRUE(guitest::WaitForReset());
    EXPECT_TRUE(boxes.Seen().empty());
}

// A path is bytes, not text: a name that is no valid UTF-8 still names the file.
TEST_F(StartUp, PathThatIsNoTextIsTakenByteForByte) {
    const std::string dir = QFile::encodeName(Dir.path()).toStdString();
    const struct {
        const char *What;
        std::string Name;
    } cases[] = {
        {"E9 alone (é in Latin-1)", "wersja\xE9.bin"},
        {"a cut-off UTF-8 letter", "obraz\xC5.bin"},
        {"bytes of code page 1250", "\xB3\xB5.bin"},
        {"valid UTF-8", "łµ.bin"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.What);
        const std::string path = dir + "/" + c.Name;
        ASSERT_TRUE(guitest::WriteImage(path, {.Version = "456 xy"}));
        guitest::TBoxAnswerer boxes;
        ASSERT_TRUE(guitest::StartProgram({"P=" + path}));
        EXPECT_EQ(Form1->FileParam, path);
        EXPECT_EQ(Form1->Programmer->ImageInfo.Source, SourceFile);
        EXPECT_EQ(Form1->Programmer->ImageInfo.FileName, path);
        EXPECT_EQ(Form1->windowTitle(), QString::fromUtf8("Program urządzenia TAV-100  4.56 xy"));
        EXPECT_TRUE(boxes.Seen().empty());
        guitest::EndProgram();
    }
}

// The image's texts are code page 1250: "ł" is B3 and "µ" B5 in the header. The title
// and the operator's version questions show them as those letters.
TEST_F(StartUp, ImageTextsInCodePage1250ShowInTheTitleAndTheQuestions) {
    const std::string path = Path("pl.bin");
    ASSERT_TRUE(guitest::WriteImage(path, {.Version = "215 \xB3\xB5"}));
    ASSERT_TRUE(guitest::StartProgram({Arg("P=", path)}));
    EXPECT_EQ(Form1->Programmer->ImageInfo.Version, "215 \xB3\xB5") << "kept as stored";
    EXPECT_EQ(Form1->Programmer->FirmwareVersionText, "2.15 łµ");
    EXPECT_EQ(Form1->windowTitle(), QString::fromUtf8("Program urządzenia TAV-100  2.15 łµ"));
    ASSERT_TRUE(guitest::WaitForReset());

    // The device answers identification with its version: 2.10 is older, 2.20 newer.
    const struct {
        TState Ask;
        uint8_t Minor;
        const char *Text;
    } cases[] = {
        {stAskNewer, 1,
         "Ładowana wersja programu (2.15 łµ) jest nowszą wersją programu dla tego "
         "urządzenia !\nCzy przeprowadzić programowanie ?"},
        {stAskOlder, 2,
         "Ładowana wersja programu (2.15 łµ) nie jest nowszą wersją programu dla "
         "tego urządzenia (2.20)!\nCzy przeprowadzić programowanie ?"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.Ask));
        guitest::TBoxAnswerer boxes(QMessageBox::No);
        testsupport::TProgrammerProbe probe(*Form1->Programmer);
        probe.SetState(stIdentify);
        const std::vector<uint8_t> reply = wire::BuildVersionReply(0, {2, c.Minor, 0});
        probe.CheckVersion(reply.data(), static_cast<int32_t>(reply.size()));
        ASSERT_EQ(Form1->Programmer->GetState(), c.Ask); // the timer's next tick asks
        ASSERT_TRUE(guitest::WaitUntil([&boxes] { return !boxes.Seen().empty(); }));
        const guitest::TBoxSeen &box = boxes.Seen()[0];
        EXPECT_EQ(box.Text, QString::fromUtf8(c.Text));
        EXPECT_EQ(box.ButtonTexts.at(QMessageBox::Yes), "&Tak");
        EXPECT_EQ(box.ButtonTexts.at(QMessageBox::No), "&Nie");
        ASSERT_TRUE(guitest::WaitForReset()); // No: back to the start
    }
}

// The program start installs Qt's own Polish texts (the package qt6-translations-l10n).
TEST_F(StartUp, ToolkitTextsArePolish) {
    ASSERT_TRUE(guitest::StartProgram());
    EXPECT_EQ(QCoreApplication::translate("QLineEdit", "&Undo"), QStringLiteral("&Cofnij"));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "&Yes"), QStringLiteral("&Tak"));
}

TEST_F(StartUp, CommandLineChoosesTheImage) {
    const std::string missing = Path("missing.bin");
    const std::string dir = Dir.path().toStdString();
    const struct {
        const char *What;
        std::vector<std::string> Args;
        std::string FileParam; // empty: the built-in image
    } cases[] = {
        {"P= and a file", {Arg("P=", A)}, A},
        {"small p", {Arg("p=", A)}, A},
        {"the later of two", {Arg("P=", A), Arg("P=", B)}, B},
        {"the last usable one", {Arg("P=", A), Arg("P=", missing)}, A},
        {"a path that does not exist", {Arg("P=", missing)}, ""},
        {"a directory", {Arg("P=", dir)}, ""},
        {"P= alone", {"P="}, ""},
        {"a leading blank", {Arg(" P=", A)}, ""},
        {"a leading dash", {Arg("-P=", A)}, ""},
        {"C= changes nothing", {Arg("C=", A)}, ""},
        {"C= before P=", {Arg("C=", A), Arg("P=", B)}, B},
        {"other arguments around it", {"x", Arg("P=", A), "--demo"}, A},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.What);
        guitest::TBoxAnswerer boxes;
        ASSERT_TRUE(guitest::StartProgram(c.Args));
        EXPECT_EQ(Form1->FileParam, c.FileParam);
        if (c.FileParam.empty()) {
            EXPECT_EQ(Form1->Programmer->ImageInfo.Source, SourceBuiltIn);
            EXPECT_EQ(Form1->windowTitle(), BuiltInTitle);
        } else {
            EXPECT_EQ(Form1->Programmer->ImageInfo.Source, SourceFile);
            EXPECT_EQ(Form1->Programmer->ImageInfo.FileName, c.FileParam);
            const QString version = c.FileParam == A ? "1.23 ab" : "9.87 cd";
            EXPECT_EQ(Form1->windowTitle(),
                      QString::fromUtf8("Program urządzenia TAV-100  ") + version);
        }
        EXPECT_TRUE(boxes.Seen().empty()); // none of these says anything
        guitest::EndProgram();
    }
}

// The loop of a refused start must return at once; a guard ends it should it not.
bool MessageLoopEndsAtOnce() {
    bool guardFired = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&guardFired] {
        guardFired = true;
        QCoreApplication::quit();
    });
    guard.start(2000);
    platform::RunMessageLoop();
    return !guardFired;
}

TEST_F(StartUp, DamagedImageIsReportedAndEndsTheProgram) {
    const std::string damaged = Path("damaged.bin");
    ASSERT_TRUE(guitest::WriteImage(damaged, {.Damaged = true}));

    guitest::TBoxAnswerer boxes;
    bool form1Then = false, form2Then = true;
    boxes.OnBox = [&](const guitest::TBoxSeen &) {
        form1Then = Form1 != nullptr;
        form2Then = Form2 != nullptr;
    };
    EXPECT_FALSE(guitest::StartProgram({Arg("P=", damaged)}));

    ASSERT_EQ(boxes.Seen().size(), 1u);
    EXPECT_EQ(boxes.Seen()[0].Text, QString::fromUtf8(InvalidImageText));
    EXPECT_EQ(boxes.Seen()[0].Caption, QString::fromUtf8(ApplicationName));
    EXPECT_EQ(boxes.Seen()[0].Buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    // The image is read while the main window is being made, before the log window,
    // which is still made afterwards. No programmer is made of a refused image.
    EXPECT_TRUE(form1Then);
    EXPECT_FALSE(form2Then);
    EXPECT_NE(Form2, nullptr);

    EXPECT_TRUE(platform::EndRequested());
    EXPECT_FALSE(Form1->Programmer); // no worker, no port list
    EXPECT_EQ(Form1->ComboBox1->count(), 0);
    EXPECT_EQ(Form1->windowTitle(), ProvisionalTitle);
    EXPECT_FALSE(Form1->isVisible());
    EXPECT_TRUE(MessageLoopEndsAtOnce());

    guitest::EndProgram();
    EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty());
    EXPECT_EQ(Form1, nullptr);
    EXPECT_EQ(Form2, nullptr);
}

// H= pins the station's image by its SHA-256: the pinned image starts as any other, any
// other image or an H= that is no hash is refused with a notice before a port is opened.
TEST_F(StartUp, PinnedImageIsTheOnlyOneTaken) {
    const std::string pinA = AcceptImage(A, {}).Info.Sha256;
    const std::string pinB = AcceptImage(B, {}).Info.Sha256;
    ASSERT_EQ(pinA.size(), 64u);
    ASSERT_NE(pinA, pinB);
    std::string upperA = pinA;
    for (char &c : upperA)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const struct {
        std::vector<std::string> Args;
        std::string Refusal; // empty: the program starts
    } cases[] = {
        {{Arg("P=", A), "H=" + pinA}, ""},
        {{"h=" + upperA, Arg("P=", A)}, ""},
        {{Arg("P=", A), "H=" + pinB},
         "To nie jest obraz przeznaczony dla tego stanowiska: jego SHA-256 to " + pinA +
             ", a oczekiwano " + pinB + "."},
        {{Arg("P=", A), "H=" + pinB, "H=" + pinA}, ""}, // the last H= counts
        {{Arg("P=", A), "H=" + pinA.substr(1)},
         "H= wymaga skrótu SHA-256 obrazu: 64 cyfr szesnastkowych: " + pinA.substr(1)},
        {{Arg("P=", A), "H="}, "H= wymaga skrótu SHA-256 obrazu: 64 cyfr szesnastkowych: "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Args.back());
        guitest::TBoxAnswerer boxes;
        const bool started = guitest::StartProgram(c.Args);
        if (c.Refusal.empty()) {
            EXPECT_TRUE(started);
            EXPECT_TRUE(boxes.Seen().empty());
            EXPECT_TRUE(Form1->Programmer);
        } else {
            EXPECT_FALSE(started);
            ASSERT_EQ(boxes.Seen().size(), 1u);
            EXPECT_EQ(boxes.Seen()[0].Text, QString::fromStdString(c.Refusal));
            EXPECT_FALSE(Form1->Programmer) << "no programmer, no port opened";
            EXPECT_TRUE(platform::EndRequested());
        }
        guitest::EndProgram();
    }
}

TEST_F(StartUp, WrongKindEndsTheProgramWithoutAMessage) {
    const struct {
        const char *Kind;
        bool Loads; // the image loader accepts it; only the start-up refuses it
    } cases[] = {{"0", true}, {"x", false}, {"1", false}, {"", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Kind);
        const std::string path = Path("kind.bin");
        ASSERT_TRUE(guitest::WriteImage(path, {.Version = "123 ab", .Kind = c.Kind}));
        guitest::TBoxAnswerer boxes;
        EXPECT_FALSE(guitest::StartProgram({Arg("P=", path)}));
        EXPECT_TRUE(boxes.Seen().empty());
        EXPECT_TRUE(platform::EndRequested());
        EXPECT_FALSE(Form1->isVisible());
        EXPECT_NE(Form2, nullptr);
        // No programmer is made of an image of another kind: nothing can reach a device.
        EXPECT_FALSE(Form1->Programmer);
        if (c.Loads) {
            // The title still shows what was loaded.
            EXPECT_EQ(Form1->windowTitle(),
                      QString::fromUtf8("Program urządzenia TAV-100  1.23 ab"));
        } else {
            EXPECT_EQ(Form1->windowTitle(), ProvisionalTitle);
        }
        EXPECT_TRUE(MessageLoopEndsAtOnce());
        // Ending at once is safe although the worker's first pass waits for a window
        // step that no message loop has served.
        guitest::EndProgram();
        EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty());
    }
}

TEST_F(StartUp, ClosingTheMainWindowEndsTheProgram) {
    ASSERT_TRUE(guitest::StartProgram());
    ASSERT_TRUE(guitest::WaitForReset());
    Form1->Button1Click(); // a second window open does not keep the program alive
    EXPECT_FALSE(platform::EndRequested());
    Form1->close();
    EXPECT_TRUE(platform::EndRequested());
    EXPECT_TRUE(MessageLoopEndsAtOnce());
}

} // namespace
