// Linux backend of the port list: every entry of /sys/class/tty that has a device
// behind it (pseudo-terminals and virtual consoles have none), minus the serial8250
// driver's placeholder slots for ports that are not there.
#include "port_list.h"

#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace platform {

namespace fs = std::filesystem;

PortProbe ProbeSerialType(const std::string& DevicePath) {
    // Non-blocking: a port without carrier must not hold up the list.
    const int fd = ::open(DevicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return PortProbe::Unknown;
    serial_struct info{};
    const bool known = ::ioctl(fd, TIOCGSERIAL, &info) == 0;
    ::close(fd);
    if (!known)
        return PortProbe::Unknown;
    return info.type == PORT_UNKNOWN ? PortProbe::Placeholder : PortProbe::Present;
}

namespace {
// The legacy 8250 driver registers a fixed number of slots (ttyS0..ttyS31) under its
// platform device, whether or not a UART answers there.
bool UnderSerial8250(const fs::path& Device) {
    std::error_code ec;
    const fs::path real = fs::canonical(Device, ec);
    const fs::path& look = ec ? Device : real;
    for (const fs::path& part : look)
        if (part.string().rfind("serial8250", 0) == 0)
            return true;
    return false;
}
} // namespace

std::vector<std::string> ListSerialPorts(const PortListSource& Source) {
    std::vector<std::string> ports;
    std::error_code ec;
    fs::directory_iterator it(fs::path(Source.SysfsRoot) / "class" / "tty", ec);
    if (ec)
        return ports; // no tty class at all: no ports
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        const std::string name = it->path().filename().string();
        const fs::path device = it->path() / "device";
        std::error_code existsError;
        if (!fs::exists(device, existsError))
            continue;
        const std::string path = (fs::path(Source.DevDir) / name).string();
        if (UnderSerial8250(device) && Source.Probe && Source.Probe(path) == PortProbe::Placeholder)
            continue;
        ports.push_back(path);
    }
    return ports;
}

} // namespace platform
