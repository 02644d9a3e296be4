// Windows backend of the port list's device tree: the present devices of the Ports class
// through SetupAPI (the COM name from the device's registry key, the friendly name, the
// driver's maker, the location path) and the nodes above them through cfgmgr32 (instance
// ID, parent, the product string the bus reported).
#include "port_devices_win32_p.h"

#include "codepage_win32_p.h"
#include "trace.h"

#include <windows.h>
// After windows.h: the GUIDs and property keys are defined here, once.
#include <initguid.h>

#include <cfgmgr32.h>
#include <devguid.h>
#include <devpkey.h>
#include <setupapi.h>

#include <exception>
#include <string>
#include <vector>

namespace platform {

namespace {

// Frees SetupAPI's device information set on every way out.
class DeviceInfoSet {
public:
    explicit DeviceInfoSet(HDEVINFO Set) : Set(Set) {}
    ~DeviceInfoSet() {
        if (Set != INVALID_HANDLE_VALUE)
            ::SetupDiDestroyDeviceInfoList(Set);
    }
    DeviceInfoSet(const DeviceInfoSet &) = delete;
    DeviceInfoSet &operator=(const DeviceInfoSet &) = delete;
    HDEVINFO get() const { return Set; }

private:
    HDEVINFO Set;
};

// A UTF-16 buffer from the system up to its first NUL, as UTF-8.
std::string Utf8Of(const wchar_t *Text, size_t MaxChars) {
    size_t n = 0;
    while (n < MaxChars && Text[n] != L'\0')
        ++n;
    return Utf16ToUtf8(std::wstring_view(Text, n));
}

// A text property of the device (the first text of a multi-text one); empty when the
// device has none.
std::string RegistryProperty(HDEVINFO Set, SP_DEVINFO_DATA &Info, DWORD Property) {
    DWORD type = 0, needed = 0;
    ::SetupDiGetDeviceRegistryPropertyW(Set, &Info, Property, &type, nullptr, 0, &needed);
    if (needed == 0 || (type != REG_SZ && type != REG_MULTI_SZ))
        return std::string();
    std::vector<wchar_t> text(needed / sizeof(wchar_t) + 1, L'\0');
    if (!::SetupDiGetDeviceRegistryPropertyW(
            Set, &Info, Property, &type, reinterpret_cast<BYTE *>(text.data()),
            static_cast<DWORD>(text.size() * sizeof(wchar_t)), nullptr))
        return std::string();
    return Utf8Of(text.data(), text.size());
}

// "PortName" of the device's hardware key: "COM3"; empty for a device without one (a
// printer port names itself "LPT1" there, and is no serial port of the registry's list).
std::string PortNameOf(HDEVINFO Set, SP_DEVINFO_DATA &Info) {
    HKEY key = ::SetupDiOpenDevRegKey(Set, &Info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE)
        return std::string();
    wchar_t name[256] = {};
    DWORD type = 0, size = sizeof name - sizeof(wchar_t);
    const LONG r =
        ::RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE *>(name), &size);
    ::RegCloseKey(key);
    if (r != ERROR_SUCCESS || type != REG_SZ)
        return std::string();
    return Utf8Of(name, size / sizeof(wchar_t));
}

// The node's instance ID and the product string its bus reported.
std::optional<DeviceNode> NodeOf(DEVINST Node) {
    ULONG length = 0;
    if (::CM_Get_Device_ID_Size(&length, Node, 0) != CR_SUCCESS)
        return std::nullopt;
    std::vector<wchar_t> id(length + 1, L'\0');
    if (::CM_Get_Device_IDW(Node, id.data(), static_cast<ULONG>(id.size()), 0) != CR_SUCCESS)
        return std::nullopt;
    DeviceNode node;
    node.InstanceId = Utf8Of(id.data(), id.size());
    DEVPROPTYPE type = 0;
    ULONG size = 0;
    ::CM_Get_DevNode_PropertyW(Node, &DEVPKEY_Device_BusReportedDeviceDesc, &type, nullptr, &size,
                               0);
    if (size > 0) {
        std::vector<wchar_t> text(size / sizeof(wchar_t) + 1, L'\0');
        if (::CM_Get_DevNode_PropertyW(Node, &DEVPKEY_Device_BusReportedDeviceDesc, &type,
                                       reinterpret_cast<BYTE *>(text.data()), &size,
                                       0) == CR_SUCCESS &&
            type == DEVPROP_TYPE_STRING)
            node.BusReportedDescription = Utf8Of(text.data(), text.size());
    }
    return node;
}

class SetupApiTree final : public DeviceTree {
public:
    std::vector<PortsClassDevice> PortsClassDevices() override {
        std::vector<PortsClassDevice> devices;
        const DeviceInfoSet set(
            ::SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT));
        if (set.get() == INVALID_HANDLE_VALUE) {
            Trace("serial port list", "SetupDiGetClassDevs failed (error " +
                                          std::to_string(::GetLastError()) +
                                          "): the ports are listed without descriptions");
            return devices;
        }
        SP_DEVINFO_DATA info{};
        info.cbSize = sizeof info;
        for (DWORD i = 0; ::SetupDiEnumDeviceInfo(set.get(), i, &info); ++i) {
            PortsClassDevice device;
            device.PortName = PortNameOf(set.get(), info);
            if (device.PortName.empty())
                continue;
            device.FriendlyName = RegistryProperty(set.get(), info, SPDRP_FRIENDLYNAME);
            device.Manufacturer = RegistryProperty(set.get(), info, SPDRP_MFG);
            device.LocationPath = RegistryProperty(set.get(), info, SPDRP_LOCATION_PATHS);
            if (const std::optional<DeviceNode> node = NodeOf(info.DevInst))
                device.Node = *node;
            devices.push_back(std::move(device));
        }
        return devices;
    }

    std::optional<DeviceNode> Parent(const std::string &InstanceId) override {
        const std::optional<std::wstring> id = Utf8ToUtf16(InstanceId);
        if (!id)
            return std::nullopt;
        DEVINST node = 0, parent = 0;
        std::wstring copy = *id; // the call takes a writable string
        if (::CM_Locate_DevNodeW(&node, copy.data(), CM_LOCATE_DEVNODE_NORMAL) != CR_SUCCESS ||
            ::CM_Get_Parent(&parent, node, 0) != CR_SUCCESS)
            return std::nullopt;
        return NodeOf(parent);
    }
};

} // namespace

std::vector<PortEntry> DescribeSystemPorts(const std::vector<std::string> &Names) {
    SetupApiTree tree;
    try {
        return DescribePorts(Names, tree);
    } catch (const std::exception &e) {
        // A text the system gave that cannot be converted costs the descriptions, never
        // the names.
        Trace("serial port list", std::string("descriptions dropped: ") + e.what());
        std::vector<PortEntry> bare;
        for (const std::string &name : Names)
            bare.emplace_back().Name = name;
        return bare;
    }
}

} // namespace platform
