// Runs that must fail, and say so: a silent device, a device below 2.00, a record, a
// clearing phase or the end command never answered, a line hung up in the middle; and
// the operator's Stop (Yes and No) and Next during identification.
#include "e2e_support.h"

#include "controls.h"
#include "programmer_probe.h"
#include "ticks.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QPushButton>

namespace {

using namespace e2e;
using namespace std::chrono_literals;

const std::string NoDevice = "Nie wykryto urządzenia";
const std::string EraseFailed = "Błąd czyszczenia pamięci urządzenia";
const std::string ProgramFailed = "Błąd programowania urządzenia";
const std::string EndFailed = "Błąd zakończenia programowania";

class Failure : public TProgramRun {};

// 12 identification sends about 100 ms apart, then the failure: the port closed, the
// identification panel red.
TEST_F(Failure, DeviceThatNeverAnswers) {
    tavemu::TEmulatorOptions o = QuickDevice();
    o.NeverAnswer = true;
    Start(o, {ImageFile({})});
    QElapsedTimer clock;
    ChoosePortAndIdentify();
    clock.start();
    ASSERT_EQ(WaitForEnd(), stHalted);
    const qint64 elapsed = clock.elapsed();
    ExpectFailureShown(NoDevice);
    EXPECT_EQ(Form1->ActivePanel, Form1->PanelFndTAV);
    const tavemu::TEmulatorReport r = DeviceReport(
        [](const tavemu::TEmulatorReport &R) { return R.Device.VersionQueries >= 12; });
    EXPECT_EQ(r.Device.VersionQueries, 12u);
    // Eleven gaps of one 100 ms pass each, plus the sends' own line time.
    EXPECT_GE(elapsed, 1100);
    EXPECT_LE(elapsed, 6000);
    // Stop leads back to the start.
    PressStop();
    EXPECT_TRUE(guitest::WaitForReset());
    EXPECT_EQ(Form1->PanelFndTAV->Color(), clBtnFace);
}

// A device below 2.00 is refused with its version in the message.
TEST_F(Failure, DeviceBelowTwoHundredIsRefused) {
    const struct {
        tavemu::TVersionBytes Version;
        const char *Shown;
    } cases[] = {{{1, 9, 9}, "v1.99"}, {{0, 0, 5}, "v0.05"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Shown);
        tavemu::TEmulatorOptions o = QuickDevice();
        o.Device.Version = c.Version;
        Start(o, {ImageFile({})});
        ChoosePortAndIdentify();
        ASSERT_TRUE(guitest::WaitUntil([this] { return !Boxes->Seen().empty(); }, StepTimeoutMs));
        EXPECT_EQ(Boxes->Seen()[0].Text,
                  Shown(std::string("Połączono z urządzeniem TAV-100 ") + c.Shown +
                        ".\rTen program nie jest przeznaczony do tego urządzenia!"));
        ASSERT_TRUE(guitest::WaitForReset());
        EXPECT_FALSE(testsupport::Probe(*Form1->Programmer).Comm().Connected());
        EXPECT_EQ(Form1->PanelDipSwitch->Color(), clLime);
        EXPECT_EQ(Emu->Report().Device.SwitchFrames, 0u);
        TearDown();
    }
}

// A record that is never acknowledged: 12 sends of it, then the failure, with the
// identification panel red (ActivePanel) and the programming panel still lime.
TEST_F(Failure, RecordNeverAcknowledged) {
    tavemu::TEmulatorOptions o = QuickDevice();
    o.SilentAfter = 1; // the first record is still answered
    guitest::TTestImage image;
    image.Version = "210 PL";
    Start(o, {ImageFile(image)});
    ChoosePortAndIdentify();
    ASSERT_EQ(WaitForEnd(), stHalted) << Emu->ReportText();
    ExpectFailureShown(ProgramFailed);
    EXPECT_EQ(Form1->ActivePanel, Form1->PanelFndTAV);
    EXPECT_EQ(Form1->PanelProg->Color(), clLime);
    const tavemu::TEmulatorReport r =
        DeviceReport([](const tavemu::TEmulatorReport &R) { return R.Device.RecordRepeats >= 11; });
    EXPECT_EQ(r.Device.Records, 2u);
    EXPECT_EQ(r.Device.RecordRepeats, 11u) << "record 1 went out 12 times";
    EXPECT_EQ(r.Device.Ends, 0u);
}

// The end command never answered: 12 sends, then its own failure text.
TEST_F(Failure, EndCommandNeverAnswered) {
    tavemu::TEmulatorOptions o = QuickDevice();
    guitest::TTestImage image;
    image.Version = "210 PL";
    o.SilentAfter = image.Records;
    Start(o, {ImageFile(image)});
    ChoosePortAndIdentify();
    ASSERT_EQ(WaitForEnd(), stHalted) << Emu->ReportText();
    ExpectFailureShown(EndFailed);
    const tavemu::TEmulatorReport r =
        DeviceReport([](const tavemu::TEmulatorReport &R) { return R.Device.Ends >= 12; });
    EXPECT_EQ(r.Device.Ends, 12u);
    EXPECT_EQ(r.Device.Finishes, 0u);
}

// A clearing phase never answered: five commands 20000 ms apart on the tick count (run
// a thousand times faster here), then its own failure text.
TEST_F(Failure, ClearingNeverAnswered) {
    tavemu::TEmulatorOptions o = QuickDevice();
    o.Device.EraseTime = 10min;
    guitest::TTestImage image;
    image.Version = "210 PL";
    Start(o, {ImageFile(image)});
    platform::SetTickCountForTest(platform::GetTickCount(), 1000);
    ChoosePortAndIdentify();
    ASSERT_EQ(WaitForEnd(), stHalted) << Emu->ReportText();
    ExpectFailureShown(EraseFailed);
    EXPECT_EQ(Form1->PanelClrMemory->Color(), clLime);
    const tavemu::TEmulatorReport r =
        DeviceReport([](const tavemu::TEmulatorReport &R) { return R.Device.Erase1 >= 5; });
    EXPECT_EQ(r.Device.Erase1, 5u);
    EXPECT_EQ(r.Device.Erase2, 0u);
}

// The cable pulled in the middle of programming: the run fails and says so.
TEST_F(Failure, LineHungUpMidRun) {
    tavemu::TEmulatorOptions o = QuickDevice();
    o.HangupAfter = 2;
    guitest::TTestImage image;
    image.Version = "210 PL";
    image.Records = 6;
    Start(o, {ImageFile(image)});
    ChoosePortAndIdentify();
    ASSERT_EQ(WaitForEnd(), stHalted) << Emu->ReportText();
    ExpectFailureShown(ProgramFailed);
    EXPECT_TRUE(Emu->Report().HungUp);
    EXPECT_LT(Emu->Report().Device.Records, Form1->Programmer->RecordList.size());
}

// Stop during programming, answered Yes: the run ends at once, nothing more is sent and
// no failure is shown; answered No: the run goes on to success.
TEST_F(Failure, StopDuringARun) {
    for (const bool yes : {true, false}) {
        SCOPED_TRACE(yes ? "Yes" : "No");
        tavemu::TEmulatorOptions o = QuickDevice();
        o.Device.AckDelay = 60ms; // time to press Stop while records go out
        guitest::TTestImage image;
        image.Version = "210 PL";
        image.Records = 8;
        Start(o, {ImageFile(image)});
        ChoosePortAndIdentify();
        ASSERT_TRUE(
            guitest::WaitUntil([] { return Form1->Programmer->RecordIndex() >= 2; }, RunTimeoutMs));
        Boxes->Queue(yes ? QMessageBox::Yes : QMessageBox::No);
        PressStop();
        ASSERT_EQ(Boxes->Seen().size(), 1u);
        EXPECT_EQ(Boxes->Seen()[0].Text,
                  Shown("Czy napewno przerwać proces programowania ?\rPrzerwanie "
                        "programowania spowoduje, że urządzenie nie będzie działać !"));
        EXPECT_EQ(Boxes->Seen()[0].Caption, QString::fromUtf8("Uwaga!"));
        if (yes) {
            ASSERT_TRUE(guitest::WaitForReset());
            EXPECT_FALSE(testsupport::Probe(*Form1->Programmer).Comm().Connected());
            // What the programmer wrote before Stop may still be on its way to the device;
            // nothing is written after it, and the device gets no more than that.
            const uint64_t written =
                testsupport::Probe(*Form1->Programmer).Data().RunTraffic().BytesOut;
            guitest::ServeEvents(400);
            EXPECT_EQ(testsupport::Probe(*Form1->Programmer).Data().RunTraffic().BytesOut, written)
                << "nothing is sent after Stop";
            EXPECT_TRUE(Emu->WaitUntil(
                [&](const tavemu::TEmulatorReport &r) { return r.BytesReceived >= written; },
                std::chrono::milliseconds(StepTimeoutMs)));
            EXPECT_EQ(Emu->Report().BytesReceived, written);
            EXPECT_EQ(Form1->Programmer->GetState(), stDipSwitch);
            EXPECT_EQ(Form1->PanelProg->Color(), clBtnFace);
            EXPECT_EQ(Boxes->Seen().size(), 1u) << "no failure message";
        } else {
            ASSERT_EQ(WaitForEnd(), stDone) << Emu->ReportText();
            ExpectDeviceProgrammed();
        }
        TearDown();
    }
}

// Next pressed during identification starts the attempt count again: more than 12
// identification sends before the silent device fails the run.
TEST_F(Failure, NextDuringIdentificationClearsTheAttempts) {
    tavemu::TEmulatorOptions o = QuickDevice();
    o.NeverAnswer = true;
    Start(o, {ImageFile({})});
    ChoosePortAndIdentify();
    ASSERT_TRUE(guitest::WaitUntil([this] { return Emu->Report().Device.VersionQueries >= 6; },
                                   StepTimeoutMs));
    PressNext();
    EXPECT_EQ(testsupport::Probe(*Form1->Programmer).Run().Attempts, 0);
    EXPECT_EQ(Form1->Programmer->GetState(), stIdentify);
    ASSERT_EQ(WaitForEnd(), stHalted);
    ExpectFailureShown(NoDevice);
    const uint64_t sends = Emu->Report().Device.VersionQueries;
    EXPECT_GE(sends, 12u + 5u);
    EXPECT_LE(sends, 12u + 8u);
}

// A port that does not open: the operator is told to choose one; the state stays.
TEST_F(Failure, PortThatDoesNotOpen) {
    Start(QuickDevice(), {ImageFile({})});
    PressNext();
    ASSERT_EQ(Form1->Programmer->GetState(), stSelectPort);
    TypePort("/dev/tav-no-such-port");
    PressNext();
    EXPECT_EQ(Form1->Programmer->GetState(), stSelectPort);
    ASSERT_EQ(BoxTexts().size(), 1u);
    EXPECT_EQ(BoxTexts()[0], QString::fromUtf8("Wybierz numer portu COM"));
    // The log says why and what to do: there is no such port; these are the ports.
    EXPECT_NE(LogTail(3).find("Port /dev/tav-no-such-port: No such file or directory; "
                              "nie ma takiego portu; "),
              std::string::npos)
        << LogTail(3);
    EXPECT_TRUE(Form1->ComboBox1->isEnabled());
    // Another port then opens.
    TypePort(Emu->PortPath());
    PressNext();
    EXPECT_EQ(Form1->Programmer->GetState(), stIdentify);
}

} // namespace
