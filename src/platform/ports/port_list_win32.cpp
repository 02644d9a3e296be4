// Windows backend of the port list: the values of HKLM\HARDWARE\DEVICEMAP\SERIALCOMM,
// where every serial driver registers the name of each port it serves (value name: the
// driver's device, data: "COM3"). Sorted as the port chooser sorts them. The serial port
// also opens only the names listed here (and COMn). SetupAPI describes the names; the
// registry stays the set of names.
#include "port_devices_win32_p.h"
#include "port_list.h"
#include "text.h"
#include "trace.h"

#include <algorithm>
#include <string>
#include <vector>

#include <windows.h>

namespace platform {

namespace {

constexpr const char *SerialCommKey = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

// Closes the key on every way out, a thrown error included.
class KeyHolder {
public:
    explicit KeyHolder(HKEY Key) : Key(Key) {}
    ~KeyHolder() { ::RegCloseKey(Key); }
    KeyHolder(const KeyHolder &) = delete;
    KeyHolder &operator=(const KeyHolder &) = delete;
    HKEY get() const { return Key; }

private:
    HKEY Key;
};

} // namespace

std::vector<std::string> ListSerialPorts(const PortListSource &) {
    std::vector<std::string> ports;
    HKEY key = nullptr;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, SerialCommKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return ports; // no key: a PC without serial ports
    KeyHolder hold(key);
    DWORD count = 0, longestName = 0, longestData = 0;
    if (::RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count,
                           &longestName, &longestData, nullptr, nullptr) != ERROR_SUCCESS)
        return ports;
    std::vector<char> name(longestName + 1);
    std::vector<BYTE> data(longestData + 1);
    for (DWORD i = 0; i < count; ++i) {
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD dataLength = static_cast<DWORD>(data.size());
        DWORD type = 0;
        const LONG r = ::RegEnumValueA(key, i, name.data(), &nameLength, nullptr, &type,
                                       data.data(), &dataLength);
        if (r == ERROR_NO_MORE_ITEMS)
            break; // a driver went away meanwhile
        if (r != ERROR_SUCCESS)
            continue;
        // A driver writes its port's name as text; a value of another type names no port
        // and is passed over (one bad value must not cost the operator the whole list).
        if (type != REG_SZ) {
            Trace("serial port list",
                  "value " + PlainText(std::string_view(name.data(), nameLength)) +
                      " is no text (type " + std::to_string(type) + "): passed over");
            continue;
        }
        std::string port(reinterpret_cast<const char *>(data.data()), dataLength);
        while (!port.empty() && port.back() == '\0')
            port.pop_back();
        // The name reaches the operator's screen: plain text only.
        ports.push_back(PlainText(port));
    }
    std::stable_sort(ports.begin(), ports.end(), PortNameLess);
    return ports;
}

std::vector<PortEntry> ListSerialPortEntries(const PortListSource &Source) {
    return DescribeSystemPorts(ListSerialPorts(Source));
}

PortEntry DescribePort(const std::string &Name, const PortListSource &) {
    std::vector<PortEntry> described = DescribeSystemPorts({Name});
    return std::move(described.front());
}

std::optional<UsbPortInfo> DescribeUsbPort(const std::string &Name, const PortListSource &Source) {
    return DescribePort(Name, Source).Usb;
}

} // namespace platform
