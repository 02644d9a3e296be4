// tav100-cli against the device emulator: the exit status, what the operator reads and
// the device's memory for a table of devices, images and command lines (a pinned image
// among them); Ctrl+C during a run; the hook that gets each unit's line; the program links
// no Qt; and the windows and the command line send the device the same frames for the
// same image.
#include "accepted_image.h"
#include "e2e_support.h"

#include "firmware.h"
#include "pty_pair.h"
#include "sha256.h"
#include "texts.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <cctype>
#include <csignal>
#include <fstream>
#include <functional>
#include <iterator>

extern const unsigned char BuiltInImage[];
extern const std::size_t BuiltInImageSize;

namespace {

using namespace e2e;
using namespace std::chrono_literals;

constexpr int CliTimeoutMs = 120000;

struct TCliResult {
    int Exit = -1;
    std::string Out, Err;
};

std::string Text(const QByteArray &Bytes) {
    return Bytes.toStdString();
}

// Runs tav100-cli with Args; its input is a closed pipe, so it is no terminal.
TCliResult RunCli(const QStringList &Args, const std::function<void(QProcess &)> &During = {}) {
    QProcess cli;
    cli.start(QStringLiteral(TAV_CLI_PATH), Args);
    EXPECT_TRUE(cli.waitForStarted(CliTimeoutMs));
    cli.closeWriteChannel();
    if (During)
        During(cli);
    EXPECT_TRUE(cli.waitForFinished(CliTimeoutMs)) << "tav100-cli did not end";
    TCliResult result;
    result.Exit = cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -1;
    result.Out = Text(cli.readAllStandardOutput());
    result.Err = Text(cli.readAllStandardError());
    return result;
}

// The memory a run of the image File (empty: the built-in image) leaves in the device.
tavemu::TMemory ExpectedMemoryOf(const std::string &File) {
    const TImageAcceptance accepted = AcceptImage(File, [] {
        return std::optional<Bytes>(Bytes(BuiltInImage, BuiltInImage + BuiltInImageSize));
    });
    EXPECT_TRUE(accepted.Image) << accepted.Problem;
    return ProgrammedMemory(accepted.Image ? accepted.Image->RecordList : std::vector<TLDane>{});
}

enum class TImage { BuiltIn, Small, Damaged, WrongKind };
enum class TMemoryAfter { Programmed, Untouched, Any };

struct TCliCase {
    const char *Name;
    void (*Device)(tavemu::TEmulatorOptions &);
    TImage Image;
    std::vector<const char *> Options;
    int Exit;
    const char *Says; // a text the output (stdout and stderr) holds
    TMemoryAfter Memory;
};

void Plain(tavemu::TEmulatorOptions &) {}
void Newer(tavemu::TEmulatorOptions &o) {
    o.Device.Version = {3, 0, 0};
}
void Wrong(tavemu::TEmulatorOptions &o) {
    o.Device.Version = {1, 5, 0};
}
void Silent(tavemu::TEmulatorOptions &o) {
    o.NeverAnswer = true;
}
void Hangup(tavemu::TEmulatorOptions &o) {
    o.HangupAfter = 2;
}
void FinishUnanswered(tavemu::TEmulatorOptions &o) {
    o.Device.FinishUnanswered = true;
}

// The small image is 2.10 like the emulator's default device: no question. The built-in
// image is 2.15, a device of 3.00 is newer than both: the programmer asks.
const TCliCase Cases[] = {
    {"builtin", Plain, TImage::BuiltIn, {"--yes"}, 0, texts::Programmed, TMemoryAfter::Programmed},
    {"quiet",
     Plain,
     TImage::Small,
     {"--yes", "--quiet"},
     0,
     texts::Programmed,
     TMemoryAfter::Programmed},
    {"sameversion",
     Plain,
     TImage::Small,
     {},
     0,
     "Podsumowanie: zaprogramowano",
     TMemoryAfter::Programmed},
    {"newerdeviceyes",
     Newer,
     TImage::Small,
     {"--yes"},
     0,
     texts::Programmed,
     TMemoryAfter::Programmed},
    {"newerdeviceno", Newer, TImage::Small, {"--no"}, 5, "Nie (--no)", TMemoryAfter::Untouched},
    {"noanswer", Newer, TImage::Small, {}, 5, "podaj --yes", TMemoryAfter::Untouched},
    {"wrongdevice",
     Wrong,
     TImage::Small,
     {"--yes"},
     1,
     "Ten program nie jest przeznaczony",
     TMemoryAfter::Untouched},
    {"silent", Silent, TImage::Small, {"--yes"}, 1, texts::NoDevice, TMemoryAfter::Untouched},
    {"hangup", Hangup, TImage::Small, {"--yes"}, 1, texts::ProgramFailed, TMemoryAfter::Any},
    // Still programmed: the end command's answer confirmed the memory.
    {"finishunanswered",
     FinishUnanswered,
     TImage::Small,
     {},
     0,
     texts::FinishUnconfirmed,
     TMemoryAfter::Programmed},
    {"damagedimage",
     Plain,
     TImage::Damaged,
     {"--yes"},
     3,
     InvalidImageText,
     TMemoryAfter::Untouched},
    // Read whole and checked, but of a kind that this device does not take: said, not
    // silent.
    {"wrongkind",
     Plain,
     TImage::WrongKind,
     {"--yes"},
     3,
     "Obraz jest innego rodzaju („0”)",
     TMemoryAfter::Untouched},
    // A sound image, but not the one the station is pinned to: refused before the port.
    {"pinnedtoanother",
     Plain,
     TImage::Small,
     {"--yes", "--expect-sha256",
      "0000000000000000000000000000000000000000000000000000000000000000"},
     3,
     "To nie jest obraz przeznaczony dla tego stanowiska: jego SHA-256 to ",
     TMemoryAfter::Untouched},
};

class CliRun : public TProgramRun, public ::testing::WithParamInterface<TCliCase> {};

TEST_P(CliRun, EndsWithItsStatusAndMessage) {
    const TCliCase &c = GetParam();
    tavemu::TEmulatorOptions options = QuickDevice();
    c.Device(options);
    ASSERT_NO_FATAL_FAILURE(StartEmulator(options));

    QTemporaryDir dir;
    QStringList args{"program", "--port", QString::fromStdString(Emu->PortPath())};
    std::string image;
    if (c.Image != TImage::BuiltIn) {
        guitest::TTestImage small;
        small.Records = 5;
        small.Version = "210 PL";
        small.Damaged = c.Image == TImage::Damaged;
        if (c.Image == TImage::WrongKind)
            small.Kind = "0"; // reads as the number 0, which the loader takes
        image = dir.filePath("image.bin").toStdString();
        ASSERT_TRUE(guitest::WriteImage(image, small));
        args << "--image" << QString::fromStdString(image);
    }
    for (const char *option : c.Options)
        args << option;

    const TCliResult result = RunCli(args);
    const std::string said = result.Out + result.Err;
    EXPECT_EQ(result.Exit, c.Exit) << said;
    EXPECT_NE(said.find(c.Says), std::string::npos) << said;
    if (std::string(c.Name) == "quiet") {
        EXPECT_EQ(result.Out, std::string(texts::Programmed) + "\n") << "only the result";
    }

    // The final frame has left the port when the program ends; the device may still be
    // reading it.
    const tavemu::TEmulatorReport report = DeviceReport([&c](const tavemu::TEmulatorReport &R) {
        return c.Memory != TMemoryAfter::Programmed || R.Device.Finishes > 0;
    });
    switch (c.Memory) {
    case TMemoryAfter::Programmed:
        EXPECT_EQ(FirstDifference(Emu->Memory(), ExpectedMemoryOf(image)), -1) << Emu->ReportText();
        EXPECT_EQ(report.Device.Finishes, 1u);
        break;
    case TMemoryAfter::Untouched:
        EXPECT_EQ(report.Device.Erase1, 0u) << Emu->ReportText();
        EXPECT_EQ(report.Device.Records, 0u);
        if (c.Exit == 3) {
            EXPECT_EQ(report.BytesReceived, 0u) << "a refused image opened the port";
        }
        break;
    case TMemoryAfter::Any:
        EXPECT_EQ(report.Device.Finishes, 0u);
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Cli, CliRun, ::testing::ValuesIn(Cases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// Command lines that are not understood, and a port that does not open: nothing is sent.
TEST(Cli, RefusesBadCommandLinesAndUnopenablePorts) {
    const struct {
        QStringList Args;
        int Exit;
        const char *Says;
    } cases[] = {
        {{}, 2, "Użycie"},
        {{"frobnicate"}, 2, "nieznane polecenie"},
        {{"program"}, 2, "--port"},
        {{"program", "--port", "/dev/null", "--yes", "--no"}, 2, "wykluczają"},
        {{"program", "--port"}, 2, "brak wartości"},
        // An empty image name never stands for the built-in image.
        {{"program", "--port", "/dev/null", "--image", ""}, 2, "pusta wartość opcji --image"},
        {{"program", "--port", "/dev/null", "--timeout", "0"}, 2, "--timeout wymaga"},
        {{"program", "--port", "/dev/null", "--timeout", "2s"}, 2, "--timeout wymaga"},
        {{"program", "--port", "/dev/tav100-no-such-port", "--yes"}, 4, "/dev/tav100-no-such-port"},
        // An adapter that no port has, or a socket nothing sits in: refused with the list.
        {{"program", "--port", "usb:ffff:0001", "--yes"}, 4, "Żaden port nie pasuje do usb:ffff"},
        {{"series", "--port", "/dev/serial/by-path/pci-0000:00:14.0-usb-0:9:1.0-port0"},
         4,
         "Porty szeregowe:"},
        {{"program", "--port", "usb:ffff:1", "--yes"}, 2, "usb:VVVV:PPPP albo"},
        {{"ports", "--watch", "--watch"}, 2, "nadmiarowy argument: --watch"},
        {{"program", "--port", "/dev/null", "--expect-sha256", "2a01680ac60b"}, 2, "64 cyfr"},
        // A hook must be a program that can run, checked before anything is opened.
        {{"program", "--port", "/dev/null", "--on-unit", "/dev/null"},
         2,
         "Nie można użyć programu --on-unit /dev/null: to nie jest zwykły plik."},
        {{"series", "--port", "/dev/null", "--on-unit", "/tmp"}, 2, "to katalog"},
        {{"report"}, 2, "report wymaga"},
        {{"report", "/tmp/tav100-no-such-report.jsonl"}, 3, "nie ma takiego pliku"},
        // Writing the log there would rename the program.
        {{"program", "--port", "/dev/null", "--log", "/proc/self/comm"},
         2,
         "Nie można użyć pliku logu /proc/self/comm: to plik specjalny jądra systemu, nie zwykły "
         "plik (proc)."},
        {{"--help"}, 0, "tav100-cli program --port"},
        {{"--version"}, 0, "tav100-cli "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Args.join(' ').toStdString());
        const TCliResult result = RunCli(c.Args);
        EXPECT_EQ(result.Exit, c.Exit);
        EXPECT_NE((result.Out + result.Err).find(c.Says), std::string::npos)
            << result.Out << result.Err;
    }
}

// The port list as JSON: one object a line, the keys the README lists (the same on
// Windows), whatever this machine has.
TEST(Cli, PortsAsJsonHaveTheirKeys) {
    const TCliResult result = RunCli({"ports", "--json"});
    EXPECT_EQ(result.Exit, 0) << result.Err;
    size_t from = 0;
    for (size_t end; (end = result.Out.find('\n', from)) != std::string::npos; from = end + 1) {
        const nlohmann::json port = nlohmann::json::parse(result.Out.substr(from, end - from));
        std::vector<std::string> keys;
        for (const auto &item : port.items())
            keys.push_back(item.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"description", "location", "port", "usb"}));
    }
    EXPECT_EQ(from, result.Out.size()) << "nothing but whole lines";
}

// ports --watch runs until Ctrl+C, which ends it as it should end (exit status 0).
TEST(Cli, PortsWatchEndsOnCtrlC) {
    const TCliResult result = RunCli({"ports", "--watch", "--json"}, [](QProcess &Cli) {
        QByteArray said;
        ASSERT_TRUE(guitest::WaitUntil(
            [&] {
                said += Cli.readAllStandardError();
                return said.contains("Ctrl+C");
            },
            CliTimeoutMs))
            << said.toStdString();
        ::kill(static_cast<pid_t>(Cli.processId()), SIGINT);
    });
    EXPECT_EQ(result.Exit, 0) << result.Err;
}

TEST(Cli, LinksNoQt) {
    QProcess ldd;
    ldd.start(QStringLiteral("ldd"), {QStringLiteral(TAV_CLI_PATH)});
    ASSERT_TRUE(ldd.waitForFinished(CliTimeoutMs));
    const std::string libraries = Text(ldd.readAllStandardOutput());
    EXPECT_NE(libraries.find("libc.so"), std::string::npos) << libraries;
    EXPECT_EQ(libraries.find("Qt"), std::string::npos) << libraries;
}

// Ctrl+C during the clearing stops the run as Stop does: exit 1, nothing more written.
TEST_F(TProgramRun, CliInterruptStopsTheRun) {
    tavemu::TEmulatorOptions options = QuickDevice();
    options.Device.EraseTime = 60s;
    ASSERT_NO_FATAL_FAILURE(StartEmulator(options));
    const TCliResult result =
        RunCli({"program", "--port", QString::fromStdString(Emu->PortPath()), "--yes"},
               [this](QProcess &Cli) {
                   EXPECT_TRUE(Emu->WaitUntil(
                       [](const tavemu::TEmulatorReport &R) { return R.Device.Erase1 > 0; },
                       std::chrono::milliseconds(StepTimeoutMs)));
                   ::kill(static_cast<pid_t>(Cli.processId()), SIGINT);
               });
    EXPECT_EQ(result.Exit, 1) << result.Out << result.Err;
    EXPECT_NE(result.Err.find("Przerwano"), std::string::npos) << result.Err;
    EXPECT_NE(result.Out.find("Podsumowanie: przerwano"), std::string::npos) << result.Out;
    EXPECT_EQ(Emu->Report().Device.Records, 0u);
}

// Ctrl+C and SIGTERM end a run wherever it waits, and a run that never ends is ended by
// its time limit; each says so and exits 1. A signal that comes before the port opens
// keeps it closed; one at the version question ends the question, and nothing is erased.
TEST_F(TProgramRun, CliSignalsAndTimeEndTheRunAndSaySo) {
    enum class TWhen { BeforeThePort, AtTheQuestion, Never };
    const struct {
        const char *Name;
        int Signal;
        TWhen When;
        const char *Says;
    } cases[] = {
        {"SIGTERM before the port opens", SIGTERM, TWhen::BeforeThePort, "Przerwano"},
        {"SIGINT at the question", SIGINT, TWhen::AtTheQuestion, "Przerwano"},
        {"SIGTERM at the question", SIGTERM, TWhen::AtTheQuestion, "Przerwano"},
        {"a device that never comes up in its loader", 0, TWhen::Never,
         "Przekroczono czas programowania (2 s) na etapie identyfikacji urządzenia."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        tavemu::TEmulatorOptions options = QuickDevice();
        if (c.When == TWhen::AtTheQuestion)
            options.Device.Version = {3, 0, 0}; // newer than the image: a question
        if (c.When == TWhen::Never)
            options.Device.SwitchDelay = 3600s; // restarting into its loader for good
        ASSERT_NO_FATAL_FAILURE(StartEmulator(options));
        testsupport::PtyPair terminal; // the operator's terminal, for the question
        ASSERT_TRUE(terminal.Open());

        QProcess cli;
        QStringList args{"program", "--port", QString::fromStdString(Emu->PortPath())};
        if (c.When == TWhen::Never)
            args << "--timeout"
                 << "2"
                 << "--yes";
        if (c.When == TWhen::AtTheQuestion)
            cli.setStandardInputFile(QString::fromStdString(terminal.SlavePath));
        if (c.When == TWhen::BeforeThePort) {
            // The signal is pending when the program starts: it comes as soon as the
            // program lets it, before anything else happens.
            const int signal = c.Signal;
            cli.setChildProcessModifier([signal] {
                sigset_t set;
                sigemptyset(&set);
                sigaddset(&set, signal);
                ::sigprocmask(SIG_BLOCK, &set, nullptr);
                ::raise(signal);
            });
        }
        cli.start(QStringLiteral(TAV_CLI_PATH), args);
        ASSERT_TRUE(cli.waitForStarted(CliTimeoutMs));
        std::string out;
        if (c.When == TWhen::AtTheQuestion) {
            QElapsedTimer waited;
            waited.start();
            while (out.find("[T/N]") == std::string::npos && waited.elapsed() < CliTimeoutMs &&
                   cli.state() == QProcess::Running) {
                cli.waitForReadyRead(100);
                out += Text(cli.readAllStandardOutput());
            }
            ASSERT_NE(out.find("[T/N]"), std::string::npos) << out;
            ::kill(static_cast<pid_t>(cli.processId()), c.Signal);
        }
        ASSERT_TRUE(cli.waitForFinished(CliTimeoutMs)) << "tav100-cli did not end";
        out += Text(cli.readAllStandardOutput());
        const std::string err = Text(cli.readAllStandardError());
        EXPECT_EQ(cli.exitStatus(), QProcess::NormalExit) << "ended by the signal itself";
        EXPECT_EQ(cli.exitCode(), 1) << out << err;
        EXPECT_NE(err.find(c.Says), std::string::npos) << err;
        const tavemu::TEmulatorReport report = Emu->Report();
        EXPECT_EQ(report.Device.Erase1, 0u);
        if (c.When == TWhen::BeforeThePort) {
            EXPECT_EQ(report.BytesReceived, 0u) << "the port was opened";
        }
        if (c.When == TWhen::Never) {
            EXPECT_NE(out.find("Podsumowanie: przerwano na etapie identyfikacji urządzenia"),
                      std::string::npos)
                << out;
        }
        Emu.reset();
    }
}

// The windows and the command line are two front ends of one engine: for the same image
// and device the device receives the same commands and records.
TEST_F(TProgramRun, WindowsAndCommandLineSendTheSameFrames) {
    const guitest::TTestImage small{.Version = "210 PL",
                                    .Records = 6}; // as the device: no question in either front end
    tavemu::TEmulatorOptions options = QuickDevice();
    const std::string image = ImageFile(small);
    Start(options, {image});
    ChoosePortAndIdentify();
    ASSERT_EQ(WaitForEnd(), stDone) << LogTail(40);
    const tavemu::TDeviceCounts windows =
        DeviceReport([](const tavemu::TEmulatorReport &R) { return R.Device.Finishes > 0; }).Device;
    EndProgramAndPortThreads();
    Emu.reset();

    ASSERT_NO_FATAL_FAILURE(StartEmulator(options));
    const TCliResult result = RunCli({"program", "--port", QString::fromStdString(Emu->PortPath()),
                                      "--image", QString::fromStdString(image.substr(2))});
    ASSERT_EQ(result.Exit, 0) << result.Out << result.Err;
    const tavemu::TDeviceCounts cli =
        DeviceReport([](const tavemu::TEmulatorReport &R) { return R.Device.Finishes > 0; }).Device;
    EXPECT_EQ(cli.Erase1, windows.Erase1);
    EXPECT_EQ(cli.Erase2, windows.Erase2);
    EXPECT_EQ(cli.Starts, windows.Starts);
    EXPECT_EQ(cli.Records, windows.Records);
    EXPECT_EQ(cli.RecordRepeats, windows.RecordRepeats);
    EXPECT_EQ(cli.Ends, windows.Ends);
    EXPECT_EQ(cli.Finishes, windows.Finishes);
    EXPECT_EQ(cli.Records, 6u);
}

// Whatever happens around the program while it programs a unit, the unit is programmed to
// its end (the device's memory holds the image) and the exit status says what was kept: a
// reader of the output that goes away (| head), a full disk under the output, a hang-up
// of the terminal while the records go out.
TEST_F(TProgramRun, CliProgramsTheUnitToItsEndWhateverHappensAroundIt) {
    enum class TAround { HeadReadsThreeLines, FullDisk, HangUp };
    const struct {
        const char *Name;
        TAround Around;
        int Exit;
        const char *Says; // on stderr
    } cases[] = {
        {"--json | head -n 3", TAround::HeadReadsThreeLines, 6,
         "Zapis na standardowe wyjście nie powiódł się"},
        {"--json > /dev/full", TAround::FullDisk, 6,
         "Zapis na standardowe wyjście nie powiódł się"},
        {"kill -HUP during the records", TAround::HangUp, 0, "Podsumowanie: zaprogramowano"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        tavemu::TEmulatorOptions options = QuickDevice();
        options.Device.AckDelay = 20ms; // records go out long enough for the signal
        ASSERT_NO_FATAL_FAILURE(StartEmulator(options));
        QTemporaryDir dir;
        const guitest::TTestImage small{.Version = "210 PL", .Records = 20};
        const std::string image = dir.filePath("image.bin").toStdString();
        ASSERT_TRUE(guitest::WriteImage(image, small));
        const std::string log = dir.filePath("run.log").toStdString();
        const QStringList args{"program",
                               "--port",
                               QString::fromStdString(Emu->PortPath()),
                               "--image",
                               QString::fromStdString(image),
                               "--json",
                               "--log",
                               QString::fromStdString(log)};

        QProcess cli;
        cli.setStandardInputFile(QProcess::nullDevice());
        if (c.Around == TAround::HeadReadsThreeLines) {
            // As a shell runs it: the program's status is the pipe's first.
            cli.start("bash", QStringList{"-c",
                                          "\"$0\" \"$@\" | head -n 3 >/dev/null; "
                                          "exit ${PIPESTATUS[0]}",
                                          TAV_CLI_PATH} +
                                  args);
        } else {
            if (c.Around == TAround::FullDisk)
                cli.setStandardOutputFile("/dev/full");
            cli.start(QStringLiteral(TAV_CLI_PATH), args);
        }
        ASSERT_TRUE(cli.waitForStarted(CliTimeoutMs));
        if (c.Around == TAround::HangUp) {
            EXPECT_TRUE(Emu->WaitUntil(
                [](const tavemu::TEmulatorReport &R) { return R.Device.Records >= 2; },
                std::chrono::milliseconds(StepTimeoutMs)));
            ::kill(static_cast<pid_t>(cli.processId()), SIGHUP);
        }
        ASSERT_TRUE(cli.waitForFinished(CliTimeoutMs)) << "tav100-cli did not end";
        const std::string err = Text(cli.readAllStandardError());
        EXPECT_EQ(cli.exitStatus(), QProcess::NormalExit) << "ended by a signal";
        EXPECT_EQ(cli.exitCode(), c.Exit) << err;
        EXPECT_NE(err.find(c.Says), std::string::npos) << err;
        const tavemu::TEmulatorReport report =
            DeviceReport([](const tavemu::TEmulatorReport &R) { return R.Device.Finishes > 0; });
        EXPECT_EQ(report.Device.Finishes, 1u) << Emu->ReportText();
        EXPECT_EQ(FirstDifference(Emu->Memory(), ExpectedMemoryOf(image)), -1) << Emu->ReportText();
        // The log ends with the run's summary, a whole line.
        std::ifstream in(log, std::ios::binary);
        const std::string kept((std::istreambuf_iterator<char>(in)), {});
        ASSERT_FALSE(kept.empty());
        EXPECT_EQ(kept.back(), '\n');
        EXPECT_NE(kept.find("Podsumowanie: zaprogramowano"), std::string::npos);
        Emu.reset();
    }
}

// An input without line breaks (/dev/zero) is no operator: the series ends at once, in
// little memory, having begun no unit.
TEST_F(TProgramRun, CliSeriesEndsAtOnceOnAnEndlessInput) {
    ASSERT_NO_FATAL_FAILURE(StartEmulator(QuickDevice()));
    // 256 MiB of address space: the program's threads and libraries, not a growing line.
    // AddressSanitizer reserves its shadow memory beyond any such bound; there the end in
    // time alone shows that the line does not grow.
#ifdef __SANITIZE_ADDRESS__
    const QString bound;
#else
    const QString bound = "ulimit -v 262144 && ";
#endif
    QProcess cli;
    cli.start("bash", {"-c", bound + "exec \"$0\" series --port \"$1\" < /dev/zero", TAV_CLI_PATH,
                       QString::fromStdString(Emu->PortPath())});
    ASSERT_TRUE(cli.waitForStarted(CliTimeoutMs));
    ASSERT_TRUE(cli.waitForFinished(CliTimeoutMs)) << "the series waits for a line for ever";
    const std::string out = Text(cli.readAllStandardOutput());
    EXPECT_EQ(cli.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(cli.exitCode(), 0) << out << Text(cli.readAllStandardError());
    EXPECT_NE(out.find("Seria: zaprogramowane: 0"), std::string::npos) << out;
    EXPECT_EQ(Emu->Report().BytesReceived, 0u) << "a unit was begun";
}

// --on-unit: the hook gets the unit's line (the result object but its type) on its input
// and the port and result in its environment; a pin written in capitals names the image's
// own hash. A hook that fails or runs past its limit is told (and logged), and ends the
// program with 0, promptly; one that is required makes the status 6.
TEST_F(TProgramRun, CliHandsEachUnitToItsHook) {
    ASSERT_NO_FATAL_FAILURE(StartEmulator(QuickDevice()));
    QTemporaryDir dir;
    const guitest::TTestImage small{.Version = "210 PL", .Records = 5};
    const std::string image = dir.filePath("image.bin").toStdString();
    ASSERT_TRUE(guitest::WriteImage(image, small));
    std::string pin = Sha256Hex(guitest::MakeImage(small));
    for (char &c : pin)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const auto script = [&](const std::string &Name, const std::string &Body) {
        const std::string path = dir.filePath(QString::fromStdString(Name)).toStdString();
        std::ofstream(path) << "#!/bin/sh\nDIR='" << dir.path().toStdString() << "'\n" << Body;
        QFile::setPermissions(QString::fromStdString(path),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return QString::fromStdString(path);
    };
    const auto read = [&](const char *Name) {
        std::ifstream in(dir.filePath(Name).toStdString(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const QStringList run{"program", "--port", QString::fromStdString(Emu->PortPath()), "--image",
                          QString::fromStdString(image)};

    const TCliResult handed = RunCli(
        run + QStringList{"--json", "--expect-sha256", QString::fromStdString(pin), "--on-unit",
                          script("record", "cat > \"$DIR/line\"\n"
                                           "printf '%s|%s|%s' \"$TAV_PORT\" "
                                           "\"$TAV_RESULT\" \"$TAV_UNIT_ID\" > "
                                           "\"$DIR/env\"\n")});
    ASSERT_EQ(handed.Exit, 0) << handed.Err;
    const size_t last = handed.Out.rfind('\n', handed.Out.size() - 2);
    nlohmann::json result = nlohmann::json::parse(handed.Out.substr(last + 1));
    ASSERT_EQ(result.at("type"), "result");
    result.erase("type");
    const std::string line = read("line");
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\n') << "a whole line";
    EXPECT_EQ(nlohmann::json::parse(line), result);
    EXPECT_EQ(read("env"), Emu->PortPath() + "|programmed|");

    const struct {
        const char *Name;
        std::string Body;
        QStringList Options;
        int Exit;
        const char *Says;
    } failing[] = {
        {"fails", "echo 'MES unreachable' >&2\nexit 2\n", {}, 0, "zakończył się kodem 2."},
        {"fails and is required",
         "echo 'MES unreachable' >&2\nexit 2\n",
         {"--on-unit-required"},
         6,
         "Kolejne urządzenia nie są przyjmowane (--on-unit-required)."},
        {"hangs",
         "echo 'MES unreachable'\nsleep 300\n",
         {"--on-unit-timeout", "1"},
         0,
         "nie skończył się w ciągu 1 s: zatrzymano go wraz z procesami"},
    };
    for (const auto &c : failing) {
        SCOPED_TRACE(c.Name);
        const QString log = dir.filePath(QString(c.Name).replace(' ', '-') + ".log");
        QElapsedTimer took;
        took.start();
        const TCliResult ran =
            RunCli(run + QStringList{"--quiet", "--log", log, "--on-unit", script("hook", c.Body)} +
                   c.Options);
        EXPECT_LT(took.elapsed(), CliTimeoutMs / 2) << "the program waited for the hook";
        EXPECT_EQ(ran.Exit, c.Exit) << ran.Out << ran.Err;
        EXPECT_EQ(ran.Out, std::string(texts::Programmed) + "\n");
        const std::string told = "Program --on-unit " + dir.filePath("hook").toStdString() +
                                 " (port " + Emu->PortPath() + ", wynik programmed) ";
        EXPECT_NE(ran.Err.find(told), std::string::npos) << ran.Err;
        EXPECT_NE(ran.Err.find(c.Says), std::string::npos) << ran.Err;
        EXPECT_NE(ran.Err.find("Wypisał:\n  MES unreachable"), std::string::npos) << ran.Err;
        std::ifstream in(log.toStdString());
        const std::string logged{std::istreambuf_iterator<char>(in), {}};
        EXPECT_NE(logged.find(told), std::string::npos) << logged;
    }
}

} // namespace
