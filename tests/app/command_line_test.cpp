// The toolkit's own command-line options change nothing: the program's start gives the
// application object the program's name alone (platform::TToolkitArgs, as main() does)
// and hands the whole raw command line to the program, which reads only "P=". This test
// makes its application object itself, so it has a main() of its own.
#include "URoot.h"
#include "app.h"
#include "gui_support.h"
#include "program.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QStyle>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

// Under ThreadSanitizer: Qt's own memory calls are left out of race detection, as in the
// other GUI tests (tests/support/qt_main.cpp).
extern "C" const char *__tsan_default_options() {
    return "ignore_noninstrumented_modules=1";
}

namespace {

TEST(CommandLine, ToolkitOptionsChangeNothingAndPIsRead) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string folder = QFile::encodeName(dir.path()).toStdString();
    const std::string image = folder + "/obraz.bin";
    ASSERT_TRUE(guitest::WriteImage(image, {.Version = "456 xy"}));
    const std::string styleSheet = folder + "/red.qss";
    std::ofstream(styleSheet) << "QWidget { background: red; }\n";

    // Every option the toolkit would act on, around the program's own "P=".
    const std::vector<std::string> raw{
        "tav100",        "-reverse",      "-style",     "windows",          "-stylesheet",
        styleSheet,      "-platform",     "minimal",    "-qwindowgeometry", "100x100+7+7",
        "-qwindowtitle", "Nie ten tytuł", "P=" + image, "-widgetcount",     "--reverse"};
    std::vector<std::string> argvStore = raw;
    std::vector<char *> argv;
    for (std::string &a : argvStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    platform::TToolkitArgs toolkitArgs(static_cast<int>(raw.size()), argv.data());
    QApplication app(toolkitArgs.Count(), toolkitArgs.Values());
    EXPECT_EQ(QCoreApplication::arguments(), QStringList({"tav100"}));
    EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::LeftToRight);
    EXPECT_EQ(QGuiApplication::platformName(), "offscreen");
    EXPECT_TRUE(app.styleSheet().isEmpty());
    EXPECT_NE(QApplication::style()->name().toLower(), "windows");

    ASSERT_TRUE(ProgramStart(raw));
    EXPECT_EQ(Form1->FileParam, image);
    EXPECT_EQ(Form1->windowTitle(), QString::fromUtf8("Program urządzenia TAV-100  4.56 xy"));
    EXPECT_TRUE(guitest::WaitForReset());
    guitest::ServeEvents(20); // the layout settles
    EXPECT_EQ(Form1->layoutDirection(), Qt::LeftToRight);
    EXPECT_EQ(Form1->size(), QSize(426, 457));
    EXPECT_EQ(Form1->ButDalej->geometry(), QRect(2, 4, 75, 25));
    EXPECT_EQ(Form1->ButInfo->geometry(), QRect(349, 4, 75, 25));
    EXPECT_EQ(Form1->ComboBox1->geometry(), QRect(354, 6, 70, 21));
    ProgramEnd();
}

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
