// A port inside the process, for a device that lives in the program itself: the virtual
// ORN-7 of --simulate where there is no pseudo-terminal (Windows). TComm64 opens it by its
// name, which no real port can have ("SYM:" and a name: a colon is in no device name of
// either platform), and drives it through the same interface, events and hand-over as a
// real port.
#pragma once

#include "serial/Comm.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>

namespace orn7 {

bool IsVirtualPortName(const std::string& name);

// The device's end of a virtual port, made by the device and registered under its name for
// as long as it lives.
class VirtualPortEnd {
public:
    // What the program writes, with the line settings its port has at that moment (a device
    // at other settings hears only garbage), on the writer's thread. It may answer with
    // Send at once.
    using Receiver = std::function<void(std::span<const std::uint8_t> bytes, const LineSettings& line)>;

    // name must satisfy IsVirtualPortName. With a byte time, the line keeps a serial line's
    // pace both ways: every byte takes that long (against a deadline per byte, so that late
    // wake-ups never add up). The program's write returns once the line has brought the
    // device its last byte, as a real port's write with its drain does, and the device gets
    // the bytes as they arrive; what the device sends reaches the program one byte time
    // after another. Without one, both ways are instant.
    VirtualPortEnd(std::string name, Receiver written, std::chrono::nanoseconds byteTime = {});
    ~VirtualPortEnd();  // unregisters; an open port then reads nothing more and its writes fail
    VirtualPortEnd(const VirtualPortEnd&) = delete;
    VirtualPortEnd& operator=(const VirtualPortEnd&) = delete;

    const std::string& Name() const { return name_; }
    // Puts bytes on the line to the program; dropped while no port has the end open, and
    // what is still on its way when the program closes its port is lost with it.
    void Send(std::span<const std::uint8_t> bytes);

    struct Wire;

private:
    std::string name_;
    std::shared_ptr<Wire> wire_;
};

namespace detail {

class OwnerLink;

// The program's side of one open of a virtual port, kept by TComm64 beside its platform
// port. Safe from any thread.
class VirtualSide {
public:
    VirtualSide();
    ~VirtualSide();
    // False when no device has that name, or when another component has it open.
    bool Open(const std::string& name, std::shared_ptr<OwnerLink> link, std::uint16_t events, const LineSettings& line);
    void Close();
    // The line settings from now on.
    void SetLine(const LineSettings& line);
    bool IsOpen() const;
    std::int32_t Read(void* buffer, std::int32_t count);
    std::int32_t Write(const void* buffer, std::int32_t count);

private:
    struct Line;
    mutable std::mutex mutex_;
    std::shared_ptr<Line> open_;
};

}  // namespace detail
}  // namespace orn7
