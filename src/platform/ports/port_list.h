// The serial ports the system offers, as device paths that the serial port opens, and what
// the system knows of each: the USB adapter behind it, the socket it sits in. Used by
// GetSerialPorts (src/serial/ports.cpp); one backend file per system.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

// Where the list comes from; tests point it at a fake tree. The list opens no port: it
// reads only what the system tells of them.
struct PortListSource {
    std::string SysfsRoot = "/sys";
    std::string DevDir = "/dev";
    // Stable names of USB serial adapters (symlinks to the device nodes).
    std::string ByIdDir = "/dev/serial/by-id";
    // Names of the sockets and slots the ports sit in (symlinks to the device nodes): the
    // same name for whatever adapter is plugged into the same USB socket.
    std::string ByPathDir = "/dev/serial/by-path";
};

// The USB device behind a port, as its descriptors name it, in plain text (control
// characters and escape sequences replaced: platform::PlainText). A field the device does
// not report stays empty.
struct UsbPortInfo {
    std::string Manufacturer; // e.g. "FTDI"
    std::string Product;      // e.g. "FT232R USB UART"
    std::string Serial;       // the adapter's serial number, e.g. "A12345"
    std::string VendorId;     // four hex digits as the device reports them, e.g. "0403"
    std::string ProductId;    // e.g. "6001"
    std::string ById;         // the port's name under ByIdDir, a path that opens it too
};

// One port of the list: the name that opens it and, for a USB adapter, what it is; where it
// sits and what the system calls it. Texts from the system are plain text.
struct PortEntry {
    std::string Name;
    std::optional<UsbPortInfo> Usb; // none for a port without a USB device behind it
    // The socket: on Linux the port's name under ByPathDir (a path that opens it too), on
    // Windows its location path ("PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)"); empty when the
    // system does not say.
    std::string Location;
    // The system's name for the device ("USB Serial Port (COM3)"); empty where the system
    // has none (Linux).
    std::string FriendlyName;
};

// One path per terminal with a device behind it, in the order the system lists them;
// legacy 8250 placeholders (slots without a UART, told by their sysfs attributes) are
// left out. Empty when there is no such terminal. On Windows, the names the registry
// lists, in plain text; a value that is no text is passed over.
std::vector<std::string> ListSerialPorts(const PortListSource &Source = {});

// The same ports in the same order, each with its USB description.
std::vector<PortEntry> ListSerialPortEntries(const PortListSource &Source = {});

// The USB device behind the port Name (a path such as "/dev/ttyUSB0" or a bare
// "ttyUSB0"); none when the port has no USB device behind it or is not known.
std::optional<UsbPortInfo> DescribeUsbPort(const std::string &Name,
                                           const PortListSource &Source = {});

// The port Name described as the list describes it (its USB device, socket and the
// system's name for it), looked up on its own; an entry with the name alone when the
// system knows nothing more of it.
PortEntry DescribePort(const std::string &Name, const PortListSource &Source = {});

// Orders port names as the chooser lists them: character by character, letters
// compared without case, a shorter name before a longer one it begins (so COM10 comes
// before COM2, as in the Windows chooser).
bool PortNameLess(const std::string &A, const std::string &B);

} // namespace platform
