// tav100-cli's command line without starting the program: what each option sets, the
// refusals with their Polish reasons, the rule for an option given twice, and the run's
// time limit that follows the image.
#include "options.h"

#include "accepted_image.h"
#include "protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

extern const unsigned char BuiltInImage[];
extern const std::size_t BuiltInImageSize;

namespace {

using cli::TAnswer;
using cli::TCommand;
using Args = std::vector<std::string>;

TEST(CliOptions, ProgramTakesEveryOption) {
    std::string error;
    const auto o = cli::ParseOptions({"program", "--port", "/dev/ttyUSB0", "--image", "fw.img",
                                      "--no", "-q", "--log", "run.log"},
                                     error);
    ASSERT_TRUE(o.has_value()) << error;
    EXPECT_EQ(o->Command, TCommand::Program);
    EXPECT_EQ(o->Port, "/dev/ttyUSB0");
    EXPECT_EQ(o->Image, "fw.img");
    EXPECT_EQ(o->Answer, TAnswer::No);
    EXPECT_TRUE(o->Quiet);
    EXPECT_EQ(o->LogFile, "run.log");

    const auto plain = cli::ParseOptions({"program", "--port", "COM3"}, error);
    ASSERT_TRUE(plain.has_value()) << error;
    EXPECT_EQ(plain->Image, "") << "the built-in image";
    EXPECT_EQ(plain->Answer, TAnswer::Ask);
    EXPECT_FALSE(plain->Quiet);
    EXPECT_EQ(plain->LogFile, "");
}

TEST(CliOptions, CommandsWithoutOptions) {
    const std::pair<Args, TCommand> cases[] = {{{"ports"}, TCommand::Ports},
                                               {{"--help"}, TCommand::Help},
                                               {{"-h"}, TCommand::Help},
                                               {{"--version"}, TCommand::Version}};
    for (const auto &[args, command] : cases) {
        std::string error;
        const auto o = cli::ParseOptions(args, error);
        ASSERT_TRUE(o.has_value()) << args[0] << ": " << error;
        EXPECT_EQ(o->Command, command) << args[0];
    }
}

TEST(CliOptions, SeriesTakesItsOptionsAndJson) {
    std::string error;
    const auto o = cli::ParseOptions({"series", "--port", "/dev/ttyUSB0", "--count", "25",
                                      "--report", "units.jsonl", "--policy", "upgrade", "--wait",
                                      "--json", "--timeout", "90"},
                                     error);
    ASSERT_TRUE(o.has_value()) << error;
    EXPECT_EQ(o->Command, TCommand::Series);
    EXPECT_EQ(o->Count, 25);
    EXPECT_EQ(o->ReportFile, "units.jsonl");
    EXPECT_EQ(o->Policy, TPolicy::Upgrade);
    EXPECT_TRUE(o->Wait);
    EXPECT_TRUE(o->Json);
    EXPECT_EQ(o->RunLimit, std::chrono::seconds(90));
    EXPECT_TRUE(o->RunLimitGiven);

    const auto plain = cli::ParseOptions({"series", "--port", "COM3"}, error);
    ASSERT_TRUE(plain.has_value()) << error;
    EXPECT_EQ(plain->Count, 0) << "until Ctrl+C or the end of the input";
    EXPECT_EQ(plain->Policy, TPolicy::SameOk);
    EXPECT_FALSE(plain->Wait);
    EXPECT_FALSE(plain->Json);
    EXPECT_FALSE(plain->RunLimitGiven) << "the image's size sets it";

    const auto program = cli::ParseOptions({"program", "--port", "COM3", "--json"}, error);
    ASSERT_TRUE(program.has_value()) << error;
    EXPECT_TRUE(program->Json);
    const auto ports = cli::ParseOptions({"ports", "--json"}, error);
    ASSERT_TRUE(ports.has_value()) << error;
    EXPECT_EQ(ports->Command, TCommand::Ports);
    EXPECT_TRUE(ports->Json);
}

// A station: every --port in order, with the options that stamp and retry its units.
TEST(CliOptions, SeriesTakesSeveralPortsAndTheStationsOptions) {
    std::string error;
    const auto o = cli::ParseOptions({"series", "--port", "/dev/ttyUSB0", "--port", "usb:A1B2",
                                      "--port", "COM7", "--policy", "upgrade", "--unit-id-required",
                                      "--operator", "Żaneta Łącka", "--lot", "2026-W51", "--retry",
                                      "2", "--port-fail-limit", "5"},
                                     error);
    ASSERT_TRUE(o.has_value()) << error;
    ASSERT_EQ(o->Ports.size(), 3u);
    EXPECT_EQ(o->Ports[0].Port, "/dev/ttyUSB0");
    EXPECT_EQ(o->Ports[1].Port, "usb:A1B2");
    EXPECT_EQ(o->Ports[2].Port, "COM7");
    EXPECT_EQ(o->Port, "/dev/ttyUSB0");
    EXPECT_TRUE(o->UnitIdRequired);
    EXPECT_EQ(o->Operator, "Żaneta Łącka");
    EXPECT_EQ(o->Lot, "2026-W51");
    EXPECT_EQ(o->Retry, 2);
    EXPECT_EQ(o->PortFailLimit, 5);

    const auto plain = cli::ParseOptions({"series", "--port", "COM3", "--retry", "0"}, error);
    ASSERT_TRUE(plain.has_value()) << error;
    EXPECT_EQ(plain->Retry, 0);
    EXPECT_EQ(plain->PortFailLimit, cli::DefaultPortFailLimit);
    EXPECT_FALSE(plain->UnitIdRequired);
    EXPECT_EQ(plain->Operator, "");
    EXPECT_EQ(plain->Lot, "");
}

// The version policy of each mode when --policy is not given: a series takes the same
// version, a series that waits for its units takes only older ones, so that a unit power
// cycled after programming is skipped; --policy always wins.
TEST(CliOptions, DefaultPolicyFollowsTheMode) {
    const struct {
        std::vector<std::string> Args;
        TPolicy Policy;
    } cases[] = {
        {{"series", "--port", "COM3"}, TPolicy::SameOk},
        {{"series", "--port", "COM3", "--wait"}, TPolicy::Upgrade},
        {{"series", "--wait", "--port", "COM3", "--policy", "same-ok"}, TPolicy::SameOk},
        {{"series", "--port", "COM3", "--policy", "any", "--wait"}, TPolicy::Any},
    };
    for (const auto &c : cases) {
        std::string error;
        const auto o = cli::ParseOptions(c.Args, error);
        ASSERT_TRUE(o.has_value()) << error;
        EXPECT_EQ(o->Policy, c.Policy) << c.Args.size();
    }
}

// The pinned image and the hook belong to both program and series; the pin is kept in
// lower case, as the report line's image.sha256 has it.
TEST(CliOptions, PinAndHookOptions) {
    const std::string upper(64, 'A');
    for (const char *command : {"program", "series"}) {
        std::string error;
        const auto o =
            cli::ParseOptions({command, "--port", "COM3", "--expect-sha256", upper, "--on-unit",
                               "/opt/mes/send", "--on-unit-timeout", "5", "--on-unit-required"},
                              error);
        ASSERT_TRUE(o.has_value()) << command << ": " << error;
        EXPECT_EQ(o->ExpectSha256, std::string(64, 'a')) << command;
        EXPECT_EQ(o->Hook.Path, "/opt/mes/send") << command;
        EXPECT_EQ(o->Hook.Timeout, std::chrono::seconds(5)) << command;
        EXPECT_TRUE(o->Hook.Required) << command;
    }
    std::string error;
    const auto plain = cli::ParseOptions({"program", "--port", "COM3"}, error);
    ASSERT_TRUE(plain.has_value()) << error;
    EXPECT_EQ(plain->ExpectSha256, "") << "any accepted image";
    EXPECT_EQ(plain->Hook.Path, "") << "no hook";
    EXPECT_EQ(plain->Hook.Timeout, std::chrono::seconds(30));
    EXPECT_FALSE(plain->Hook.Required);
}

TEST(CliOptions, ReportTakesFilesAndJson) {
    const struct {
        Args Line;
        std::vector<std::string> Files;
        bool Json;
    } cases[] = {
        {{"report", "a.jsonl"}, {"a.jsonl"}, false},
        {{"report", "--json", "a.jsonl", "b.jsonl"}, {"a.jsonl", "b.jsonl"}, true},
        {{"report", "a.jsonl", "--json"}, {"a.jsonl"}, true},
        // After "--" a name that begins with a dash is a file's.
        {{"report", "--", "--json", "-"}, {"--json", "-"}, false},
    };
    for (const auto &c : cases) {
        std::string error;
        const auto o = cli::ParseOptions(c.Line, error);
        ASSERT_TRUE(o.has_value()) << c.Line[1] << ": " << error;
        EXPECT_EQ(o->Command, TCommand::Report);
        EXPECT_EQ(o->Files, c.Files) << c.Line[1];
        EXPECT_EQ(o->Json, c.Json) << c.Line[1];
    }
}

// An option given again with the same value says the same thing twice; a flag may be
// repeated. Each line here is taken.
TEST(CliOptions, RepeatsThatSayTheSameAreTaken) {
    const Args cases[] = {
        {"program", "--port", "/dev/ttyS0", "--port", "/dev/ttyS0"},
        {"program", "--port", "/dev/ttyS0", "--image", "a.img", "--image", "a.img"},
        {"program", "--port", "/dev/ttyS0", "--log", "r.log", "--yes", "--log", "r.log"},
        {"program", "--port", "/dev/ttyS0", "--yes", "--yes", "--quiet", "-q"},
    };
    for (const Args &args : cases) {
        std::string error;
        const auto o = cli::ParseOptions(args, error);
        ASSERT_TRUE(o.has_value()) << args[3] << " " << args[4] << ": " << error;
        EXPECT_EQ(o->Port, "/dev/ttyS0");
    }
}

TEST(CliOptions, RefusalsNameTheirReason) {
    const struct {
        Args Line;
        const char *Says;
    } cases[] = {
        {{}, "brak polecenia"},
        {{"frobnicate"}, "nieznane polecenie: frobnicate"},
        {{"ports", "--port", "x"}, "nadmiarowy argument: --port"},
        {{"program"}, "program wymaga --port PORT"},
        {{"program", "--port"}, "brak wartości opcji --port"},
        {{"program", "--port", "x", "--colour"}, "nieznana opcja: --colour"},
        {{"program", "--port", "x", "--yes", "--no"}, "--yes i --no wykluczają się"},
        // A value option given again with another value: which one was meant is unknown,
        // and the wrong port or image must never be programmed.
        {{"program", "--port", "/dev/ttyUSB0", "--port", "/dev/ttyUSB1"},
         "opcja --port podana dwa razy z różnymi wartościami: /dev/ttyUSB0 i /dev/ttyUSB1"},
        {{"program", "--port", "x", "--image", "a.img", "--yes", "--image", "b.img"},
         "opcja --image podana dwa razy z różnymi wartościami: a.img i b.img"},
        {{"program", "--log", "a.log", "--port", "x", "--log", "./a.log"},
         "opcja --log podana dwa razy"},
        // The series' options belong to the series; its version question is --policy's.
        {{"program", "--port", "x", "--count", "3"}, "nieznana opcja: --count"},
        {{"series"}, "series wymaga --port PORT"},
        {{"series", "--port", "x", "--yes"}, "odpowiada --policy, nie --yes"},
        {{"series", "--port", "x", "--count", "0"}, "--count wymaga liczby"},
        {{"series", "--port", "x", "--count", "3x"}, "--count wymaga liczby"},
        {{"series", "--port", "x", "--policy", "newer"}, "--policy przyjmuje upgrade"},
        {{"series", "--port", "x", "--count", "2", "--count", "3"}, "opcja --count podana dwa"},
        {{"ports", "--wait"}, "nadmiarowy argument: --wait"},
        // A station: each port once, its version question answered beforehand, a unit ID
        // asked only where there is a prompt, and texts a report can hold.
        {{"series", "--port", "a", "--port", "b", "--policy", "any", "--port", "a"},
         "port a podano dwa razy"},
        {{"series", "--port", "a", "--port", "b"}, "z kilkoma portami wymagane jest --policy"},
        {{"program", "--port", "a", "--port", "b"}, "opcja --port podana dwa razy"},
        {{"series", "--port", "a", "--wait", "--unit-id-required"}, "--unit-id-required"},
        {{"program", "--port", "a", "--unit-id-required"}, "nieznana opcja: --unit-id-required"},
        {{"series", "--port", "a", "--retry", "-1"}, "--retry wymaga liczby od 0 do 100"},
        {{"series", "--port", "a", "--retry", "101"}, "--retry wymaga liczby od 0 do 100"},
        {{"series", "--port", "a", "--port-fail-limit", "0"}, "--port-fail-limit wymaga liczby"},
        {{"series", "--port", "a", "--operator", "Jan\x1b[2J"}, "znak sterujący"},
        {{"series", "--port", "a", "--lot", std::string(65, 'L')}, "więcej niż 64 znaków"},
        // A pin is a SHA-256: 64 hex digits, nothing more, nothing less.
        {{"program", "--port", "x", "--expect-sha256", std::string(63, 'a')}, "64 cyfr"},
        {{"program", "--port", "x", "--expect-sha256", std::string(65, 'a')}, "64 cyfr"},
        {{"series", "--port", "x", "--expect-sha256", std::string(63, 'a') + "g"}, "64 cyfr"},
        {{"program", "--port", "x", "--expect-sha256", " " + std::string(63, 'a')}, "64 cyfr"},
        {{"program", "--port", "x", "--on-unit", ""}, "pusta wartość opcji --on-unit"},
        {{"program", "--port", "x", "--on-unit", "h", "--on-unit-timeout", "0"},
         "--on-unit-timeout wymaga liczby sekund"},
        {{"program", "--port", "x", "--on-unit-timeout", "5"}, "wymagają --on-unit PROGRAM"},
        {{"series", "--port", "x", "--on-unit-required"}, "wymagają --on-unit PROGRAM"},
        {{"report"}, "report wymaga co najmniej jednego PLIKU"},
        {{"report", "--json"}, "report wymaga co najmniej jednego PLIKU"},
        {{"report", "--port", "x"}, "nieznana opcja: --port"},
        {{"report", "a.jsonl", ""}, "pusta nazwa pliku raportu"},
    };
    for (const auto &c : cases) {
        std::string line;
        for (const std::string &a : c.Line)
            line += a + " ";
        std::string error;
        EXPECT_FALSE(cli::ParseOptions(c.Line, error).has_value()) << line;
        EXPECT_NE(error.find(c.Says), std::string::npos) << line << "\ngot: " << error;
    }
}

// Without --timeout a run may take 600 s and twice the line time of the image's record
// frames and their answers at 9600 bit/s, at most a day.
TEST(RunLimit, FollowsTheImage) {
    const auto records = [](size_t Count, uint16_t Length) {
        TLDane record;
        record.Length = Length;
        return std::vector<TLDane>(Count, record);
    };
    const struct {
        const char *Name;
        std::vector<TLDane> Records;
        long Seconds;
    } cases[] = {
        {"no record", {}, 600},
        // 5 + 261 + 7 bytes twice over: 0.57 s, a whole second begun.
        {"one full record", records(1, 261), 601},
        // The largest image the size bound accepts: every address in a record of its own,
        // 5 + 6 + 7 bytes each, twice over: 2,457.6 s.
        {"the largest image", records(65536, 6), 3058},
        {"more than a day's line", records(200000, 261), 86400},
    };
    for (const auto &c : cases)
        EXPECT_EQ(cli::RunLimitFor(c.Records).count(), c.Seconds) << c.Name;

    // The built-in image: its frames as the programmer builds them, and their answers.
    const TImageAcceptance builtIn = AcceptImage("", [] {
        return std::optional<Bytes>(Bytes(BuiltInImage, BuiltInImage + BuiltInImageSize));
    });
    ASSERT_TRUE(builtIn.Image) << builtIn.Problem;
    double lineSeconds = 0;
    for (const TLDane &record : builtIn.Image->RecordList)
        lineSeconds += (wire::BuildRecord(record).Length + wire::RecordAnswerSize) * 10.0 / 9600.0;
    const long limit = cli::RunLimitFor(builtIn.Image->RecordList).count();
    EXPECT_GE(limit, 600 + 2 * lineSeconds);
    EXPECT_LT(limit, 600 + 2 * lineSeconds + 1);
}

} // namespace
