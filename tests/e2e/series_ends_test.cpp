// How a series ends and takes its units, against the device emulator: a hang-up lets the
// unit under way finish and starts no other; a report on a file system that fills keeps
// whole lines only and ends the series with its own status; with --wait a unit that comes
// back after a power cycle is skipped, and the next unit put on the line at once is taken
// at once.
#include "e2e_support.h"
#include "json_cli.h"

#include "test_image.h"

#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <csignal>
#include <fstream>
#include <iterator>
#include <thread>

#include <sys/resource.h>

namespace {

using namespace e2e;
using namespace std::chrono_literals;
using nlohmann::json;

// A unit older than the image (2.10) that runs the image once programmed, as a real unit
// does: after its final command it answers 2.10.
tavemu::TDeviceSettings OlderUnit() {
    tavemu::TDeviceSettings device = QuickDevice().Device;
    device.Version = {2, 0, 5};
    device.NewVersion = tavemu::TVersionBytes{2, 1, 0};
    return device;
}

class SeriesEnds : public TProgramRun {
protected:
    void SetUp() override {
        ASSERT_TRUE(Dir.isValid());
        const guitest::TTestImage small{.Version = "210 PL", .Records = 20};
        Image = Dir.filePath("image.bin").toStdString();
        ASSERT_TRUE(guitest::WriteImage(Image, small));
        Report = Dir.filePath("units.jsonl").toStdString();
    }
    QStringList SeriesArgs(const QStringList &More) const {
        return QStringList{"series",
                           "--port",
                           QString::fromStdString(Emu->PortPath()),
                           "--image",
                           QString::fromStdString(Image),
                           "--report",
                           QString::fromStdString(Report),
                           "--json"} +
               More;
    }
    // Waits until the device on the line took Records records.
    void AwaitRecords(uint64_t Records) {
        ASSERT_TRUE(Emu->WaitUntil(
            [Records](const tavemu::TEmulatorReport &R) { return R.Device.Records >= Records; },
            std::chrono::milliseconds(StepTimeoutMs)))
            << Emu->ReportText();
    }

    QTemporaryDir Dir;
    std::string Image, Report;
};

// SIGHUP (a closed terminal, a dropped session) never cuts a unit in half and starts no new
// one: the unit under way is programmed to its end and reported, the series ends and says
// why, and its status is that of the units done. A hang-up while --wait awaits the next
// unit ends the series at once.
TEST_F(SeriesEnds, AHangUpEndsTheSeriesAfterTheUnitUnderWay) {
    enum class TWhen { RecordsOfUnit2, WaitForUnit2 };
    const struct {
        const char *Name;
        bool Wait;
        TWhen When;
        std::vector<std::string> Results; // the report's lines
    } cases[] = {
        {"Enter, during unit 2's records",
         false,
         TWhen::RecordsOfUnit2,
         {"programmed", "programmed"}},
        {"--wait, during unit 2's records",
         true,
         TWhen::RecordsOfUnit2,
         {"programmed", "programmed"}},
        {"--wait, while unit 2 is awaited", true, TWhen::WaitForUnit2, {"programmed"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        std::remove(Report.c_str());
        tavemu::TEmulatorOptions options = QuickDevice();
        options.Device = OlderUnit();
        options.Device.AckDelay = 20ms; // records go out long enough for the signal
        ASSERT_NO_FATAL_FAILURE(StartEmulator(options));
        TJsonCli cli(SeriesArgs({"--count", "3"}) +
                     (c.Wait ? QStringList{"--wait"} : QStringList{}));
        if (!c.Wait) {
            ASSERT_TRUE(cli.NextOf("prompt")) << cli.Err();
            cli.Enter();
        }
        ASSERT_TRUE(cli.NextOf("result")) << cli.Err();
        if (c.When == TWhen::WaitForUnit2) {
            const std::optional<json> waiting = cli.NextOf("waiting");
            ASSERT_TRUE(waiting) << cli.Err();
            EXPECT_EQ(waiting->at("for"), "unplug");
        } else {
            // The next unit, at once: it answers another version than the one programmed.
            Emu->Plug(options.Device);
            if (!c.Wait) {
                ASSERT_TRUE(cli.NextOf("prompt")) << cli.Err();
                cli.Enter();
            }
            AwaitRecords(2);
        }
        cli.Signal(SIGHUP);
        const int exit = cli.Finish();
        EXPECT_EQ(exit, 0) << cli.Err();
        EXPECT_NE(cli.Err().find("Sesja operatora została zamknięta: seria kończy się"),
                  std::string::npos)
            << cli.Err();
        const std::vector<json> lines = ReportLines(Report);
        ASSERT_EQ(lines.size(), c.Results.size());
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].at("unit"), i + 1);
            EXPECT_EQ(lines[i].at("result"), c.Results[i]);
        }
        EXPECT_EQ(cli.SeenOf("unit").size(), c.Results.size()) << "a unit began after the hang-up";
        ASSERT_FALSE(cli.Seen.empty());
        EXPECT_EQ(cli.Seen.back().at("type"), "summary");
        EXPECT_EQ(cli.Seen.back().at("programmed"), c.Results.size());
        if (c.When == TWhen::RecordsOfUnit2) {
            EXPECT_TRUE(Emu->WaitUntil(
                [](const tavemu::TEmulatorReport &R) { return R.Device.Finishes > 0; },
                std::chrono::milliseconds(StepTimeoutMs)));
            EXPECT_EQ(Emu->Report().Device.Records, 20u) << "the unit was programmed to its end";
        }
        Emu.reset();
    }
}

// A report on a file system that fills (the file size limit, as a full disk acts): each
// line is whole or absent. The unit whose line could not be kept keeps its true result on
// stdout, the series ends there with a message and status 6, and the next series appends
// lines that parse after the whole ones.
TEST_F(SeriesEnds, AReportThatCannotBeKeptEndsTheSeriesWithWholeLines) {
    ASSERT_NO_FATAL_FAILURE(StartEmulator(QuickDevice()));
    // One line's length, from a series of one unit with nothing in its way.
    {
        TJsonCli one(SeriesArgs({"--count", "1"}));
        ASSERT_TRUE(one.NextOf("prompt"));
        one.Enter();
        ASSERT_EQ(one.Finish(), 0) << one.Err();
    }
    std::ifstream first(Report, std::ios::binary);
    const std::string line((std::istreambuf_iterator<char>(first)), {});
    ASSERT_FALSE(line.empty());
    std::remove(Report.c_str());

    // Room for one line and a half: the second line meets the limit halfway.
    const rlim_t limit = line.size() * 3 / 2;
    TJsonCli cli(SeriesArgs({"--count", "3"}), [limit](QProcess &P) {
        P.setChildProcessModifier([limit] {
            const rlimit fsize{limit, limit};
            ::setrlimit(RLIMIT_FSIZE, &fsize);
        });
    });
    for (int unit = 1; unit <= 2; ++unit) {
        ASSERT_TRUE(cli.NextOf("prompt")) << cli.Err();
        Emu->Plug(QuickDevice().Device);
        cli.Enter();
        const std::optional<json> result = cli.NextOf("result");
        ASSERT_TRUE(result) << cli.Err();
        EXPECT_EQ(result->at("unit"), unit);
        EXPECT_EQ(result->at("result"), "programmed") << "its true result, kept or not";
    }
    EXPECT_EQ(cli.Finish(), 6) << cli.Err();
    EXPECT_NE(cli.Err().find("Zapis do pliku raportu"), std::string::npos) << cli.Err();
    EXPECT_NE(cli.Err().find("Seria przerwana: wiersz raportu o urządzeniu nr 2"),
              std::string::npos)
        << cli.Err();
    EXPECT_EQ(cli.SeenOf("prompt").size(), 2u) << "no unit after the one not kept";
    ASSERT_FALSE(cli.Seen.empty());
    EXPECT_EQ(cli.Seen.back().at("programmed"), 2);
    {
        std::ifstream in(Report, std::ios::binary);
        const std::string kept((std::istreambuf_iterator<char>(in)), {});
        ASSERT_FALSE(kept.empty());
        EXPECT_EQ(kept.back(), '\n') << "a torn line";
        ASSERT_EQ(ReportLines(Report).size(), 1u);
    }

    TJsonCli next(SeriesArgs({"--count", "1"}));
    ASSERT_TRUE(next.NextOf("prompt"));
    Emu->Plug(QuickDevice().Device);
    next.Enter();
    EXPECT_EQ(next.Finish(), 0) << next.Err();
    const std::vector<json> lines = ReportLines(Report);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].at("unit"), 1);
    EXPECT_EQ(lines[1].at("unit"), 1);
    EXPECT_EQ(lines[1].at("result"), "programmed");
}

// --wait takes the same version as the image for the unit just programmed: a unit switched
// off and on again is that unit. Off for a moment, the line never falls silent and nothing
// begins; off long enough for the silence, it is taken and skipped (the default policy of
// --wait is upgrade), never programmed twice.
TEST_F(SeriesEnds, AUnitPowerCycledAfterProgrammingIsSkipped) {
    tavemu::TEmulatorOptions options = QuickDevice();
    options.Device = OlderUnit();
    ASSERT_NO_FATAL_FAILURE(StartEmulator(options));
    TJsonCli cli(SeriesArgs({"--count", "2", "--wait"}));
    std::optional<json> result = cli.NextOf("result");
    ASSERT_TRUE(result) << cli.Err();
    EXPECT_EQ(result->at("result"), "programmed");
    ASSERT_TRUE(cli.NextOf("waiting")) << cli.Err();

    // The unit programmed, as it comes back from a short power cycle: it answers 2.10.
    tavemu::TDeviceSettings programmed = QuickDevice().Device;
    Emu->Unplug();
    Emu->Plug(programmed);
    const uint64_t queries = Emu->Report().Device.VersionQueries;
    ASSERT_TRUE(Emu->WaitUntil(
        [queries](const tavemu::TEmulatorReport &R) {
            return R.Device.VersionQueries >= queries + 30;
        },
        std::chrono::milliseconds(StepTimeoutMs)));
    EXPECT_EQ(cli.SeenOf("unit").size(), 1u);

    // Off long enough for the line to fall silent.
    Emu->Unplug();
    std::optional<json> waiting = cli.NextOf("waiting");
    ASSERT_TRUE(waiting) << cli.Err();
    EXPECT_EQ(waiting->at("for"), "device");
    Emu->Plug(programmed);
    result = cli.NextOf("result");
    ASSERT_TRUE(result) << cli.Err();
    EXPECT_EQ(result->at("unit"), 2);
    EXPECT_EQ(result->at("result"), "skipped-same");
    EXPECT_EQ(cli.Finish(), 0) << cli.Err();
    EXPECT_EQ(Emu->Report().Device.Erase1, 0u) << "the unit was cleared again";
    const std::vector<json> answers = cli.SeenOf("answer");
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1].at("by"), "--policy upgrade");
}

// A quick operator: the next unit is on the line half a second after the last one was
// programmed, before the line could fall silent. It answers another version than the
// image's, so it is the next unit and is programmed at once: no wait for silence.
TEST_F(SeriesEnds, TheNextUnitOnTheLineAtOnceIsTakenWithoutAStall) {
    tavemu::TEmulatorOptions options = QuickDevice();
    options.Device = OlderUnit();
    ASSERT_NO_FATAL_FAILURE(StartEmulator(options));
    TJsonCli cli(SeriesArgs({"--count", "2", "--wait"}));
    std::optional<json> result = cli.NextOf("result");
    ASSERT_TRUE(result) << cli.Err();
    EXPECT_EQ(result->at("result"), "programmed");
    Emu->Unplug();
    std::this_thread::sleep_for(500ms); // the operator's hands, not a wait for the program
    Emu->Plug(options.Device);
    result = cli.NextOf("result");
    ASSERT_TRUE(result) << cli.Err();
    EXPECT_EQ(result->at("unit"), 2);
    EXPECT_EQ(result->at("result"), "programmed");
    EXPECT_EQ(cli.Finish(), 0) << cli.Err();
    for (const json &waiting : cli.SeenOf("waiting"))
        if (waiting.at("unit") == 2) {
            EXPECT_NE(waiting.at("for"), "device") << "unit 2 waited for the line to fall silent";
        }
    EXPECT_TRUE(
        Emu->WaitUntil([](const tavemu::TEmulatorReport &R) { return R.Device.Finishes > 0; },
                       std::chrono::milliseconds(StepTimeoutMs)));
    EXPECT_EQ(Emu->Report().Device.Records, 20u);
}

} // namespace
