// tav100-cli against the device emulator: the exit status, what the operator reads and
// the device's memory for a table of devices, images and command lines; Ctrl+C during a
// run; the program links no Qt; and the windows and the command line send the device
// the same frames for the same image.
#include "accepted_image.h"
#include "e2e_support.h"

#include "firmware.h"
#include "texts.h"

#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <functional>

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

enum class TImage { BuiltIn, Small, Damaged };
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
    {"damagedimage",
     Plain,
     TImage::Damaged,
     {"--yes"},
     3,
     InvalidImageText,
     TMemoryAfter::Untouched},
};

class CliRun : public TProgramRun, public ::testing::WithParamInterface<TCliCase> {};

TEST_P(CliRun, EndsWithItsStatusAndMessage) {
    const TCliCase &c = GetParam();
    tavemu::TEmulatorOptions options = QuickDevice();
    c.Device(options);
    Emu = std::make_unique<tavemu::TEmulator>(options);
    std::string error;
    ASSERT_TRUE(Emu->Start(error)) << error;

    QTemporaryDir dir;
    QStringList args{"program", "--port", QString::fromStdString(Emu->PortPath())};
    std::string image;
    if (c.Image != TImage::BuiltIn) {
        guitest::TTestImage small;
        small.Records = 5;
        small.Version = "210 PL";
        small.Damaged = c.Image == TImage::Damaged;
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
        if (c.Image == TImage::Damaged) {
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
        {{"program", "--port", "/dev/tav100-no-such-port", "--yes"}, 4, "/dev/tav100-no-such-port"},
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
    Emu = std::make_unique<tavemu::TEmulator>(options);
    std::string error;
    ASSERT_TRUE(Emu->Start(error)) << error;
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

// The windows and the command line are two front ends of one engine: for the same image
// and device the device receives the same commands and records.
TEST_F(TProgramRun, WindowsAndCommandLineSendTheSameFrames) {
    guitest::TTestImage small;
    small.Records = 6;
    small.Version = "210 PL"; // as the device: no question in either front end
    tavemu::TEmulatorOptions options = QuickDevice();
    const std::string image = ImageFile(small);
    Start(options, {image});
    ChoosePortAndIdentify();
    ASSERT_EQ(WaitForEnd(), stDone) << LogTail(40);
    const tavemu::TDeviceCounts windows =
        DeviceReport([](const tavemu::TEmulatorReport &R) { return R.Device.Finishes > 0; }).Device;
    EndProgramAndPortThreads();
    Emu.reset();

    Emu = std::make_unique<tavemu::TEmulator>(options);
    std::string error;
    ASSERT_TRUE(Emu->Start(error)) << error;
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

} // namespace
