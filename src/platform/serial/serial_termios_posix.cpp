// The termios helpers of the POSIX serial backend (serial_termios.h): each line setting on
// a plain termios value, its line time, the kernel's verdict on a device number (sysfs),
// and the search of /proc for the terminals that sessions control.
#include "serial_termios.h"

#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include <linux/major.h>
#include <sys/stat.h>

namespace platform::termios_cfg {

namespace {
struct BaudEntry {
    uint32_t BitsPerSecond;
    speed_t Code;
};
// Every speed the component offers; Linux has a code for each of them.
constexpr BaudEntry BaudTable[] = {
    {110, B110},       {300, B300},       {1200, B1200},     {2400, B2400},     {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},
    {230400, B230400}, {460800, B460800}, {500000, B500000}, {921600, B921600},
};
} // namespace

void ApplyRaw(termios &T) {
    T.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF | IXANY);
    T.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    T.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    T.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    T.c_cflag |= CLOCAL | CREAD;
    // One byte makes a read ready; poll relies on this to report every arrival.
    T.c_cc[VMIN] = 1;
    T.c_cc[VTIME] = 0;
}

bool ApplyBaud(termios &T, uint32_t BitsPerSecond) {
    for (const BaudEntry &e : BaudTable) {
        if (e.BitsPerSecond == BitsPerSecond) {
            termios t = T;
            if (cfsetispeed(&t, e.Code) != 0 || cfsetospeed(&t, e.Code) != 0)
                return false;
            T = t;
            return true;
        }
    }
    return false;
}

void ApplyParity(termios &T, ParityMode Mode) {
    T.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD | CMSPAR);
    switch (Mode) {
    case ParityMode::None:
        break;
    case ParityMode::Odd:
        T.c_cflag |= PARENB | PARODD;
        break;
    case ParityMode::Even:
        T.c_cflag |= PARENB;
        break;
    case ParityMode::Mark: // CMSPAR makes PARODD a fixed 1
        T.c_cflag |= PARENB | CMSPAR | PARODD;
        break;
    case ParityMode::Space: // ... and its absence a fixed 0
        T.c_cflag |= PARENB | CMSPAR;
        break;
    }
}

bool ApplyStopBits(termios &T, StopBitsMode Mode) {
    switch (Mode) {
    case StopBitsMode::One:
        T.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
        return true;
    case StopBitsMode::Two:
        T.c_cflag |= CSTOPB;
        return true;
    case StopBitsMode::OneAndHalf: // termios cannot ask for it
        return false;
    }
    return false;
}

bool ApplyDataBits(termios &T, int Bits) {
    tcflag_t size;
    switch (Bits) {
    case 5:
        size = CS5;
        break;
    case 6:
        size = CS6;
        break;
    case 7:
        size = CS7;
        break;
    case 8:
        size = CS8;
        break;
    default:
        return false; // termios has no 4-bit characters
    }
    T.c_cflag = (T.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | size;
    return true;
}

uint32_t BaudOf(const termios &T) {
    const speed_t code = cfgetospeed(&T);
    for (const BaudEntry &e : BaudTable)
        if (e.Code == code)
            return e.BitsPerSecond;
    return 0;
}

int BitsPerChar(const termios &T) {
    int data = 8;
    switch (T.c_cflag & CSIZE) {
    case CS5:
        data = 5;
        break;
    case CS6:
        data = 6;
        break;
    case CS7:
        data = 7;
        break;
    default:
        break;
    }
    const int start = 1;
    const int parity = (T.c_cflag & PARENB) ? 1 : 0;
    const int stop = (T.c_cflag & CSTOPB) ? 2 : 1;
    return start + data + parity + stop;
}

std::chrono::microseconds LineTime(const termios &T, int32_t Count) {
    const uint32_t baud = BaudOf(T);
    if (baud == 0 || Count <= 0)
        return std::chrono::microseconds{0};
    const int64_t bits = int64_t{Count} * BitsPerChar(T);
    return std::chrono::microseconds{(bits * 1'000'000 + baud - 1) / baud};
}

namespace {

namespace fs = std::filesystem;

fs::path CharDeviceEntry(DeviceNumber Device, const std::string &SysfsRoot) {
    return fs::path(SysfsRoot) / "dev" / "char" /
           (std::to_string(Device.Major) + ":" + std::to_string(Device.Minor));
}

// Unix98 pseudo-terminal slaves (/dev/pts/N) have the majors from 136 to 143, which the
// kernel's list of device numbers reserves for them alone. devpts makes their nodes
// without a device in sysfs, so /sys/dev/char has no entry to judge them by; they count
// as terminals all the same: the device emulator and the tests speak over them, and
// opening one touches no hardware.
bool IsPtySlave(DeviceNumber Device) {
    return Device.Major >= UNIX98_PTY_SLAVE_MAJOR &&
           Device.Major < UNIX98_PTY_SLAVE_MAJOR + UNIX98_PTY_MAJOR_COUNT;
}

std::string NumberText(DeviceNumber Device) {
    return std::to_string(Device.Major) + ":" + std::to_string(Device.Minor);
}

} // namespace

std::string CharDeviceClass(DeviceNumber Device, const std::string &SysfsRoot) {
    std::error_code ec;
    const fs::path subsystem = fs::canonical(CharDeviceEntry(Device, SysfsRoot) / "subsystem", ec);
    return ec ? std::string() : subsystem.filename().string();
}

bool IsTerminalDevice(DeviceNumber Device, const std::string &SysfsRoot) {
    if (IsPtySlave(Device))
        return true;
    // The entry's subsystem is the tty class itself, not merely a class of that name.
    std::error_code ec;
    const fs::path subsystem = fs::canonical(CharDeviceEntry(Device, SysfsRoot) / "subsystem", ec);
    if (ec)
        return false;
    const fs::path ttyClass = fs::canonical(fs::path(SysfsRoot) / "class" / "tty", ec);
    return !ec && subsystem == ttyClass;
}

std::string NotSerialPortReason(mode_t Mode, DeviceNumber Device, const std::string &SysfsRoot) {
    switch (Mode & S_IFMT) {
    case S_IFCHR:
        break;
    case S_IFDIR:
        return "A directory, not a serial port";
    case S_IFREG:
        return "A regular file, not a serial port";
    case S_IFIFO:
        return "A named pipe (FIFO), not a serial port";
    case S_IFSOCK:
        return "A socket, not a serial port";
    case S_IFBLK:
        return "Block device " + NumberText(Device) + ", not a serial port";
    default:
        return "Not a device, not a serial port";
    }
    if (IsTerminalDevice(Device, SysfsRoot))
        return std::string();
    const std::string device = "Character device " + NumberText(Device);
    const std::string kind = CharDeviceClass(Device, SysfsRoot);
    if (!kind.empty())
        return device + " of class " + kind + ", not a serial port";
    std::error_code ec;
    if (!fs::is_directory(fs::path(SysfsRoot) / "dev" / "char", ec))
        return device + ": no " + SysfsRoot +
               "/dev/char to tell whether it is a terminal, so it is not opened";
    return device + ", unknown to " + SysfsRoot + "/dev/char, not a serial port";
}

std::optional<DeviceNumber> ControllingTerminalOf(const std::string &StatLine) {
    // The command name (field 2) stands in parentheses and may itself hold spaces and
    // parentheses: the fields after it start behind the last ')'.
    const size_t close = StatLine.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream rest(StatLine.substr(close + 1));
    std::string state;
    int64_t parent = 0, group = 0, session = 0, tty = 0;
    if (!(rest >> state >> parent >> group >> session >> tty) || tty == 0)
        return std::nullopt;
    // tty_nr packs the minor number into bits 0-7 and 20-31, the major into bits 8-19.
    const auto nr = static_cast<uint32_t>(tty);
    return DeviceNumber{(nr >> 8) & 0xfffu, (nr & 0xffu) | ((nr >> 12) & 0xfff00u)};
}

bool IsControllingTerminal(DeviceNumber Terminal, const std::string &ProcRoot) {
    std::error_code ec;
    fs::directory_iterator it(ProcRoot, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue; // not a process
        // Read whole: a command name may hold a line break. A process that ends while
        // its file is read (the read fails with ESRCH, which the stream library throws
        // as an exception) controls no terminal any more and is passed over.
        std::string line;
        try {
            std::ifstream stat(it->path() / "stat", std::ios::binary);
            line.assign(std::istreambuf_iterator<char>(stat), {});
        } catch (const std::exception &) {
            continue;
        }
        if (ControllingTerminalOf(line) == Terminal)
            return true;
    }
    return false;
}

} // namespace platform::termios_cfg
