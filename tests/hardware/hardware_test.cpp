// A real adapter and a real TAV-100, for what the emulator and Wine cannot show: the port's
// name as the system lists it, the device's answer on a real line, and (only when asked
// for, since it rewrites the device) a full programming run. Each test runs tav100-cli as
// the technician does and reads its JSON objects. Skipped unless TAV_TEST_PORT names the
// adapter's port; docs/HARDWARE.md says how to run them on Linux and on Windows.
//   TAV_TEST_PORT     the port (/dev/ttyUSB0, COM5)
//   TAV_TEST_PROGRAM  "yes": also program the device with the built-in image
//   TAV_TEST_CLI      tav100-cli to run, when not the one this build made
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#ifdef _WIN32
#define popen _popen
#define pclose _pclose
#else
#include <sys/wait.h>
#endif

namespace {

std::string Env(const char *Name) {
    const char *value = std::getenv(Name);
    return value != nullptr ? value : "";
}

struct TRun {
    int Status = -1;
    std::vector<nlohmann::json> Objects; // the JSON lines of stdout
    std::string Output;
};

// Runs tav100-cli with Arguments (quoted as the shell takes them), its stderr left on the
// test's own, so the technician sees the Polish texts as the run goes.
TRun RunCli(const std::string &Arguments) {
    std::string cli = Env("TAV_TEST_CLI");
    if (cli.empty())
        cli = TAV_CLI_PATH;
    std::string command = "\"" + cli + "\" " + Arguments;
#ifdef _WIN32
    command = "\"" + command + "\""; // cmd.exe takes the whole line in quotes of its own
#endif
    TRun run;
    std::FILE *out = popen(command.c_str(), "r");
    if (out == nullptr)
        return run;
    char chunk[4096];
    while (std::fgets(chunk, sizeof chunk, out) != nullptr)
        run.Output += chunk;
    const int closed = pclose(out);
#ifdef _WIN32
    run.Status = closed;
#else
    run.Status = WIFEXITED(closed) ? WEXITSTATUS(closed) : -1;
#endif
    std::istringstream lines(run.Output);
    for (std::string line; std::getline(lines, line);) {
        const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
        if (object.is_object())
            run.Objects.push_back(object);
    }
    return run;
}

// The run's result object (its last), or null.
nlohmann::json ResultOf(const TRun &Run) {
    for (auto it = Run.Objects.rbegin(); it != Run.Objects.rend(); ++it)
        if (it->value("type", "") == "result")
            return *it;
    return nullptr;
}

class RealHardware : public ::testing::Test {
protected:
    void SetUp() override {
        Port = Env("TAV_TEST_PORT");
        if (Port.empty())
            GTEST_SKIP()
                << "no adapter: set TAV_TEST_PORT to its port (TAV_TEST_PORT=/dev/ttyUSB0, "
                   "set TAV_TEST_PORT=COM5) with a TAV-100 on it; see docs/HARDWARE.md";
    }
    std::string Port;
};

TEST_F(RealHardware, TheSystemListsTheAdaptersPort) {
    const TRun run = RunCli("ports --json");
    ASSERT_EQ(run.Status, 0) << run.Output;
    std::vector<std::string> ports;
    for (const nlohmann::json &port : run.Objects)
        ports.push_back(port.value("port", ""));
    EXPECT_NE(std::find(ports.begin(), ports.end(), Port), ports.end())
        << Port << " is not among the listed ports:\n"
        << run.Output;
}

// Never programs: the version question is answered No.
TEST_F(RealHardware, TheDeviceAnswersItsIdentification) {
    const TRun run = RunCli("program --port " + Port + " --no --json");
    const nlohmann::json result = ResultOf(run);
    ASSERT_TRUE(result.is_object()) << "no result object (exit " << run.Status << "):\n"
                                    << run.Output;
    EXPECT_TRUE(result["device_version"].is_string())
        << "the device did not answer on " << Port << ":\n"
        << result.dump();
    // Answered No (5) or a device this image is not for (1, wrong-device): nothing written.
    EXPECT_TRUE(run.Status == 5 || result.value("result", "") == "wrong-device") << result.dump();
}

TEST_F(RealHardware, ProgramsTheBuiltInImageWhenAskedTo) {
    if (Env("TAV_TEST_PROGRAM") != "yes")
        GTEST_SKIP() << "rewrites the device: set TAV_TEST_PROGRAM=yes to program it";
    const TRun run = RunCli("program --port " + Port + " --yes --json");
    const nlohmann::json result = ResultOf(run);
    ASSERT_TRUE(result.is_object()) << run.Output;
    ASSERT_EQ(run.Status, 0) << result.dump();
    EXPECT_EQ(result.value("result", ""), "programmed");

    // The device now runs the image: it answers with the image's version ("2.15" of
    // "2.15 PL").
    const TRun again = RunCli("program --port " + Port + " --no --json");
    const nlohmann::json identified = ResultOf(again);
    ASSERT_TRUE(identified.is_object()) << again.Output;
    ASSERT_TRUE(identified["device_version"].is_string()) << identified.dump();
    const std::string device = identified["device_version"];
    const std::string image = result["image"].value("version", "");
    EXPECT_EQ(image.substr(0, image.find(' ')), device) << identified.dump();
}

} // namespace
