// The Windows port list: the values of HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, where every
// serial driver enters its ports (value name: the driver's device, data: "COM3"), with the
// device's friendly name from the Plug and Play registry where it has one.
#include "serial/Comm.h"

#include <windows.h>
#include <setupapi.h>

#include <map>

namespace orn7 {

namespace {

std::string Utf8(const std::wstring& text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                            nullptr);
    return out;
}

// Registry text as stored: without the terminating zero it may or may not carry.
std::wstring Text(const std::wstring& data, DWORD bytes)
{
    std::wstring text(data.data(), bytes / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0')
        text.pop_back();
    return text;
}

// "USB Serial Port (COM5)" and the like, by port name, from the devices of the Ports class.
// Reading them needs no administrator; a machine without any gives an empty map.
std::map<std::wstring, std::wstring> FriendlyNames()
{
    std::map<std::wstring, std::wstring> names;
    static const GUID kPortsClass = {0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
    const HDEVINFO devices = SetupDiGetClassDevsW(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
    if (devices == INVALID_HANDLE_VALUE)
        return names;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(devices, i, &device); ++i) {
        const HKEY key = SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE)
            continue;
        std::wstring port(64, L'\0');
        DWORD type = 0;
        DWORD bytes = static_cast<DWORD>(port.size() * sizeof(wchar_t));
        const bool named = RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(port.data()),
                                            &bytes) == ERROR_SUCCESS
                           && type == REG_SZ;
        RegCloseKey(key);
        if (!named)
            continue;
        std::wstring friendly(256, L'\0');
        DWORD size = static_cast<DWORD>(friendly.size() * sizeof(wchar_t));
        if (SetupDiGetDeviceRegistryPropertyW(devices, &device, SPDRP_FRIENDLYNAME, &type,
                                              reinterpret_cast<BYTE*>(friendly.data()), size, &size)
            && type == REG_SZ)
            names[Text(port, bytes)] = Text(friendly, size);
    }
    SetupDiDestroyDeviceInfoList(devices);
    return names;
}

}  // namespace

// Windows names the adapter behind a COM port in its friendly name ("USB Serial Port
// (COM5)"); the numbers and serial number stay with the driver.
AdapterIdentity IdentifyAdapter(const std::string& port)
{
    std::string name = port;
    if (name.starts_with("\\\\.\\"))
        name.erase(0, 4);
    for (const auto& [com, friendly] : FriendlyNames())
        if (Utf8(com) == name)
            return {{}, {}, {}, Utf8(friendly)};
    return {};
}

std::vector<SerialPortInfo> ListSerialPorts()
{
    std::vector<SerialPortInfo> ports;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &key)
        != ERROR_SUCCESS)
        return ports;  // no serial driver has entered a port
    const auto friendly = FriendlyNames();
    for (DWORD i = 0;; ++i) {
        std::wstring name(256, L'\0');
        std::wstring data(256, L'\0');
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD bytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
        DWORD type = 0;
        const LONG result = RegEnumValueW(key, i, name.data(), &nameLength, nullptr, &type,
                                          reinterpret_cast<BYTE*>(data.data()), &bytes);
        if (result == ERROR_NO_MORE_ITEMS)
            break;
        // A value that is not text names no port (and one too long for a port name is none).
        if (result != ERROR_SUCCESS || type != REG_SZ)
            continue;
        const std::wstring port = Text(data, bytes);
        if (port.empty())
            continue;
        const auto description = friendly.find(port);
        ports.push_back({Utf8(port), description == friendly.end() ? std::string() : Utf8(description->second)});
    }
    RegCloseKey(key);
    return ports;
}

}  // namespace orn7
