// tav100-cli's ports on the fake sysfs and /dev tree: --port resolved from an adapter's
// identity or socket before anything is opened (the one match taken, an ambiguous or
// unknown identity refused with its candidates and exit status 4, what is no identity
// with 2), and ports --watch telling adapters plugged in and pulled out, as text and as
// JSON lines.
#include "fake_sysfs.h"
#include "open_watch.h"
#include "portchoice.h"
#include "unitrun.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using testsupport::Usb1;

// The fake tree with a second FT232R (serial B777) beside the first.
class CliPorts : public testsupport::UsbPorts {
protected:
    void SetUp() override {
        UsbPorts::SetUp();
        AddUsbDevice(Usb1 + "/1-3", {{"idVendor", "0403"},
                                     {"idProduct", "6001"},
                                     {"manufacturer", "FTDI"},
                                     {"product", "FT232R USB UART"},
                                     {"serial", "B777"}});
        AddTty("ttyUSB1", Usb1 + "/1-3/1-3:1.0/ttyUSB1");
        ByPathUsb1 = AddByPath("pci-0000:00:14.0-usb-0:3:1.0-port0", "ttyUSB1");
    }

    // --port Given resolved over the fake tree's list while its nodes are watched for opens.
    int Resolve(const std::string &Given, cli::TOptions &Options, std::string &Message) {
        testsupport::OpenWatch opens;
        EXPECT_TRUE(opens.Ready() && opens.Add(Source().DevDir));
        Options.Command = cli::TCommand::Program;
        Options.Port = Given;
        const int status = cli::ResolvePortOption(Options, cli::SortedPorts(Source()), Message);
        EXPECT_EQ(opens.Opened(), std::vector<std::string>{}) << "nothing is opened to resolve";
        return status;
    }

    std::string ByPathUsb1;
};

TEST_F(CliPorts, PortOptionTakesTheOneMatchingAdapter) {
    const struct {
        std::string Given;
        std::string Port;
    } cases[] = {
        {"usb:B777", Dev("ttyUSB1")},
        {"usb:0403:6001:A12345", Dev("ttyUSB0")},
        {"usb:2341:0043", Dev("ttyACM0")},
        {ByPathUsb1, Dev("ttyUSB1")},
    };
    for (const auto &c : cases) {
        cli::TOptions options;
        std::string message;
        EXPECT_EQ(Resolve(c.Given, options, message), cli::ExitProgrammed) << c.Given;
        EXPECT_EQ(options.Port, c.Port) << c.Given;
        EXPECT_EQ(options.PortGiven, c.Given) << "the report names what was given";
        EXPECT_EQ(message, "");
    }
    // A plain name stays as it is, and nothing else is given.
    cli::TOptions options;
    std::string message;
    EXPECT_EQ(Resolve("/dev/ttyS9", options, message), cli::ExitProgrammed);
    EXPECT_EQ(options.Port, "/dev/ttyS9");
    EXPECT_EQ(options.PortGiven, "");
}

// A station's ports, each resolved as one is; one port named twice (by a name and an
// identity, by two identities, by a name and its socket's link) is refused before anything
// opens.
TEST_F(CliPorts, StationPortsAreResolvedAndAPortNamedTwiceIsRefused) {
    const struct {
        std::vector<std::string> Given;
        int Status;
        std::vector<std::string> Ports; // as resolved, when taken
    } cases[] = {
        {{"usb:B777", "usb:2341:0043", "/dev/ttyS9"},
         cli::ExitProgrammed,
         {Dev("ttyUSB1"), Dev("ttyACM0"), "/dev/ttyS9"}},
        {{Dev("ttyUSB1"), "usb:B777"}, cli::ExitUsage, {}},
        {{"usb:0403:6001:B777", "usb:B777"}, cli::ExitUsage, {}},
        {{Dev("ttyUSB1"), ByPathUsb1}, cli::ExitUsage, {}},
        {{Dev("ttyUSB0"), "usb:FFFF"}, cli::ExitPortNotOpen, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Given.back());
        cli::TOptions options;
        options.Command = cli::TCommand::Series;
        for (const std::string &given : c.Given)
            options.Ports.push_back({given, {}});
        std::string message;
        testsupport::OpenWatch opens;
        ASSERT_TRUE(opens.Ready() && opens.Add(Source().DevDir));
        EXPECT_EQ(cli::ResolvePortOptions(options, cli::SortedPorts(Source()), message), c.Status)
            << message;
        EXPECT_EQ(opens.Opened(), std::vector<std::string>{}) << "nothing is opened to resolve";
        if (c.Status == cli::ExitUsage) {
            EXPECT_NE(message.find("każdy port podaje się raz"), std::string::npos) << message;
        }
        if (c.Status != cli::ExitProgrammed)
            continue;
        ASSERT_EQ(options.Ports.size(), c.Ports.size());
        for (size_t i = 0; i < c.Ports.size(); ++i) {
            EXPECT_EQ(options.Ports[i].Port, c.Ports[i]);
            EXPECT_EQ(options.Ports[i].Given, c.Ports[i] == c.Given[i] ? "" : c.Given[i]);
        }
        EXPECT_EQ(options.Port, c.Ports[0]);
        EXPECT_EQ(options.PortGiven, c.Given[0]);
    }
}

TEST_F(CliPorts, PortOptionRefusesAnAmbiguousOrUnknownAdapterListingTheCandidates) {
    const std::string ftdiA = Dev("ttyUSB0") + "  FTDI FT232R USB UART (0403:6001, serial A12345";
    const std::string ftdiB = Dev("ttyUSB1") + "  FTDI FT232R USB UART (0403:6001, serial B777";
    const std::string board = Dev("ttyACM0") + "  Arduino";
    const std::string uart = "\n  " + Dev("ttyS0") + "\n";
    const struct {
        std::string Given;
        int Status;
        const char *Says;
        std::vector<std::string> Listed, NotListed;
    } cases[] = {
        {"usb:0403:6001",
         cli::ExitPortNotOpen,
         "Do usb:0403:6001 pasuje kilka portów",
         {ftdiA, ftdiB},
         {board, Dev("ttyS0")}},
        {"usb:C999",
         cli::ExitPortNotOpen,
         "Żaden port nie pasuje do usb:C999",
         {ftdiA, ftdiB, board, uart},
         {}},
        {Root.string() + "/dev/serial/by-path/pci-0000:00:14.0-usb-0:7:1.0-port0",
         cli::ExitPortNotOpen,
         "Żaden port nie pasuje do",
         {ftdiA, board},
         {}},
        // What follows "usb:" is no identity: the command line is wrong, not the port.
        {"usb:0403:60", cli::ExitUsage, "usb:NUMER_SERYJNY, usb:VVVV:PPPP albo", {}, {ftdiA}},
        // The operator's own text reaches the terminal plain.
        {"usb:\x1b]0;x\x07", cli::ExitPortNotOpen, "Żaden port nie pasuje do usb:", {}, {"\x1b"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Given);
        cli::TOptions options;
        std::string message;
        EXPECT_EQ(Resolve(c.Given, options, message), c.Status);
        EXPECT_EQ(options.Port, c.Given) << "no port chosen";
        EXPECT_EQ(options.PortGiven, "");
        EXPECT_NE(message.find(c.Says), std::string::npos) << message;
        for (const std::string &line : c.Listed)
            EXPECT_NE((message + "\n").find(line), std::string::npos) << line << "\n" << message;
        for (const std::string &line : c.NotListed)
            EXPECT_EQ(message.find(line), std::string::npos) << line << "\n" << message;
    }
}

// One end of a pipe as a FILE for the watch to write on, the other read line by line with
// a deadline.
class PipeLines {
public:
    PipeLines() {
        int fds[2] = {-1, -1};
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        Read = fds[0];
        Write = ::fdopen(fds[1], "w");
    }
    ~PipeLines() {
        if (Write != nullptr)
            std::fclose(Write);
        if (Read >= 0)
            ::close(Read);
    }
    std::FILE *File() const { return Write; }
    // The next line, or none when nothing whole came within the limit.
    std::optional<std::string> Next(std::chrono::seconds Limit = std::chrono::seconds(20)) {
        const auto until = std::chrono::steady_clock::now() + Limit;
        for (;;) {
            if (const size_t end = Buffer.find('\n'); end != std::string::npos) {
                std::string line = Buffer.substr(0, end);
                Buffer.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            pollfd fd{Read, POLLIN, 0};
            if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char chunk[512];
            const ssize_t n = ::read(Read, chunk, sizeof chunk);
            if (n <= 0)
                return std::nullopt;
            Buffer.append(chunk, static_cast<size_t>(n));
        }
    }

private:
    int Read = -1;
    std::FILE *Write = nullptr;
    std::string Buffer;
};

// ports --watch run on the fake tree in a thread of its own until the test stops it.
class WatchRun {
public:
    WatchRun(const platform::PortListSource &Source, bool Json) {
        Ended = std::async(std::launch::async, [this, Source, Json] {
            return cli::WatchPorts(Source, Json, Out.File(), Err.File(),
                                   [this] { return Stop.load(); });
        });
    }
    ~WatchRun() { Finish(); }
    int Finish() {
        Stop = true;
        return Ended.valid() ? Ended.get() : Status;
    }

    PipeLines Out, Err;
    std::atomic<bool> Stop{false};
    std::future<int> Ended;
    int Status = -1;
};

TEST_F(CliPorts, WatchTellsAdaptersPluggedInAndPulledOutAsJson) {
    WatchRun run(Source(), true);
    const std::optional<std::string> ready = run.Err.Next();
    ASSERT_TRUE(ready) << "the watch says it runs";
    EXPECT_NE(ready->find("Ctrl+C"), std::string::npos) << *ready;

    // A third converter plugged into the fourth socket: its sysfs entry and udev's name
    // first, so that whichever the watch sees first, the listing finds them all.
    AddUsbDevice(Usb1 + "/1-4", {{"idVendor", "10c4"},
                                 {"idProduct", "ea60"},
                                 {"manufacturer", "Silicon Labs"},
                                 {"product", "CP2102 USB to UART Bridge Controller"},
                                 {"serial", "0001"}});
    AddTty("ttyUSB5", Usb1 + "/1-4/1-4:1.0/ttyUSB5");
    const std::string socket = AddByPath("pci-0000:00:14.0-usb-0:4:1.0-port0", "ttyUSB5");
    WriteFile("dev/ttyUSB5", "");
    const std::optional<std::string> arrived = run.Out.Next();
    ASSERT_TRUE(arrived) << "an arrival told";
    const nlohmann::json in = nlohmann::json::parse(*arrived);
    EXPECT_EQ(in.at("event"), "arrived");
    EXPECT_EQ(in.at("port"), Dev("ttyUSB5"));
    EXPECT_EQ(in.at("location"), socket);
    EXPECT_EQ(in.at("usb").at("serial"), "0001");
    EXPECT_EQ(in.at("usb").at("vendor_id"), "10c4");

    // The first converter pulled out: told with what it was.
    fs::remove_all(Root / "class" / "tty" / "ttyUSB0");
    fs::remove(ById);
    fs::remove(ByPathUsb0);
    fs::remove(Root / "dev" / "ttyUSB0");
    const std::optional<std::string> removed = run.Out.Next();
    ASSERT_TRUE(removed) << "a removal told";
    const nlohmann::json out = nlohmann::json::parse(*removed);
    EXPECT_EQ(out.at("event"), "removed");
    EXPECT_EQ(out.at("port"), Dev("ttyUSB0"));
    EXPECT_EQ(out.at("usb").at("serial"), "A12345");
    EXPECT_EQ(out.at("location"), ByPathUsb0);

    EXPECT_EQ(run.Finish(), cli::ExitProgrammed) << "stopped, as by Ctrl+C";
}

TEST_F(CliPorts, WatchTellsArrivalsAsLinesOfText) {
    WatchRun run(Source(), false);
    ASSERT_TRUE(run.Err.Next()) << "the watch says it runs";
    AddTty("ttyS1", testsupport::Legacy8250 + "1");
    AddSerialAttributes("ttyS1", "4", "0x2F8", "0x0");
    WriteFile("dev/ttyS1", "");
    const std::optional<std::string> line = run.Out.Next();
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, "podłączono: " + Dev("ttyS1"));
    EXPECT_EQ(run.Finish(), cli::ExitProgrammed);
}

TEST_F(CliPorts, WatchWithoutADeviceFolderSaysWhy) {
    platform::PortListSource source = Source();
    source.DevDir = (Root / "nowhere").string();
    PipeLines out, err;
    EXPECT_EQ(cli::WatchPorts(source, false, out.File(), err.File(), [] { return false; }),
              cli::ExitFailed);
    std::fflush(err.File());
    const std::optional<std::string> why = err.Next();
    ASSERT_TRUE(why);
    EXPECT_NE(why->find("nie można śledzić portów"), std::string::npos) << *why;
}

} // namespace
