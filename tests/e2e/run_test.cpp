// Whole runs that end in success: the built-in image and image files, devices older,
// equal and newer than the image (with the operator's Yes and No), a device already in
// its loader and an image without records. The device's memory is compared with the
// image byte for byte.
#include "e2e_support.h"

#include "UDataMod.h"
#include "controls.h"

#include <QAbstractEventDispatcher>
#include <QComboBox>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QPushButton>

#include <cstdio>
#include <cstdlib>

namespace {

using namespace e2e;
using namespace std::chrono_literals;

const char *const OlderQuestion =
    "Ładowana wersja programu (2.15 PL) nie jest nowszą wersją programu dla tego "
    "urządzenia (2.20)!\rCzy przeprowadzić programowanie ?";
const char *const NewerQuestion =
    "Ładowana wersja programu (2.15 PL) jest nowszą wersją programu dla tego urządzenia "
    "!\rCzy przeprowadzić programowanie ?";

class Run : public TProgramRun {};

// The built-in image (2.15 PL, 64 records) on a device with 2.10: the operator is asked
// about the newer image, says Yes, and the device ends up holding the image.
// TAV_E2E_DEVICE_RATE=9600 runs the device's side of the line paced (for a measurement).
TEST_F(Run, BuiltInImageProgramsTheDevice) {
    tavemu::TEmulatorOptions o = QuickDevice();
    if (const char *rate = std::getenv("TAV_E2E_DEVICE_RATE"))
        o.Rate = static_cast<uint32_t>(std::strtoul(rate, nullptr, 10));
    Start(o);
    EXPECT_EQ(Form1->Programmer->FirmwareVersionText, "2.15 PL");
    Boxes->Queue(QMessageBox::Yes);
    QElapsedTimer clock;
    clock.start();
    ChoosePortAndIdentify();
    ASSERT_EQ(WaitForEnd(BuiltInRunTimeoutMs), stDone) << Emu->ReportText();
    RecordProperty("run_ms", static_cast<int>(clock.elapsed()));
    std::printf("[ timing ] built-in image, device at %u bit/s: %lld ms\n", o.Rate,
                static_cast<long long>(clock.elapsed()));

    ASSERT_EQ(Boxes->Seen().size(), 1u);
    const guitest::TBoxSeen &question = Boxes->Seen()[0];
    EXPECT_EQ(question.Text, Shown(NewerQuestion));
    EXPECT_EQ(question.Caption, QString::fromUtf8("Uwaga!"));
    EXPECT_EQ(question.Default, QMessageBox::No);
    ExpectSuccessView();
    ExpectDeviceProgrammed();

    const tavemu::TEmulatorReport r = Emu->Report();
    EXPECT_EQ(r.Device.Records, Form1->Programmer->RecordList.size());
    EXPECT_EQ(r.Device.Erase1, 1u);
    EXPECT_EQ(r.Device.Erase2, 1u);
    EXPECT_EQ(r.Device.Starts, 1u);
    EXPECT_EQ(r.Device.RecordsBeforeStart, 0u);
    // The final command is not awaited: success shows as it goes out. Then the device
    // runs its application again.
    EXPECT_TRUE(guitest::WaitUntil(
        [this] {
            const tavemu::TEmulatorReport r = Emu->Report();
            return r.Device.Finishes >= 1 && r.Mode == tavemu::TMode::Application;
        },
        2000))
        << Emu->ReportText();
}

struct VersionCase {
    const char *Name;
    tavemu::TVersionBytes Device;
    const char *Question; // none: equal versions go on without one
    QMessageBox::StandardButton Answer;
};

// The image says 2.15; the device's version decides whether the operator is asked.
TEST_F(Run, DeviceVersionDecidesTheQuestion) {
    const VersionCase cases[] = {
        {"device older, Yes", {2, 1, 0}, NewerQuestion, QMessageBox::Yes},
        {"device older, No", {2, 1, 0}, NewerQuestion, QMessageBox::No},
        {"same version", {2, 1, 5}, nullptr, QMessageBox::NoButton},
        {"device newer, Yes", {2, 2, 0}, OlderQuestion, QMessageBox::Yes},
        {"device newer, No", {2, 2, 0}, OlderQuestion, QMessageBox::No},
    };
    for (const VersionCase &c : cases) {
        SCOPED_TRACE(c.Name);
        tavemu::TEmulatorOptions o = QuickDevice();
        o.Device.Version = c.Device;
        guitest::TTestImage image;
        image.Version = "215 PL";
        image.Records = 5;
        Start(o, {ImageFile(image)});
        if (c.Question != nullptr)
            Boxes->Queue(c.Answer);
        ChoosePortAndIdentify();

        if (c.Answer == QMessageBox::No) {
            // No: back to the start, the device left in its application.
            ASSERT_TRUE(
                guitest::WaitUntil([this] { return !Boxes->Seen().empty(); }, StepTimeoutMs));
            ASSERT_TRUE(guitest::WaitForReset());
            EXPECT_EQ(Form1->PanelFndTAV->Color(), clBtnFace);
            EXPECT_EQ(Form1->PanelDipSwitch->Color(), clLime);
            guitest::ServeEvents(300);
            EXPECT_EQ(Emu->Report().Device.SwitchFrames, 0u);
            EXPECT_EQ(Emu->Report().Mode, tavemu::TMode::Application);
        } else {
            ASSERT_EQ(WaitForEnd(), stDone) << Emu->ReportText();
            ExpectSuccessView();
            ExpectDeviceProgrammed();
        }
        std::vector<QString> expected;
        if (c.Question != nullptr)
            expected.push_back(Shown(c.Question));
        EXPECT_EQ(BoxTexts(), expected);
        TearDown();
    }
}

// A device that is still in its loader (an earlier run broke off) answers the handshake
// of the identification: no version check, no question, no switch command.
TEST_F(Run, DeviceAlreadyInItsLoader) {
    tavemu::TEmulatorOptions o = QuickDevice();
    o.Device.StartInLoader = true;
    Start(o, {ImageFile({})});
    ChoosePortAndIdentify();
    ASSERT_EQ(WaitForEnd(), stDone) << Emu->ReportText();
    EXPECT_TRUE(BoxTexts().empty());
    EXPECT_EQ(Emu->Report().Device.SwitchFrames, 0u);
    ExpectSuccessView();
    ExpectDeviceProgrammed();
}

// An image without records: cleared, started, ended; nothing written. The progress bar
// is never a busy animation (maximum 0): at every idle its maximum is above 0, and after
// the success it is full.
TEST_F(Run, ImageWithoutRecords) {
    guitest::TTestImage image;
    image.Version = "210 PL";
    image.Records = 0;
    Start(QuickDevice(), {ImageFile(image)});
    ASSERT_TRUE(Form1->Programmer->RecordList.empty());
    int idles = 0, busyIdles = 0, shownIdles = 0;
    // Connected after the program's idle handler: it looks at the bar as that left it.
    const QMetaObject::Connection watch = QObject::connect(
        QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, Form1, [&] {
            ++idles;
            busyIdles += Form1->Bar->maximum() <= 0;
            shownIdles += !Form1->Bar->isHidden();
        });
    ChoosePortAndIdentify();
    ASSERT_EQ(WaitForEnd(), stDone) << Emu->ReportText();
    EXPECT_TRUE(guitest::WaitUntil([] {
        return !Form1->Bar->isHidden() && Form1->Bar->value() == Form1->Bar->maximum();
    })) << "value "
        << Form1->Bar->value() << " of " << Form1->Bar->maximum();
    QObject::disconnect(watch);
    EXPECT_GT(shownIdles, 0);
    EXPECT_EQ(busyIdles, 0) << "of " << idles << " idles";
    EXPECT_EQ(Form1->Bar->maximum(), 1);
    ExpectSuccessView();
    ExpectDeviceProgrammed(); // all erased
    EXPECT_EQ(Emu->Report().Device.Records, 0u);
    EXPECT_GE(Emu->Report().Device.Ends, 1u);
}

// After a successful run, Next starts a new one that programs the device again.
TEST_F(Run, NextAfterSuccessRunsAgain) {
    guitest::TTestImage image;
    image.Version = "210 PL";
    Start(QuickDevice(), {ImageFile(image)});
    ChoosePortAndIdentify();
    ASSERT_EQ(WaitForEnd(), stDone) << Emu->ReportText();
    PressNext();
    ASSERT_TRUE(guitest::WaitForReset());
    EXPECT_EQ(Form1->PanelKoniecProg->Caption(), QString::fromUtf8("Zakończnie programowania"));
    EXPECT_EQ(Form1->Programmer->RecordIndex(), -1);
    EXPECT_TRUE(guitest::WaitUntil([] { return Form1->Bar->isHidden(); }, 2000));
    // The chooser keeps the typed port; the port is opened again.
    PressNext();
    ASSERT_EQ(Form1->Programmer->GetState(), stSelectPort);
    EXPECT_EQ(Form1->ComboBox1->currentText().toStdString(), Emu->PortPath());
    PressNext();
    ASSERT_EQ(Form1->Programmer->GetState(), stIdentify);
    ASSERT_EQ(WaitForEnd(), stDone) << Emu->ReportText();
    ExpectDeviceProgrammed();
    EXPECT_EQ(Emu->Report().Device.Erase1, 2u);
}

} // namespace
