// Linux backend of the port list: every entry of /sys/class/tty that has a device
// behind it (pseudo-terminals and virtual consoles have none), minus the serial8250
// driver's placeholder slots for ports that are not there, told by their sysfs attributes
// without opening any port; USB adapters described from their USB device in sysfs and
// their udev name under /dev/serial/by-id, the socket by the name under /dev/serial/by-path,
// as plain text.
#include "port_list.h"
#include "text.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace platform {

namespace fs = std::filesystem;

namespace {

// An attribute file as sysfs gives it, without the line end the kernel adds; none when it
// cannot be read.
std::optional<std::string> ReadAttribute(const fs::path &File) {
    std::ifstream in(File, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// A number attribute as serial_core prints it ("4", "0x3F8"); none when it is no number.
std::optional<unsigned long long> NumberAttribute(const fs::path &File) {
    const std::optional<std::string> text = ReadAttribute(File);
    if (!text || text->empty())
        return std::nullopt;
    char *end = nullptr;
    const unsigned long long value = std::strtoull(text->c_str(), &end, 0);
    if (end == text->c_str() || *end != '\0')
        return std::nullopt;
    return value;
}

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

// PORT_UNKNOWN among serial_core's port types: no UART was found in the slot.
constexpr unsigned long long UnknownPortType = 0;

// Whether the serial8250 slot whose tty class entry is Tty holds no port: serial_core
// says so in the slot's attributes, read without opening the port (an open raises and
// drops DTR and RTS on a line that somebody else may be using). Its "type" is
// PORT_UNKNOWN, or it has neither an I/O port ("port") nor a memory address
// ("iomem_base"). A slot whose attributes cannot be read is kept, so that the operator
// sees it.
bool IsPlaceholder(const fs::path &Tty) {
    if (const auto type = NumberAttribute(Tty / "type"); type && *type == UnknownPortType)
        return true;
    const auto port = NumberAttribute(Tty / "port");
    const auto memory = NumberAttribute(Tty / "iomem_base");
    return port && memory && *port == 0 && *memory == 0;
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
        if (UnderSerial8250(device) && IsPlaceholder(it->path()))
            continue;
        ports.push_back(path);
    }
    return ports;
}

namespace {

// A USB descriptor string as sysfs gives it, as plain text: the device chooses it, and it
// reaches terminals and tooltips. Empty when the device reports none.
std::string DeviceText(const fs::path &File) {
    std::string text = ReadAttribute(File).value_or(std::string());
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    return PlainText(text);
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

// The name under Dir (udev's by-id or by-path folder) that leads to Node; the first in
// name order when several do.
std::string FindLink(const std::string &Dir, const fs::path &Node) {
    std::error_code ec;
    const fs::path node = fs::weakly_canonical(Node, ec);
    if (ec)
        return std::string();
    std::vector<fs::path> links;
    fs::directory_iterator it(Dir, ec);
    if (ec)
        return std::string(); // no such names: udev made none (no adapter) or no udev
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
        info.Manufacturer = DeviceText(dir / "manufacturer");
        info.Product = DeviceText(dir / "product");
        info.Serial = DeviceText(dir / "serial");
        info.VendorId = DeviceText(dir / "idVendor");
        info.ProductId = DeviceText(dir / "idProduct");
        // udev builds the name from the same strings (escaping what it must in a path).
        info.ById = PlainText(FindLink(Source.ByIdDir, fs::path(Source.DevDir) / tty));
        return info;
    }
    return std::nullopt;
}

PortEntry DescribePort(const std::string &Name, const PortListSource &Source) {
    PortEntry entry;
    entry.Name = Name;
    entry.Usb = DescribeUsbPort(Name, Source);
    // udev names the socket from the device's path: the same name for any adapter in it.
    const std::string tty = TtyName(Name);
    if (!tty.empty())
        entry.Location = PlainText(FindLink(Source.ByPathDir, fs::path(Source.DevDir) / tty));
    return entry;
}

std::vector<PortEntry> ListSerialPortEntries(const PortListSource &Source) {
    std::vector<PortEntry> entries;
    for (const std::string &name : ListSerialPorts(Source))
        entries.push_back(DescribePort(name, Source));
    return entries;
}

} // namespace platform
