// TComm64: one serial port, opened by name, with an event thread that reports line
// events on the owner's thread. The component is in Comm.cpp, the port's own work in
// Comm_<platform>.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orn7 {

enum TBaudRate : std::uint8_t {
    cbr110, cbr300, cbr1200, cbr2400, cbr4800, cbr9600, cbr19200, cbr38400,
    cbr57600, cbr115200, cbr230400, cbr460800, cbr500000, cbr921600
};
enum TParity : std::uint8_t { paNone, paOdd, paEven, paMark, paSpace };
enum TStopbits : std::uint8_t { sb1_0, sb1_5, sb2_0 };
enum TDatabits : std::uint8_t { da4, da5, da6, da7, da8 };
enum TC32EventState : std::uint8_t {
    evBreak, evCTS, evDSR, evError, evRing, evRlsd, evRxChar, evRxFlag, evTxEmpty
};

// The four settings of the line, as the component holds them (its constructor's values).
struct LineSettings {
    TBaudRate baud = cbr2400;
    TParity parity = paNone;
    TStopbits stop = sb1_0;
    TDatabits data = da8;
};

// A set of TC32EventState: member n is bit n.
using TC32EventType = std::uint16_t;
constexpr TC32EventType EventBit(TC32EventState e) { return static_cast<TC32EventType>(1u << e); }
constexpr TC32EventType AllEvents = 0x1FF;

// Why the last Open failed, kept so that front ends can tell the user.
enum class OpenFailure : std::uint8_t {
    None,           // the last Open succeeded (or none was made)
    Busy,           // another program holds the port
    NoPermission,   // the user may not open the device
    NoSuchPort,     // no device of that name
    NotATerminal,   // the name is a file or device that is no serial port
    IoError,        // the device failed (a USB adapter pulled out while opening)
    BadSettings,    // the device refused a line setting
    Other,
};

struct OpenError {
    OpenFailure Kind = OpenFailure::None;
    std::string Path{};  // the device path that was tried last
    // For NoPermission: the device's group, when its members may open it (not root's, and
    // with read and write for the group); empty when joining no group would help.
    std::string Group{};
    std::string SystemText{};  // the system's own reason (strerror, FormatMessage)
    // The C library's error number (errno) behind it; 0 where the system's own text is all
    // there is (Windows, which words it in the user's language itself).
    std::int32_t SystemCode = 0;
    std::string Name{};  // the port's name as it was given
};

class TComm64;

using TNotifyEvent = std::function<void(TComm64& sender)>;
using TC32RxCharEvent = std::function<void(TComm64& sender, std::int32_t count)>;
using TC32StateEvent = std::function<void(TComm64& sender, bool state)>;
using TC32ErrorEvent = std::function<void(TComm64& sender, std::int32_t errors)>;
using TC32ProblemEvent = std::function<void(TComm64& sender, const std::string& text)>;

// The bits of the Errors that OnErrorSignal receives, the same values on every platform.
constexpr std::int32_t ceRxOver = 0x0001;    // the receive queue overflowed
constexpr std::int32_t ceOverrun = 0x0002;   // the hardware lost a character
constexpr std::int32_t ceRxParity = 0x0004;  // a character with a parity error
constexpr std::int32_t ceFrame = 0x0008;     // a framing error

// "Run this on the owner's thread and return once it has run." It may return without
// running fn when the owner's thread is gone (shut down). Nobody joins the event thread:
// a hand-over it began may still be under way after Close, and after the component is
// destroyed, so the callable must itself keep alive whatever it uses.
using HandOver = std::function<void(std::function<void()> fn)>;

class TComm64 {
public:
    TComm64();
    ~TComm64();  // closes the port
    TComm64(const TComm64&) = delete;
    TComm64& operator=(const TComm64&) = delete;

    // Properties. The line-setting setters reconfigure an open port, changing only their
    // own setting; everything else takes effect at the next Open.
    std::string DeviceName = "COM2";
    TBaudRate BaudRate() const;
    void SetBaudRate(TBaudRate v);
    TParity Parity() const;
    void SetParity(TParity v);
    TStopbits Stopbits() const;
    void SetStopbits(TStopbits v);
    TDatabits Databits() const;
    void SetDatabits(TDatabits v);
    TC32EventType MonitorEvents = AllEvents;
    std::int32_t ReadBufferSize = 1024;
    std::int32_t WriteBufferSize = 1024;

    // Event handlers, run on the owner's thread through the hand-over, in dispatch order.
    TNotifyEvent OnBreakSignal;
    TC32StateEvent OnCTSSignal;
    TC32StateEvent OnDSRSignal;
    TC32ErrorEvent OnErrorSignal;
    TNotifyEvent OnRingSignal;
    TNotifyEvent OnRLSDSignal;
    TC32RxCharEvent OnRxCharSignal;
    TNotifyEvent OnRxFlagSignal;
    TNotifyEvent OnTxEmptySignal;
    // Run (through the hand-over) after the port closed itself because the device went away.
    TNotifyEvent OnDeviceLost;
    // What went wrong where nobody waits for the answer (a handler that threw, a hand-over
    // that could not run), in words, for the owner to show where it shows such things. It
    // runs on whichever thread found it, the event thread included.
    TC32ProblemEvent OnProblem;

    // How events reach the owner's thread. Without one they run on the event thread.
    void SetHandOver(HandOver handOver);

    bool Open();
    // Safe from any thread, from inside a handler, and when not open. Returns once the device
    // is free for the next open, whichever thread closed it.
    void Close();
    bool Connected() const;
    // Raises or drops DTR; false on a port that is not open, which keeps the value for the
    // next Open as it keeps the line settings (until then, an open raises DTR).
    bool SetDTR(bool value);
    // Count of bytes transferred; -1 a failed transfer (or Count < 1 for Read);
    // -2 a write of nothing. The fourth failure in a row closes the port.
    std::int32_t Read(void* buffer, std::int32_t count);
    std::int32_t Write(const void* buffer, std::int32_t count);
    std::int32_t FailCount() const;

    OpenError LastOpenError() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The machine's serial ports: device names that Open accepts, with a description where
// the system has one.
struct SerialPortInfo {
    std::string Name;
    std::string Description;
};
std::vector<SerialPortInfo> ListSerialPorts();

// What the system says of the adapter behind a port, for a record of which unit was
// programmed through which cable: a USB adapter's vendor and product numbers and serial
// number (Linux, from sysfs) and its description (its strings; on Windows the port's
// friendly name). Empty fields where the system says nothing.
struct AdapterIdentity {
    std::string Vendor;
    std::string Product;
    std::string Serial;
    std::string Description;
};
AdapterIdentity IdentifyAdapter(const std::string& port);

}  // namespace orn7
