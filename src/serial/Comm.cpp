// TComm64 itself: the open port under a lock, the count of failed transfers, the line
// settings, and the choice between the platform's port and a virtual one. The port's own
// work is the platform's (serial/CommPort.h).
#include "serial/Comm.h"
#include "serial/CommPort.h"
#include "serial/VirtualPort.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <exception>
#include <mutex>
#include <utility>

namespace orn7 {

using detail::Port;

namespace detail {

std::chrono::microseconds CharTime(const LineSettings& line)
{
    static constexpr std::int64_t kBitsPerSecond[] = {
        110, 300, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 500000, 921600,
    };
    // In half bits, so that a stop bit and a half is a whole number: start, data, parity, stop.
    const std::int64_t halfBits = 2 * (1 + 4 + line.data) + (line.parity == paNone ? 0 : 2)
                                  + (line.stop == sb1_0 ? 2 : line.stop == sb1_5 ? 3 : 4);
    const std::int64_t speed = kBitsPerSecond[std::min<std::size_t>(line.baud, std::size(kBitsPerSecond) - 1)];
    return std::chrono::microseconds((halfBits * 1'000'000 + 2 * speed - 1) / (2 * speed));
}

std::chrono::milliseconds WriteLimit(std::int32_t count, const LineSettings& line)
{
    // A USB adapter adds its latency and the bus's frames, a loaded machine its scheduling.
    constexpr std::chrono::milliseconds kMargin(1000);
    return std::chrono::ceil<std::chrono::milliseconds>(CharTime(line) * std::max(count, 0)) + kMargin;
}

}  // namespace detail

struct TComm64::Impl {
    explicit Impl(TComm64& owner) : link(std::make_shared<detail::OwnerLink>(owner)) {}

    std::shared_ptr<Port> Current() const
    {
        std::lock_guard lock(mutex);
        return port;
    }

    std::shared_ptr<Port> Closing() const
    {
        std::lock_guard lock(mutex);
        return closing;
    }

    // Closes the open that a transfer used, not whatever open came after it.
    void CloseOpen(const std::shared_ptr<Port>& used)
    {
        {
            std::lock_guard lock(mutex);
            if (port == used)
                port.reset();
        }
        if (used)
            detail::ShutPort(*used);
    }

    std::int32_t Settle(const std::shared_ptr<Port>& used, std::int32_t result)
    {
        if (result > 0)
            failCount = 0;
        else if (failCount.fetch_add(1) + 1 > 3)
            CloseOpen(used);
        return result;
    }

    LineSettings Line() const
    {
        std::lock_guard lock(mutex);
        return line;
    }

    template <class T>
    T Get(T LineSettings::*field) const
    {
        return Line().*field;
    }

    // Kept for the next Open, and changed on an open port too.
    template <class T>
    void Set(T LineSettings::*field, T value)
    {
        std::shared_ptr<Port> open;
        LineSettings now;
        {
            std::lock_guard lock(mutex);
            line.*field = value;
            open = port;
            now = line;
        }
        virtualPort.SetLine(now);
        if (open)
            detail::ApplyToPort(*open, value);
    }

    void Opened(OpenError result, std::shared_ptr<Port> opened)
    {
        std::lock_guard lock(mutex);
        lastError = std::move(result);
        if (opened)
            port = std::move(opened);
    }

    std::shared_ptr<detail::OwnerLink> link;
    // A port inside the process (serial/VirtualPort.h), opened instead of the platform's
    // port when DeviceName names one.
    detail::VirtualSide virtualPort;
    std::atomic<std::int32_t> failCount{0};
    // Kept while the port is closed, as the line settings are, and applied at the next open.
    std::atomic<bool> dtr{true};
    mutable std::mutex mutex;  // guards the members below
    std::shared_ptr<Port> port;
    std::shared_ptr<Port> closing;  // taken from port by a Close that has not returned yet
    LineSettings line;
    OpenError lastError;
};

TComm64::TComm64() : impl_(std::make_unique<Impl>(*this)) {}

TComm64::~TComm64()
{
    impl_->link->Detach();
    Close();
}

TBaudRate TComm64::BaudRate() const { return impl_->Get(&LineSettings::baud); }
void TComm64::SetBaudRate(TBaudRate v) { impl_->Set(&LineSettings::baud, v); }
TParity TComm64::Parity() const { return impl_->Get(&LineSettings::parity); }
void TComm64::SetParity(TParity v) { impl_->Set(&LineSettings::parity, v); }
TStopbits TComm64::Stopbits() const { return impl_->Get(&LineSettings::stop); }
void TComm64::SetStopbits(TStopbits v) { impl_->Set(&LineSettings::stop, v); }
TDatabits TComm64::Databits() const { return impl_->Get(&LineSettings::data); }
void TComm64::SetDatabits(TDatabits v) { impl_->Set(&LineSettings::data, v); }

void TComm64::SetHandOver(HandOver handOver) { impl_->link->SetHandOver(std::move(handOver)); }

bool TComm64::Open()
{
    impl_->failCount = 0;
    Close();
    // A Close on another thread (a handler's, on the event thread) may still be giving the
    // device back: opened before that, the port would be found held by ourselves, or (where
    // a second open is let through) set back to the old settings under the new open.
    if (const auto closing = impl_->Closing())
        detail::AwaitPortReleased(*closing);
    if (IsVirtualPortName(DeviceName)) {
        OpenError result;
        bool opened = false;
        try {
            opened = impl_->virtualPort.Open(DeviceName, impl_->link, MonitorEvents, impl_->Line());
            if (!opened)
                result = OpenError{.Kind = OpenFailure::NoSuchPort, .Path = DeviceName};
        } catch (const std::exception& e) {
            result = OpenError{.Kind = OpenFailure::Other, .Path = DeviceName, .SystemText = e.what()};
        }
        result.Name = DeviceName;
        impl_->Opened(std::move(result), nullptr);
        return opened;
    }
    OpenError result;
    std::shared_ptr<Port> opened;
    try {
        const detail::PortRequest request{DeviceName, MonitorEvents, ReadBufferSize, WriteBufferSize, impl_->Line(),
                                          impl_->dtr.load()};
        opened = detail::OpenPort(request, impl_->link, result);
    } catch (const std::exception& e) {
        result = OpenError{.Kind = OpenFailure::Other, .Path = DeviceName, .SystemText = e.what()};
    }
    const bool success = opened != nullptr;
    result.Name = DeviceName;
    impl_->Opened(std::move(result), std::move(opened));
    return success;
}

void TComm64::Close()
{
    impl_->virtualPort.Close();
    std::shared_ptr<Port> open;
    {
        std::lock_guard lock(impl_->mutex);
        open = std::move(impl_->port);
        if (open)
            impl_->closing = open;
    }
    if (!open)
        return;
    detail::ShutPort(*open);
    // The port may have been shut already on another thread (its device lost), which may
    // still be giving the device back: once Close returns, the device is free.
    detail::AwaitPortReleased(*open);
    std::lock_guard lock(impl_->mutex);
    if (impl_->closing == open)
        impl_->closing.reset();
}

bool TComm64::Connected() const
{
    if (impl_->virtualPort.IsOpen())
        return true;
    const auto open = impl_->Current();
    return open && detail::PortIsOpen(*open);
}

// On a closed port the value is only kept for the next open. The virtual port has no lines
// to set, and its transfers neither wait nor fail in a row the way a device does: they
// bypass the count of failures.
bool TComm64::SetDTR(bool value)
{
    impl_->dtr = value;
    if (impl_->virtualPort.IsOpen())
        return true;
    const auto open = impl_->Current();
    return open && detail::SetPortDTR(*open, value);
}

std::int32_t TComm64::Read(void* buffer, std::int32_t count)
{
    if (count < 1)
        return -1;
    if (impl_->virtualPort.IsOpen())
        return impl_->virtualPort.Read(buffer, count);
    const auto open = impl_->Current();
    return impl_->Settle(open, open && buffer ? detail::ReadPort(*open, buffer, count) : -1);
}

std::int32_t TComm64::Write(const void* buffer, std::int32_t count)
{
    if (count < 1)
        return -2;
    if (impl_->virtualPort.IsOpen())
        return impl_->virtualPort.Write(buffer, count);
    const auto open = impl_->Current();
    return impl_->Settle(open, open && buffer ? detail::WritePort(*open, buffer, count, impl_->Line()) : -1);
}

std::int32_t TComm64::FailCount() const { return impl_->failCount; }

OpenError TComm64::LastOpenError() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->lastError;
}

}  // namespace orn7
