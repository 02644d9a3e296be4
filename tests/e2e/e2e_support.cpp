// The end-to-end fixture: emulator and program start, the operator's steps, and the
// checks of the device's memory and of the window after a run.
#include "e2e_support.h"

#include "ULogForm.h"
#include "controls.h"
#include "programmer_probe.h"
#include "run_driver.h"
#include "ticks.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace e2e {

using namespace std::chrono_literals;

tavemu::TEmulatorOptions QuickDevice() {
    tavemu::TEmulatorOptions o;
    o.Rate = 0;
    o.Device.EraseTime = 20ms;
    return o;
}

tavemu::TMemory ExpectedMemory() {
    return tavemu::ProgrammedMemory(Form1->Programmer->RecordList);
}

QString Shown(const std::string &Utf8) {
    QString text = QString::fromStdString(Utf8);
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

void TProgramRun::Start(const tavemu::TEmulatorOptions &Options,
                        const std::vector<std::string> &Args) {
    ASSERT_NO_FATAL_FAILURE(StartEmulator(Options));
    Boxes = std::make_unique<guitest::TBoxAnswerer>(QMessageBox::Ok);
    ASSERT_TRUE(guitest::StartProgram(Args));
    ASSERT_TRUE(guitest::WaitForReset());
    // The log window open, as a technician watching the traffic has it: every frame
    // goes through the hand-over, and a failing check can show the traffic.
    Form1->Button1->click();
}

tavemu::TEmulatorReport TProgramRun::DeviceReport(
    const std::function<bool(const tavemu::TEmulatorReport &)> &Reached) const {
    guitest::WaitUntil([&] { return Reached(Emu->Report()); }, StepTimeoutMs);
    return Emu->Report();
}

std::string TProgramRun::LogTail(int Lines) const {
    if (Form2 == nullptr)
        return {};
    const QStringList all = Form2->Memo1->toPlainText().split(QLatin1Char('\n'));
    return all.mid(std::max<qsizetype>(0, all.size() - Lines))
        .join(QLatin1Char('\n'))
        .toStdString();
}

void TProgramRun::StartEmulator(const tavemu::TEmulatorOptions &Options) {
    Emu = std::make_unique<tavemu::TEmulator>(Options);
    std::string error;
    ASSERT_TRUE(Emu->Start(error)) << error;
}

std::string TProgramRun::ImageFile(const guitest::TTestImage &Image) {
    if (TempDir.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "tav-e2e-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "no temporary folder";
            return {};
        }
        TempDir = pattern;
    }
    const std::string path = TempDir + "/image.bin";
    EXPECT_TRUE(guitest::WriteImage(path, Image));
    return "P=" + path;
}

void EndProgramAndPortThreads() {
    guitest::EndProgram();
    // A port's event thread that was handing events over when the port closed ends
    // once the hand-over is served; none may outlive the test.
    EXPECT_TRUE(guitest::WaitUntil([] { return RunningEventThreads() == 0; }, 5000));
}

void TProgramRun::TearDown() {
    EndProgramAndPortThreads();
    Boxes.reset();
    platform::ResetTickCount();
    Emu.reset();
    if (!TempDir.empty())
        std::filesystem::remove_all(TempDir);
    TempDir.clear();
}

void TProgramRun::PressNext() {
    Form1->ButDalej->click(); // does nothing while the button is disabled, as for the operator
}

void TProgramRun::PressStop() {
    Form1->ButStop->click();
}

void TProgramRun::TypePort(const std::string &Path) {
    // Typed as the run driver types it: the trial opening of every prefix could touch
    // another test's pseudo-terminal.
    ASSERT_TRUE(rundriver::TypePort(Path))
        << "the chooser shows " << Form1->ComboBox1->currentText().toStdString();
}

void TProgramRun::ChoosePortAndIdentify() {
    ASSERT_EQ(Form1->Programmer->GetState(), stDipSwitch);
    PressNext();
    ASSERT_EQ(Form1->Programmer->GetState(), stSelectPort);
    ASSERT_TRUE(Form1->ComboBox1->isEnabled());
    // Pseudo-terminals are never listed: the operator types the path.
    TypePort(Emu->PortPath());
    PressNext();
    ASSERT_EQ(Form1->Programmer->GetState(), stIdentify)
        << Form1->ComboBox1->currentText().toStdString();
}

bool TProgramRun::WaitState(TState State, int TimeoutMs) {
    return guitest::WaitUntil([State] { return Form1->Programmer->GetState() == State; },
                              TimeoutMs);
}

TState TProgramRun::WaitForEnd(int TimeoutMs) {
    // A success ends when it is shown: the device's answer to the final command moves the
    // run to stDone, and the worker then logs the summary and shows the success.
    const QString programmed = QString::fromUtf8("TAV 100 zostało prawidłowo zaprogramowane!");
    guitest::WaitUntil(
        [&] {
            const TState s = Form1->Programmer->GetState();
            return (s == stDone && Form1->PanelKoniecProg->Caption() == programmed) ||
                   s == stHalted;
        },
        TimeoutMs);
    return Form1->Programmer->GetState();
}

void TProgramRun::ExpectDeviceProgrammed() {
    const tavemu::TMemory expected = ExpectedMemory();
    const tavemu::TMemory memory = Emu->Memory();
    const long at = FirstDifference(memory, expected);
    EXPECT_EQ(at, -1) << "memory differs at " << at << "\n"
                      << Emu->ReportText() << "\nlog:\n"
                      << LogTail(80);
}

void TProgramRun::ExpectSuccessView() {
    EXPECT_EQ(Form1->Programmer->GetState(), stDone);
    // The device's answer to the final command may move the run to stDone while the
    // worker, having sent that command, is still handing the success view over.
    const QString programmed = QString::fromUtf8("TAV 100 zostało prawidłowo zaprogramowane!");
    EXPECT_TRUE(guitest::WaitUntil([&] { return Form1->PanelKoniecProg->Caption() == programmed; },
                                   StepTimeoutMs));
    EXPECT_EQ(Form1->PanelKoniecProg->Caption(), programmed);
    EXPECT_EQ(Form1->PanelKoniecProg->Color(), clLime);
    for (TPanel *p : {Form1->PanelDipSwitch, Form1->PanelRS232, Form1->PanelFndTAV,
                      Form1->PanelClrMemory, Form1->PanelProg})
        EXPECT_EQ(p->Color(), clBtnFace) << p->Caption().toStdString();
    EXPECT_TRUE(Form1->ButDalej->isEnabled());
    EXPECT_FALSE(Form1->ButStop->isEnabled());
    // The full bar stays until the next reset; the idle handler shows it. Its scale is the
    // number of records, 1 for an image without any (a scale of 0 is a busy animation).
    const int records = static_cast<int>(Form1->Programmer->RecordList.size());
    EXPECT_EQ(Form1->Programmer->RecordIndex(), records);
    EXPECT_TRUE(guitest::WaitUntil([] { return !Form1->Bar->isHidden(); }, 2000));
    EXPECT_EQ(Form1->Bar->maximum(), std::max(records, 1));
    EXPECT_EQ(Form1->Bar->value(), std::max(records, 1));
    EXPECT_TRUE(testsupport::Probe(*Form1->Programmer).Comm().Connected())
        << "a successful run leaves the port open";
}

void TProgramRun::ExpectFailureShown(const std::string &Text) {
    EXPECT_EQ(Form1->Programmer->GetState(), stHalted);
    const std::vector<QString> texts = BoxTexts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), Shown(Text));
    ASSERT_NE(Form1->ActivePanel, nullptr);
    EXPECT_EQ(Form1->ActivePanel->Color(), clRed);
    EXPECT_FALSE(testsupport::Probe(*Form1->Programmer).Comm().Connected());
    EXPECT_TRUE(Form1->ButStop->isEnabled()) << "Stop is the way back after a failure";
}

std::vector<QString> TProgramRun::BoxTexts() const {
    std::vector<QString> texts;
    for (const guitest::TBoxSeen &box : Boxes->Seen())
        texts.push_back(box.Text);
    return texts;
}

} // namespace e2e
