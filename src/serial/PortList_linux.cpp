#include "serial/PortList_linux.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace orn7 {

namespace fs = std::filesystem;

namespace {

std::string ReadLine(const fs::path& file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r'))
        line.pop_back();
    return line;
}

// The serial driver makes a ttyS for every slot it has, fitted or not. An empty slot has
// the port type PORT_UNKNOWN; sysfs shows it, and older kernels only answer TIOCGSERIAL
// (which needs O_NONBLOCK: without it, the open of an empty slot waits for carrier).
bool IsEmptySlot(const fs::path& classEntry, const std::string& name)
{
    if (!name.starts_with("ttyS"))
        return false;
    const std::string type = ReadLine(classEntry / "type");
    if (!type.empty())
        return type == "0";
    const int fd = open(("/dev/" + name).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;  // held or not ours to open: list it, Open will say why
    serial_struct info{};
    const bool empty = ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type == PORT_UNKNOWN;
    close(fd);
    return empty;
}

// A USB adapter's numbers and strings sit on the USB device, some levels above the tty's
// device (ttyUSB: port, interface, device; ttyACM: interface, device).
AdapterIdentity Identify(const fs::path& device, const fs::path& root)
{
    for (fs::path dir = device; dir.has_relative_path() && dir != root; dir = dir.parent_path()) {
        std::error_code error;
        if (!fs::exists(dir / "idVendor", error))
            continue;
        const std::string maker = ReadLine(dir / "manufacturer");
        const std::string product = ReadLine(dir / "product");
        const std::string description = maker.empty() || product.empty() ? maker + product : maker + " " + product;
        return {ReadLine(dir / "idVendor"), ReadLine(dir / "idProduct"), ReadLine(dir / "serial"), description};
    }
    return {};
}

}  // namespace

std::vector<SerialPortInfo> ListSerialPortsIn(const std::string& sysfsRoot)
{
    std::vector<SerialPortInfo> ports;
    std::error_code error;
    const fs::path root = fs::canonical(sysfsRoot, error);
    if (error)
        return ports;
    for (fs::directory_iterator entry(root / "class" / "tty", error), end; !error && entry != end;
         entry.increment(error)) {
        // Only real devices have a device link; consoles, virtual terminals and
        // pseudo-terminals have none.
        std::error_code noDevice;
        const fs::path device = fs::canonical(entry->path() / "device", noDevice);
        if (noDevice)
            continue;
        const std::string name = entry->path().filename().string();
        if (IsEmptySlot(entry->path(), name))
            continue;
        ports.push_back({"/dev/" + name, Identify(device, root).Description});
    }
    std::sort(ports.begin(), ports.end(),
              [](const SerialPortInfo& a, const SerialPortInfo& b) { return a.Name < b.Name; });
    return ports;
}

AdapterIdentity IdentifyAdapterIn(const std::string& sysfsRoot, const std::string& tty)
{
    std::error_code error;
    const fs::path root = fs::canonical(sysfsRoot, error);
    const fs::path device = error ? fs::path() : fs::canonical(root / "class" / "tty" / tty / "device", error);
    return error ? AdapterIdentity{} : Identify(device, root);
}

std::vector<SerialPortInfo> ListSerialPorts() { return ListSerialPortsIn("/sys"); }

// The tty a port name leads to: a bare name is one in /dev, and links such as
// /dev/serial/by-id/... are followed.
AdapterIdentity IdentifyAdapter(const std::string& port)
{
    std::error_code error;
    const fs::path path = fs::canonical(port.find('/') == std::string::npos ? "/dev/" + port : port, error);
    return error ? AdapterIdentity{} : IdentifyAdapterIn("/sys", path.filename().string());
}

}  // namespace orn7
