// The DCB helpers of the Win32 serial backend (serial_dcb.h): each line setting on a plain
// DCB value, and the line time of its settings.
#include "serial_dcb.h"

namespace platform::dcb_cfg {

void ApplyRaw(DCB &Line) {
    Line.fBinary = TRUE;
    Line.fOutxCtsFlow = FALSE;
    Line.fOutxDsrFlow = FALSE;
    Line.fDsrSensitivity = FALSE;
    Line.fOutX = FALSE;
    Line.fInX = FALSE;
    Line.fErrorChar = FALSE;
    Line.fNull = FALSE;
    Line.fAbortOnError = FALSE;
    if (Line.fDtrControl == DTR_CONTROL_HANDSHAKE)
        Line.fDtrControl = DTR_CONTROL_ENABLE;
    if (Line.fRtsControl == RTS_CONTROL_HANDSHAKE || Line.fRtsControl == RTS_CONTROL_TOGGLE)
        Line.fRtsControl = RTS_CONTROL_ENABLE;
}

bool ApplyBaud(DCB &Line, uint32_t BitsPerSecond) {
    // The driver takes any speed in bit/s (the CBR_ values are those numbers); it may
    // still refuse one its UART cannot make, at SetCommState.
    if (BitsPerSecond == 0)
        return false;
    Line.BaudRate = BitsPerSecond;
    return true;
}

void ApplyParity(DCB &Line, ParityMode Mode) {
    switch (Mode) {
    case ParityMode::None:
        Line.Parity = NOPARITY;
        break;
    case ParityMode::Odd:
        Line.Parity = ODDPARITY;
        break;
    case ParityMode::Even:
        Line.Parity = EVENPARITY;
        break;
    case ParityMode::Mark:
        Line.Parity = MARKPARITY;
        break;
    case ParityMode::Space:
        Line.Parity = SPACEPARITY;
        break;
    }
}

void ApplyStopBits(DCB &Line, StopBitsMode Mode) {
    switch (Mode) {
    case StopBitsMode::One:
        Line.StopBits = ONESTOPBIT;
        break;
    case StopBitsMode::OneAndHalf:
        Line.StopBits = ONE5STOPBITS;
        break;
    case StopBitsMode::Two:
        Line.StopBits = TWOSTOPBITS;
        break;
    }
}

bool ApplyDataBits(DCB &Line, int Bits) {
    if (Bits < 4 || Bits > 8)
        return false;
    Line.ByteSize = static_cast<BYTE>(Bits);
    return true;
}

int BitsPerChar(const DCB &Line) {
    const int stop = Line.StopBits == ONESTOPBIT ? 1 : 2;
    return 1 + Line.ByteSize + (Line.Parity != NOPARITY ? 1 : 0) + stop;
}

std::chrono::microseconds LineTime(const DCB &Line, int64_t Count) {
    if (Line.BaudRate == 0 || Count <= 0)
        return std::chrono::microseconds{0};
    const int64_t bits = Count * BitsPerChar(Line);
    return std::chrono::microseconds{(bits * 1'000'000 + Line.BaudRate - 1) / Line.BaudRate};
}

} // namespace platform::dcb_cfg
