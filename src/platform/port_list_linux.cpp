// Linux backend of the port list: every entry of /sys/class/tty that has a device
// behind it (pseudo-terminals and virtual consoles have none), minus the serial8250
// driver's placeholder slots for ports that are not there; USB adapters described from
// their USB device in sysfs and their udev name under /dev/serial/by-id.
#include "port_list.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace platform {

namespace fs = std::filesystem;

PortProbe ProbeSerialType(const std::string &DevicePath) {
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
bool UnderSerial8250(const fs::path &Device) {
    std::error_code ec;
    const fs::path real = fs::canonical(Device, ec);
    const fs::path &look = ec ? Device : real;
    for (const fs::path &part : look)
        if (part.string().rfind("serial8250", 0) == 0)
            return true;
    return false;
}
} // namespace

std::vector<std::string> ListSerialPorts(const PortListSource &Source) {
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

namespace {

// The first line of a sysfs attribute file without its line end; empty when absent.
std::string ReadAttribute(const fs::path &File) {
    std::ifstream in(File);
    std::string line;
    if (!in || !std::getline(in, line))
        return std::string();
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.pop_back();
    return line;
}

bool IsFile(const fs::path &Path) {
    std::error_code ec;
    return fs::is_regular_file(Path, ec);
}

// The terminal's name in /sys/class/tty: the last part of the path, or of the path a
// symlink such as a /dev/serial/by-id name leads to.
std::string TtyName(const std::string &Name) {
    std::error_code ec;
    if (fs::is_symlink(Name, ec)) {
        const fs::path real = fs::canonical(Name, ec);
        if (!ec)
            return real.filename().string();
    }
    return fs::path(Name).filename().string();
}

// A symlink's target made absolute and free of "..", whether or not it exists.
fs::path Resolved(const fs::path &Link) {
    std::error_code ec;
    fs::path target = fs::read_symlink(Link, ec);
    if (ec)
        return fs::path();
    if (target.is_relative())
        target = Link.parent_path() / target;
    const fs::path real = fs::weakly_canonical(target, ec);
    return ec ? target.lexically_normal() : real;
}

// The name under ByIdDir that leads to Node; the first in name order when several do.
std::string FindById(const fs::path &Node, const PortListSource &Source) {
    std::error_code ec;
    const fs::path node = fs::weakly_canonical(Node, ec);
    if (ec)
        return std::string();
    std::vector<fs::path> links;
    fs::directory_iterator it(Source.ByIdDir, ec);
    if (ec)
        return std::string(); // no by-id names: udev made none (no USB adapter) or no udev
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        std::error_code linkError;
        if (it->is_symlink(linkError) && Resolved(it->path()) == node)
            links.push_back(it->path());
    }
    if (links.empty())
        return std::string();
    return std::min_element(links.begin(), links.end())->string();
}

} // namespace

std::optional<UsbPortInfo> DescribeUsbPort(const std::string &Name, const PortListSource &Source) {
    const std::string tty = TtyName(Name);
    if (tty.empty())
        return std::nullopt;
    std::error_code ec;
    const fs::path root = fs::canonical(Source.SysfsRoot, ec);
    if (ec)
        return std::nullopt;
    const fs::path device = fs::canonical(root / "class" / "tty" / tty / "device", ec);
    if (ec)
        return std::nullopt; // no such terminal, or one without a device
    // The port's device sits below the USB device: under a usb-serial port and an
    // interface (ttyUSB), or directly under an interface (ttyACM). The USB device is the
    // first ancestor with vendor and product ids; nothing above the sysfs root counts.
    for (fs::path dir = device; dir != root && dir != dir.parent_path(); dir = dir.parent_path()) {
        if (!IsFile(dir / "idVendor") || !IsFile(dir / "idProduct"))
            continue;
        UsbPortInfo info;
        info.Manufacturer = ReadAttribute(dir / "manufacturer");
        info.Product = ReadAttribute(dir / "product");
        info.Serial = ReadAttribute(dir / "serial");
        info.VendorId = ReadAttribute(dir / "idVendor");
        info.ProductId = ReadAttribute(dir / "idProduct");
        info.ById = FindById(fs::path(Source.DevDir) / tty, Source);
        return info;
    }
    return std::nullopt;
}

std::vector<PortEntry> ListSerialPortEntries(const PortListSource &Source) {
    std::vector<PortEntry> entries;
    for (std::string &name : ListSerialPorts(Source)) {
        std::optional<UsbPortInfo> usb = DescribeUsbPort(name, Source);
        entries.push_back(PortEntry{std::move(name), std::move(usb)});
    }
    return entries;
}

} // namespace platform
