// The termios helpers of the POSIX serial backend, checked on plain termios values.
#include "async64.h"
#include "serial_termios.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace platform;
using namespace platform::termios_cfg;

namespace {

// A value with every flag the helpers touch set the "wrong" way.
termios Cooked() {
    // Zeroed first, so CLOCAL and CREAD are absent and a test that finds them after ApplyRaw knows
    // that the helper set them.
    termios t{};
    t.c_iflag = IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY;
    t.c_oflag = OPOST | ONLCR;
    t.c_lflag = ECHO | ECHONL | ICANON | ISIG | IEXTEN;
    // Seven data bits, parity and two stop bits differ from 8N1 in each part, so a helper that
    // quietly resets the character format shows up.
    t.c_cflag = CRTSCTS | CS7 | PARENB | CSTOPB;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 5;
    return t;
}

} // namespace

TEST(TermiosHelpers, RawModeClearsTranslationEchoAndFlowControl) {
    termios t = Cooked();
    ApplyRaw(t);
    EXPECT_EQ(t.c_iflag & (IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                           IXOFF | IXANY),
              0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ECHO | ECHONL | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
    // With VMIN 1 and VTIME 0 a blocking read waits for the first byte with no timer; Cooked
    // starts from 0 and 5, so both must be written.
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(t.c_cc[VTIME], 0);
    // Raw mode leaves the character format to the line-setting writers.
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB), tcflag_t(CS7 | PARENB | CSTOPB));
}

TEST(TermiosHelpers, EveryComponentBaudRateHasItsCode) {
    const struct {
        TBaudRate Rate;
        uint32_t Bps;
        speed_t Code;
    } cases[] = {
        {cbr110, 110, B110},          {cbr300, 300, B300},          {cbr1200, 1200, B1200},
        {cbr2400, 2400, B2400},       {cbr4800, 4800, B4800},       {cbr9600, 9600, B9600},
        {cbr19200, 19200, B19200},    {cbr38400, 38400, B38400},    {cbr57600, 57600, B57600},
        {cbr115200, 115200, B115200}, {cbr230400, 230400, B230400}, {cbr460800, 460800, B460800},
        {cbr500000, 500000, B500000}, {cbr921600, 921600, B921600},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Bps);
        EXPECT_EQ(BaudRateValue(c.Rate), c.Bps);
        termios t = Cooked();
        ASSERT_TRUE(ApplyBaud(t, c.Bps));
        // termios keeps output and input speed separately, so both are read back; BaudOf then has
        // to turn the code into the bit rate that ApplyBaud was given.
        EXPECT_EQ(cfgetospeed(&t), c.Code);
        EXPECT_EQ(cfgetispeed(&t), c.Code);
        EXPECT_EQ(BaudOf(t), c.Bps);
    }
}

TEST(TermiosHelpers, SpeedsOutsideTheTableAreRefusedUnchanged) {
    // Having a termios constant is not enough: 600 has B600 and is refused all the same. Zero must
    // not slip through as B0, which means hang up.
    for (uint32_t bps : {0u, 600u, 14400u, 56000u, 1000000u}) {
        termios t = Cooked();
        // A known speed goes in first, so that the check after the refusal can tell an untouched
        // value from a cleared one.
        ASSERT_TRUE(ApplyBaud(t, 9600));
        EXPECT_FALSE(ApplyBaud(t, bps)) << bps;
        EXPECT_EQ(BaudOf(t), 9600u) << bps;
    }
}

TEST(TermiosHelpers, ParityFlags) {
    // CMSPAR makes the parity bit constant, and PARODD then picks its value: set for mark, clear
    // for space.
    const struct {
        ParityMode Mode;
        tcflag_t Flags; // of PARENB | PARODD | CMSPAR
    } cases[] = {
        {ParityMode::None, 0},
        {ParityMode::Odd, PARENB | PARODD},
        {ParityMode::Even, PARENB},
        {ParityMode::Mark, PARENB | PARODD | CMSPAR},
        {ParityMode::Space, PARENB | CMSPAR},
    };
    for (const auto &c : cases) {
        // From both a cleared and a fully set value: stale bits must go.
        for (tcflag_t before : {tcflag_t(0), tcflag_t(PARENB | PARODD | CMSPAR)}) {
            termios t{};
            t.c_cflag = before | CS8 | CREAD;
            // From all three flags, Even has to drop PARODD and CMSPAR; or-ing in PARENB alone
            // would leave mark parity.
            ApplyParity(t, c.Mode);
            EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), c.Flags)
                << int(c.Mode) << " from " << before;
            EXPECT_EQ(t.c_cflag & (CSIZE | CREAD), tcflag_t(CS8 | CREAD));
        }
    }
}

TEST(TermiosHelpers, DataBitsFiveToEightAndNoFour) {
    const struct {
        int Bits;
        tcflag_t Size;
    } cases[] = {{5, CS5}, {6, CS6}, {7, CS7}, {8, CS8}};
    for (const auto &c : cases) {
        termios t{};
        t.c_cflag = CS8 | PARENB;
        // CS8 fills the whole CSIZE mask, so the smaller sizes pass only if the mask is cleared
        // first. For eight bits that start would already be the answer, hence CS5.
        if (c.Bits == 8)
            t.c_cflag = CS5 | PARENB;
        ASSERT_TRUE(ApplyDataBits(t, c.Bits));
        EXPECT_EQ(t.c_cflag & CSIZE, c.Size) << c.Bits;
        EXPECT_EQ(t.c_cflag & PARENB, tcflag_t(PARENB));
    }
    termios t{};
    t.c_cflag = CS6;
    EXPECT_FALSE(ApplyDataBits(t, 4));
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS6));
}

TEST(TermiosHelpers, StopBitsOneAndTwoButNotOneAndAHalf) {
    termios t{};
    // Two comes first because a zeroed value already means one stop bit: the refusal then has a
    // set flag to preserve, and One has a flag to clear.
    ASSERT_TRUE(ApplyStopBits(t, StopBitsMode::Two));
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    EXPECT_FALSE(ApplyStopBits(t, StopBitsMode::OneAndHalf));
    EXPECT_TRUE(t.c_cflag & CSTOPB) << "a refused setting leaves the old one";
    ASSERT_TRUE(ApplyStopBits(t, StopBitsMode::One));
    EXPECT_FALSE(t.c_cflag & CSTOPB);
}

TEST(TermiosHelpers, LineTimeCountsStartDataParityAndStopBits) {
    const struct {
        tcflag_t Format;
        int Bits;
    } cases[] = {
        {CS8, 10}, {CS8 | PARENB, 11}, {CS8 | CSTOPB, 11}, {CS7 | PARENB | CSTOPB, 11}, {CS5, 7},
    };
    for (const auto &c : cases) {
        termios t{};
        t.c_cflag = c.Format;
        // For CS7 with parity and two stop bits: 1 start + 7 data + 1 parity + 2 stop = 11. CS5
        // alone gives 1 + 5 + 1 = 7.
        EXPECT_EQ(BitsPerChar(t), c.Bits) << c.Format;
    }
    // The record frame the worker re-sends: 266 bytes at 9600 bit/s 8N1.
    termios t{};
    t.c_cflag = CS8;
    ASSERT_TRUE(ApplyBaud(t, 9600));
    // 266 bytes of 10 bits are 2660 bits, which take 277.08 ms at 9600 bit/s; the cast cuts that
    // to 277.
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(LineTime(t, 266)).count(), 277);
    EXPECT_EQ(LineTime(t, 0).count(), 0);
    termios unknown{};
    // B0 gives no rate to divide by, so the line time has to come out as zero even for 100 bytes.
    cfsetospeed(&unknown, B0);
    EXPECT_EQ(LineTime(unknown, 100).count(), 0);
}
