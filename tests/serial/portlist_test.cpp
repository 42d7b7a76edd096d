// The Linux port list against a made-up sysfs tree laid out as the kernel lays it out.
#include "serial/PortList_linux.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace orn7 {
namespace {

namespace fs = std::filesystem;

class FakeSysfs {
public:
    FakeSysfs()
    {
        char dir[] = "/tmp/orn7-sysfs-XXXXXX";
        if (!mkdtemp(dir))
            throw std::runtime_error("mkdtemp failed");
        root_ = dir;
    }
    ~FakeSysfs()
    {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    FakeSysfs(const FakeSysfs&) = delete;
    FakeSysfs& operator=(const FakeSysfs&) = delete;

    const fs::path& Root() const { return root_; }

    void File(const fs::path& relative, const std::string& text) const
    {
        fs::create_directories((root_ / relative).parent_path());
        std::ofstream(root_ / relative) << text;
    }

    // A tty entry of /sys/class/tty; with a device, its link points at that device.
    void Tty(const std::string& name, const fs::path& device = {}) const
    {
        const fs::path entry = root_ / "class/tty" / name;
        fs::create_directories(entry);
        if (!device.empty()) {
            fs::create_directories(root_ / device);
            fs::create_directory_symlink(fs::path("../../..") / device, entry / "device");
        }
    }

private:
    fs::path root_;
};

TEST(ListSerialPorts, NamesTheRealPortsWithTheirUsbDescriptions)
{
    FakeSysfs sys;
    // A USB serial adapter: port below the interface below the USB device.
    sys.File("devices/pci0000:00/usb1/1-2/idVendor", "0403\n");
    sys.File("devices/pci0000:00/usb1/1-2/manufacturer", "FTDI\n");
    sys.File("devices/pci0000:00/usb1/1-2/product", "FT232R USB UART\n");
    sys.Tty("ttyUSB0", "devices/pci0000:00/usb1/1-2/1-2:1.0/ttyUSB0");
    // A CDC modem: the interface below the USB device, which has no manufacturer string.
    sys.File("devices/pci0000:00/usb1/1-3/idVendor", "2341\n");
    sys.File("devices/pci0000:00/usb1/1-3/product", "Arduino Uno\n");
    sys.Tty("ttyACM0", "devices/pci0000:00/usb1/1-3/1-3:1.0");
    // Two slots of the on-board UART driver, one of them empty.
    sys.Tty("ttyS0", "devices/platform/serial8250/serial8250:0.0");
    sys.File("class/tty/ttyS0/type", "4\n");
    sys.Tty("ttyS1", "devices/platform/serial8250/serial8250:0.1");
    sys.File("class/tty/ttyS1/type", "0\n");
    // Terminals that are no serial ports.
    sys.Tty("tty0");
    sys.Tty("console");

    const auto ports = ListSerialPortsIn(sys.Root());
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_EQ(ports[0].Name, "/dev/ttyACM0");
    EXPECT_EQ(ports[0].Description, "Arduino Uno");
    EXPECT_EQ(ports[1].Name, "/dev/ttyS0");
    EXPECT_EQ(ports[1].Description, "");
    EXPECT_EQ(ports[2].Name, "/dev/ttyUSB0");
    EXPECT_EQ(ports[2].Description, "FTDI FT232R USB UART");
}

TEST(ListSerialPorts, IsEmptyWithoutPorts)
{
    FakeSysfs sys;
    EXPECT_TRUE(ListSerialPortsIn(sys.Root()).empty());  // no class/tty at all
    sys.Tty("tty1");
    EXPECT_TRUE(ListSerialPortsIn(sys.Root()).empty());
    EXPECT_TRUE(ListSerialPortsIn((sys.Root() / "missing").string()).empty());
}

}  // namespace
}  // namespace orn7
