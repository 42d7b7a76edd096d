// What TComm64 (Comm.cpp, the same on every platform) asks of the platform's port
// (Comm_<platform>.cpp, which does the descriptor or handle work). Not part of the
// component's interface.
#pragma once

#include "serial/Comm.h"
#include "serial/CommDispatch.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace orn7::detail {

// One character's time on the line at these settings, start and stop bits included.
std::chrono::microseconds CharTime(const LineSettings& line);
// How long a write of count bytes may take to leave the port before it counts as failed:
// its time on the line and a margin for the driver and the adapter. A driver that never
// drains (an adapter that died, a line held by flow control) then fails the transfer
// instead of holding its caller for ever.
std::chrono::milliseconds WriteLimit(std::int32_t count, const LineSettings& line);

struct PortRequest {
    std::string name;
    TC32EventType events = 0;
    std::int32_t readQueue = 0;
    std::int32_t writeQueue = 0;
    LineSettings line;
    bool dtr = true;  // the DTR line from the first moment of the open
};

// How the users of one open port and its closing meet. Whoever uses the port's
// descriptor or handle enters first; Shut marks the port closed, wakes every wait on it,
// and gives the device back only after the last user has left. So no call ever reaches
// a descriptor or handle that has been given out again, and Close never has to wait for
// the owner's thread.
class PortGate : public PortProbe {
public:
    bool Enter()
    {
        std::lock_guard lock(mutex_);
        if (closed_)
            return false;
        ++users_;
        return true;
    }

    void Leave()
    {
        {
            std::lock_guard lock(mutex_);
            --users_;
        }
        idle_.notify_all();
    }

    // Closes the port once. The users it waits for wait on nothing that Wake leaves
    // standing.
    void Shut(bool deviceLost)
    {
        std::unique_lock lock(mutex_);
        if (closed_)
            return;
        closed_ = true;
        lost_ = deviceLost;
        Wake();
        idle_.wait(lock, [this] { return users_ == 0; });
        Release();
        released_ = true;
        idle_.notify_all();
    }

    // Returns once the device has been given back: a port closed on another thread (a
    // handler's Close on the event thread) still holds it until then.
    void AwaitReleased()
    {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return released_; });
    }

    bool Lost()
    {
        std::lock_guard lock(mutex_);
        return lost_;
    }

    bool IsOpen() override
    {
        std::lock_guard lock(mutex_);
        return !closed_;
    }

protected:
    virtual void Wake() = 0;     // ends every wait on the port, and every wait to come
    virtual void Release() = 0;  // gives the device back as it was found

private:
    std::mutex mutex_;
    std::condition_variable idle_;
    bool closed_ = false;
    bool released_ = false;
    bool lost_ = false;
    int users_ = 0;
};

// Inside the port for the life of a call on it; false when the port has closed.
class Use {
public:
    explicit Use(PortGate& port) : port_(port), entered_(port.Enter()) {}
    ~Use()
    {
        if (entered_)
            port_.Leave();
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    explicit operator bool() const { return entered_; }

private:
    PortGate& port_;
    bool entered_;
};

// One open of the platform's port, with its event thread: a PortGate. Every call below is
// safe from any thread and on a port that has been closed meanwhile.
class Port;

// Opens the port and starts its event thread, which reports through link. Null when the
// port cannot be opened; result then tells why, and otherwise names the path opened.
std::shared_ptr<Port> OpenPort(const PortRequest& request, const std::shared_ptr<OwnerLink>& link,
                               OpenError& result);
// Closes the port for the component (not a lost device); returns once nobody uses it.
void ShutPort(Port& port);
// Returns once a port that is being closed (on whatever thread) has given its device back.
void AwaitPortReleased(Port& port);
bool PortIsOpen(Port& port);
bool SetPortDTR(Port& port, bool value);
// Bytes transferred, or -1. A device found gone on the way closes the port as lost.
std::int32_t ReadPort(Port& port, void* buffer, std::int32_t count);
// A write returns once the bytes have left the port at the line's pace, or fails when that
// takes longer than WriteLimit; closing the port ends it at once.
std::int32_t WritePort(Port& port, const void* buffer, std::int32_t count, const LineSettings& line);
// Changes one line setting of the open port, leaving the others; a setting the driver
// refuses leaves the port as it was. Defined for the four setting types.
template <class T>
void ApplyToPort(Port& port, T value);

}  // namespace orn7::detail
