// The main window's end of a run, from the engine's outcome, against the device
// emulator: with R=<file>, Stop pressed while the records go out and answered Tak only
// after the run has finished reports the one run as programmed (one line, one count in
// the title); a final command the device never answers is told after the success text.
#include "URoot.h"
#include "controls.h"
#include "emulator.h"
#include "gui_support.h"
#include "run_driver.h"
#include "texts.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <memory>

namespace {

using namespace std::chrono_literals;

class WindowReport : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Dir.isValid()); }
    void TearDown() override {
        guitest::EndProgram();
        Emu.reset();
    }
    // The emulator with Device, the program on a small image of its version with the
    // report file, and the port chosen: the run identifies the device.
    void StartRun(const tavemu::TDeviceSettings &Device) {
        tavemu::TEmulatorOptions options;
        options.Rate = 0;
        options.Device = Device;
        Emu = std::make_unique<tavemu::TEmulator>(options);
        std::string error;
        ASSERT_TRUE(Emu->Start(error)) << error;
        guitest::TTestImage image;
        image.Version = "210 PL"; // the emulator's own: no version question
        image.Records = 12;
        const std::string file = Dir.filePath("image.bin").toStdString();
        ASSERT_TRUE(guitest::WriteImage(file, image));
        ASSERT_TRUE(guitest::StartProgram({"P=" + file, "R=" + Report}));
        ASSERT_TRUE(guitest::WaitForReset());
        Form1->ButDalej->click();
        ASSERT_EQ(Form1->Programmer->GetState(), stSelectPort);
        rundriver::TypePort(Emu->PortPath());
        Form1->ButDalej->click();
        ASSERT_EQ(Form1->Programmer->GetState(), stIdentify);
    }
    bool Succeeded() const {
        return Form1->PanelKoniecProg->Caption() == QString::fromUtf8(texts::Programmed);
    }
    std::vector<nlohmann::json> ReportLines() const {
        std::ifstream in(Report);
        std::vector<nlohmann::json> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(nlohmann::json::parse(line, nullptr, false));
        return lines;
    }

    QTemporaryDir Dir;
    const std::string Report = Dir.filePath("runs.jsonl").toStdString();
    std::unique_ptr<tavemu::TEmulator> Emu;
};

TEST_F(WindowReport, StopAnsweredAfterTheSuccessReportsTheRunAsProgrammed) {
    tavemu::TDeviceSettings device;
    device.EraseTime = 50ms;
    device.SwitchDelay = 10ms;
    device.AckDelay = 60ms; // the records take a while: Stop comes among them
    ASSERT_NO_FATAL_FAILURE(StartRun(device));
    ASSERT_TRUE(
        guitest::WaitUntil([] { return Form1->Programmer->GetState() == stSendRecord; }, 15000));

    // The Stop question stays open until the run has finished behind it, then Tak.
    bool asked = false, succeededFirst = false;
    QTimer operatorHand;
    operatorHand.setInterval(5);
    QObject::connect(&operatorHand, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible())
            return;
        asked = true;
        if (!Succeeded())
            return;
        succeededFirst = true;
        box->button(QMessageBox::Yes)->click();
    });
    operatorHand.start();
    QTimer::singleShot(30000, [] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
            box->button(QMessageBox::No)->click(); // the run never finished: give up
    });
    Form1->ButStop->click(); // returns once the question is answered
    operatorHand.stop();
    ASSERT_TRUE(asked) << "Stop asked nothing";
    ASSERT_TRUE(succeededFirst) << "the run did not finish while the question was open";
    guitest::ServeEvents(300); // the timer's ticks: nothing more is reported

    const std::vector<nlohmann::json> lines = ReportLines();
    ASSERT_EQ(lines.size(), 1u) << "one run, one line";
    EXPECT_EQ(lines[0].at("result"), "programmed");
    EXPECT_TRUE(lines[0].at("step").is_null());
    EXPECT_EQ(lines[0].at("records_sent"), 12);
    EXPECT_EQ(lines[0].at("final_confirmed"), true);
    EXPECT_TRUE(Form1->windowTitle().endsWith(" (zaprogramowane: 1, nieudane: 0)"))
        << Form1->windowTitle().toStdString();
}

TEST_F(WindowReport, UnansweredFinalCommandIsToldAfterTheSuccess) {
    tavemu::TDeviceSettings device;
    device.EraseTime = 50ms;
    device.SwitchDelay = 10ms;
    device.FinishUnanswered = true;
    guitest::TBoxAnswerer boxes;
    bool successShown = false;
    boxes.OnBox = [&](const guitest::TBoxSeen &) { successShown = Succeeded(); };
    ASSERT_NO_FATAL_FAILURE(StartRun(device));
    ASSERT_TRUE(guitest::WaitUntil([&] { return !boxes.Seen().empty(); }, 30000));
    EXPECT_EQ(boxes.Seen()[0].Text, QString::fromUtf8(texts::FinishUnconfirmed));
    EXPECT_TRUE(successShown) << "the notice comes after the success text";
    EXPECT_EQ(Form1->Programmer->GetState(), stDone) << "still a success";
    const std::vector<nlohmann::json> lines = ReportLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].at("result"), "programmed");
    EXPECT_EQ(lines[0].at("final_confirmed"), false);
    EXPECT_TRUE(Form1->windowTitle().endsWith(" (zaprogramowane: 1, nieudane: 0)"));
}

} // namespace
