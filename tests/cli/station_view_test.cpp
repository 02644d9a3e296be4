// A station's view on a terminal: each port's line and the totals line as the operator
// reads them, and the panel kept in the terminal's last rows (a pseudo-terminal of a
// known size) below a scrolling region that the other lines use, given back at its end.
#include "pty_pair.h"
#include "stationview.h"
#include "terminaloutput.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <sys/ioctl.h>

namespace {

using cli::TPortPhase;

TEST(StationView, PortLinesTellWhatEachPortDoes) {
    cli::TPortStatus sending;
    sending.Step = "Programowanie";
    sending.Done = 16;
    sending.Records = 64;
    sending.BytesOut = 4800;
    sending.Seconds = 5;
    const struct {
        const char *Name;
        cli::TPortLineFacts Facts;
        std::string Line;
    } cases[] = {
        {"idle, nothing done yet",
         {"/dev/ttyUSB0", "FTDI FT232R", TPortPhase::Idle, 1, 1, {}, std::nullopt, {}},
         "/dev/ttyUSB0 FTDI FT232R | nr 1 | czeka na Enter | 0/0/0"},
        {"records under way: rate and time left",
         {"COM3", "", TPortPhase::Running, 3, 1, sending, TRunResult::Programmed, {2, 0, 0}},
         "COM3 | nr 3 | Programowanie 16/64 | 960 B/s | pozostało 0:15 | ostatnie: "
         "zaprogramowane | 2/0/0"},
        {"a retry",
         {"COM3",
          "",
          TPortPhase::Running,
          2,
          2,
          {"Identyfikacja urządzenia"},
          TRunResult::Failed,
          {1, 0, 0}},
         "COM3 | nr 2 (próba 2) | Identyfikacja urządzenia | ostatnie: nieudane | 1/0/0"},
        {"gone",
         {"/dev/ttyUSB1", "", TPortPhase::Absent, 4, 1, {}, TRunResult::Failed, {2, 1, 1}},
         "/dev/ttyUSB1 | nr 4 | brak portu: czekam na jego powrót | ostatnie: nieudane | 2/1/1"},
        {"out of service",
         {"/dev/ttyUSB2", "", TPortPhase::OutOfService, 4, 1, {}, TRunResult::Failed, {0, 0, 3}},
         "/dev/ttyUSB2 | nr 4 | wyłączony z pracy | ostatnie: nieudane | 0/0/3"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(cli::PortLine(c.Facts), c.Line) << c.Name;
    EXPECT_EQ(cli::TotalsLine({4, 0, 1}, 2, 185),
              "Razem: zaprogramowane: 4, pominięte: 0, nieudane: 1 | w toku: 2 | czas 3:05");
}

// The panel on a terminal of 10 rows and 40 columns: the region above it scrolls, each
// line drawn in its own row and cut to the width; a line in between goes to the region;
// the end gives the whole screen back.
TEST(StationView, ThePanelKeepsTheLastRowsOfTheTerminal) {
    testsupport::PtyPair pty;
    ASSERT_TRUE(pty.Open(true));
    winsize size{};
    size.ws_row = 10;
    size.ws_col = 40;
    ASSERT_EQ(::ioctl(pty.Slave.get(), TIOCSWINSZ, &size), 0);
    std::FILE *out = ::fdopen(::dup(pty.Slave.get()), "w");
    ASSERT_NE(out, nullptr);
    {
        cli::TTerminal terminal;
        terminal.Out = out;
        terminal.OutTakesEscapes = true;
        cli::TTerminalOutput output(terminal, "");
        const std::string wide(60, 'x');
        ASSERT_TRUE(output.Panel({"port A", wide, "Razem"}));
        output.Line(cli::TTo::Out, "/dev/ttyUSB0: Programowanie");
        output.EndPanel();
    }
    std::fclose(out);
    const std::string shown = pty.ReadMaster(4096, std::chrono::milliseconds(2000));
    // The region: rows 1 to 7; the panel's rows: 8 to 10.
    EXPECT_NE(shown.find("\x1b[1;7r"), std::string::npos) << shown;
    EXPECT_NE(shown.find("\x1b[8;1Hport A\x1b[K"), std::string::npos) << shown;
    EXPECT_NE(shown.find("\x1b[9;1H" + std::string(40, 'x') + "\x1b[K"), std::string::npos)
        << "cut to the width";
    EXPECT_EQ(shown.find(std::string(41, 'x')), std::string::npos);
    EXPECT_NE(shown.find("\x1b[10;1HRazem\x1b[K"), std::string::npos) << shown;
    const size_t line = shown.find("/dev/ttyUSB0: Programowanie");
    const size_t end = shown.find("\x1b[r");
    ASSERT_NE(line, std::string::npos) << shown;
    ASSERT_NE(end, std::string::npos) << "the whole screen scrolls again";
    EXPECT_LT(line, end);
}

// No panel where the terminal takes no escape codes, or has too few rows for it and the
// prompt above it: the station shows lines that name their port instead.
TEST(StationView, NoPanelWithoutEscapesOrRows) {
    testsupport::PtyPair pty;
    ASSERT_TRUE(pty.Open(true));
    const struct {
        bool Escapes;
        unsigned short Rows;
    } cases[] = {{false, 40}, {true, 5}};
    for (const auto &c : cases) {
        winsize size{};
        size.ws_row = c.Rows;
        size.ws_col = 80;
        ASSERT_EQ(::ioctl(pty.Slave.get(), TIOCSWINSZ, &size), 0);
        std::FILE *out = ::fdopen(::dup(pty.Slave.get()), "w");
        ASSERT_NE(out, nullptr);
        {
            cli::TTerminal terminal;
            terminal.Out = out;
            terminal.OutTakesEscapes = c.Escapes;
            cli::TTerminalOutput output(terminal, "");
            EXPECT_FALSE(output.Panel({"port A", "port B", "Razem"})) << c.Rows;
        }
        std::fclose(out);
        EXPECT_EQ(pty.ReadMaster(1, std::chrono::milliseconds(100)), "") << c.Rows;
    }
}

} // namespace
