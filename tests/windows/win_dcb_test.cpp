// The DCB helpers of the Win32 serial backend, checked on plain DCB values (as the termios
// helpers are on plain termios values): each line setting edits its one field, raw mode
// clears flow control and replacement, and the line time of a setting.
#include "async64.h"
#include "serial_dcb.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

using namespace platform;
using namespace platform::dcb_cfg;

namespace {

// A value with every field the helpers touch set the "wrong" way, and the others set to
// values that must survive.
DCB Cooked() {
    DCB line{};
    line.DCBlength = sizeof line;
    line.BaudRate = 2400;
    line.ByteSize = 7;
    line.Parity = EVENPARITY;
    line.StopBits = TWOSTOPBITS;
    line.fBinary = FALSE;
    line.fParity = TRUE;
    line.fOutxCtsFlow = TRUE;
    line.fOutxDsrFlow = TRUE;
    line.fDsrSensitivity = TRUE;
    line.fOutX = TRUE;
    line.fInX = TRUE;
    line.fErrorChar = TRUE;
    line.fNull = TRUE;
    line.fAbortOnError = TRUE;
    line.fTXContinueOnXoff = TRUE;
    line.fDtrControl = DTR_CONTROL_HANDSHAKE;
    line.fRtsControl = RTS_CONTROL_TOGGLE;
    line.XonChar = 0x11;
    line.XoffChar = 0x13;
    line.XonLim = 100;
    line.XoffLim = 200;
    line.ErrorChar = '?';
    line.EofChar = 0x1A;
    line.EvtChar = '\n';
    return line;
}

// Every field but the one a helper edits: the rest stays as the driver reported it.
void ExpectOthersKept(const DCB &Line, const char *Edited) {
    const DCB was = Cooked();
    if (std::strcmp(Edited, "BaudRate") != 0) {
        EXPECT_EQ(Line.BaudRate, was.BaudRate);
    }
    if (std::strcmp(Edited, "ByteSize") != 0) {
        EXPECT_EQ(Line.ByteSize, was.ByteSize);
    }
    if (std::strcmp(Edited, "Parity") != 0) {
        EXPECT_EQ(Line.Parity, was.Parity);
    }
    if (std::strcmp(Edited, "StopBits") != 0) {
        EXPECT_EQ(Line.StopBits, was.StopBits);
    }
    EXPECT_EQ(Line.fParity, was.fParity);
    EXPECT_EQ(Line.fOutxCtsFlow, was.fOutxCtsFlow);
    EXPECT_EQ(Line.fDtrControl, was.fDtrControl);
    EXPECT_EQ(Line.fRtsControl, was.fRtsControl);
    EXPECT_EQ(Line.XonChar, was.XonChar);
    EXPECT_EQ(Line.XoffLim, was.XoffLim);
    EXPECT_EQ(Line.EvtChar, was.EvtChar);
}

} // namespace

TEST(DcbHelpers, RawModeClearsFlowControlAndReplacement) {
    DCB line = Cooked();
    ApplyRaw(line);
    EXPECT_TRUE(line.fBinary);
    EXPECT_FALSE(line.fOutxCtsFlow);
    EXPECT_FALSE(line.fOutxDsrFlow);
    EXPECT_FALSE(line.fDsrSensitivity);
    EXPECT_FALSE(line.fOutX);
    EXPECT_FALSE(line.fInX);
    EXPECT_FALSE(line.fErrorChar);
    EXPECT_FALSE(line.fNull);
    EXPECT_FALSE(line.fAbortOnError);
    // Handshakes give way to plain enable: the component moves DTR and RTS itself.
    EXPECT_EQ(line.fDtrControl, static_cast<DWORD>(DTR_CONTROL_ENABLE));
    EXPECT_EQ(line.fRtsControl, static_cast<DWORD>(RTS_CONTROL_ENABLE));
    // The character format and the parity check are left to the writers and the driver.
    EXPECT_EQ(line.BaudRate, 2400u);
    EXPECT_EQ(line.ByteSize, 7);
    EXPECT_EQ(line.Parity, EVENPARITY);
    EXPECT_EQ(line.StopBits, TWOSTOPBITS);
    EXPECT_TRUE(line.fParity);
    EXPECT_EQ(line.XonChar, 0x11);
}

TEST(DcbHelpers, RawModeKeepsLinesThatNoHandshakeDrives) {
    const struct {
        DWORD Dtr, Rts;
    } cases[] = {{DTR_CONTROL_DISABLE, RTS_CONTROL_DISABLE},
                 {DTR_CONTROL_ENABLE, RTS_CONTROL_ENABLE},
                 {DTR_CONTROL_DISABLE, RTS_CONTROL_HANDSHAKE}};
    for (const auto &c : cases) {
        DCB line = Cooked();
        line.fDtrControl = c.Dtr;
        line.fRtsControl = c.Rts;
        ApplyRaw(line);
        EXPECT_EQ(line.fDtrControl, c.Dtr);
        EXPECT_EQ(line.fRtsControl,
                  c.Rts == RTS_CONTROL_HANDSHAKE ? static_cast<DWORD>(RTS_CONTROL_ENABLE) : c.Rts);
    }
}

TEST(DcbHelpers, EveryComponentBaudRateGoesIntoItsField) {
    for (int r = cbr110; r <= cbr921600; ++r) {
        const uint32_t bps = BaudRateValue(static_cast<TBaudRate>(r));
        DCB line = Cooked();
        ASSERT_TRUE(ApplyBaud(line, bps)) << bps;
        EXPECT_EQ(line.BaudRate, bps);
        ExpectOthersKept(line, "BaudRate");
    }
    DCB line = Cooked();
    EXPECT_FALSE(ApplyBaud(line, 0));
    EXPECT_EQ(line.BaudRate, 2400u);
}

TEST(DcbHelpers, ParityStopBitsAndDataBitsTakeTheDriversValues) {
    const struct {
        ParityMode Mode;
        BYTE Value;
    } parities[] = {{ParityMode::None, NOPARITY},
                    {ParityMode::Odd, ODDPARITY},
                    {ParityMode::Even, EVENPARITY},
                    {ParityMode::Mark, MARKPARITY},
                    {ParityMode::Space, SPACEPARITY}};
    for (const auto &c : parities) {
        DCB line = Cooked();
        ApplyParity(line, c.Mode);
        EXPECT_EQ(line.Parity, c.Value);
        ExpectOthersKept(line, "Parity"); // fParity among them: never set here
    }
    const struct {
        StopBitsMode Mode;
        BYTE Value;
    } stops[] = {{StopBitsMode::One, ONESTOPBIT},
                 {StopBitsMode::OneAndHalf, ONE5STOPBITS},
                 {StopBitsMode::Two, TWOSTOPBITS}};
    for (const auto &c : stops) {
        DCB line = Cooked();
        ApplyStopBits(line, c.Mode);
        EXPECT_EQ(line.StopBits, c.Value);
        ExpectOthersKept(line, "StopBits");
    }
    for (int bits = 4; bits <= 8; ++bits) {
        DCB line = Cooked();
        ASSERT_TRUE(ApplyDataBits(line, bits));
        EXPECT_EQ(line.ByteSize, bits);
        ExpectOthersKept(line, "ByteSize");
    }
    for (int bits : {0, 3, 9, 16}) {
        DCB line = Cooked();
        EXPECT_FALSE(ApplyDataBits(line, bits)) << bits;
        EXPECT_EQ(line.ByteSize, 7) << bits;
    }
}

TEST(DcbHelpers, LineTimeCountsStartDataParityAndStopBits) {
    using std::chrono::microseconds;
    const struct {
        DWORD Baud;
        BYTE Bits, Parity, Stop;
        int BitsPerCharacter;
        int64_t Count;
        microseconds Time;
    } cases[] = {
        {9600, 8, NOPARITY, ONESTOPBIT, 10, 96, microseconds{100000}},
        {9600, 8, NOPARITY, ONESTOPBIT, 10, 1, microseconds{1042}}, // rounded up
        {9600, 7, EVENPARITY, TWOSTOPBITS, 11, 96, microseconds{110000}},
        {115200, 8, MARKPARITY, ONE5STOPBITS, 12, 9600, microseconds{1000000}}, // 1.5 as 2
        {921600, 5, NOPARITY, ONESTOPBIT, 7, 0, microseconds{0}},
        {0, 8, NOPARITY, ONESTOPBIT, 10, 100, microseconds{0}}, // speed unknown
    };
    for (const auto &c : cases) {
        DCB line = Cooked();
        line.BaudRate = c.Baud;
        line.ByteSize = c.Bits;
        line.Parity = c.Parity;
        line.StopBits = c.Stop;
        EXPECT_EQ(BitsPerChar(line), c.BitsPerCharacter) << c.Baud;
        EXPECT_EQ(LineTime(line, c.Count), c.Time) << c.Baud << " " << c.Count;
    }
}
