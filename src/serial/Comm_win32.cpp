// The port under TComm64 on the Win32 communications API: overlapped transfers, and an
// event thread that waits in WaitCommEvent beside a stop event.
//
// Every open makes one Port: the handle and the state shared by the component, the callers
// of Read and Write on any thread, and the event thread of that open. Its users and its
// closing meet in the PortGate (serial/CommPort.h); every wait on the handle also waits for
// the stop event, which the closing sets. A user that is woken by the stop first ends its
// own overlapped call and waits for it to be over, so no OVERLAPPED record or event mask
// is freed while the driver may still write to it.
#include "serial/Comm_win32.h"
#include "serial/CommPort.h"
#include "serial/EventThreads.h"

#include "i18n/Messages.h"

#include <windows.h>

#include <iterator>
#include <system_error>
#include <thread>
#include <utility>

namespace orn7 {

namespace {

// The line events in the driver's terms, in the order of TC32EventState.
constexpr DWORD kEventMasks[] = {
    EV_BREAK, EV_CTS, EV_DSR, EV_ERR, EV_RING, EV_RLSD, EV_RXCHAR, EV_RXFLAG, EV_TXEMPTY,
};

DWORD ToMask(TC32EventType events)
{
    DWORD mask = 0;
    for (std::size_t i = 0; i < std::size(kEventMasks); ++i)
        if (events & (1u << i))
            mask |= kEventMasks[i];
    return mask;
}

TC32EventType FromMask(DWORD mask)
{
    TC32EventType events = 0;
    for (std::size_t i = 0; i < std::size(kEventMasks); ++i)
        if (mask & kEventMasks[i])
            events |= static_cast<TC32EventType>(1u << i);
    return events;
}

constexpr DWORD kBaudRates[] = {
    110, 300, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 500000, 921600,
};

// The line settings in DCB terms; false for a value outside its enumeration.
bool Put(DCB& dcb, TBaudRate value)
{
    if (value >= std::size(kBaudRates))
        return false;
    dcb.BaudRate = kBaudRates[value];
    return true;
}

bool Put(DCB& dcb, TParity value)
{
    if (value > paSpace)
        return false;
    dcb.Parity = static_cast<BYTE>(value);  // NOPARITY, ODDPARITY, EVENPARITY, MARKPARITY, SPACEPARITY
    dcb.fParity = value != paNone;
    return true;
}

bool Put(DCB& dcb, TStopbits value)
{
    if (value > sb2_0)
        return false;
    dcb.StopBits = static_cast<BYTE>(value);  // ONESTOPBIT, ONE5STOPBITS, TWOSTOPBITS
    return true;
}

bool Put(DCB& dcb, TDatabits value)
{
    if (value > da8)
        return false;
    dcb.ByteSize = static_cast<BYTE>(4 + value);
    return true;
}

// Everything but the four line settings. A driver hands over its device as it found it
// (Wine: the terminal's own settings, XON/XOFF included), so every field is set: no flow
// control that could hold a write back for ever, no character replaced or dropped, RTS
// raised, as a device powered from the lines expects, and DTR as the component was told.
void MakeRaw(DCB& dcb, bool dtr)
{
    dcb.fBinary = TRUE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = dtr ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fAbortOnError = FALSE;
}

std::string Utf8(const wchar_t* text, int length)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
    return out;
}

// The errors with which the driver tells that the device is gone: a USB adapter pulled out
// (removed, not connected, general failure, bad command), a line that hung up (Wine: a
// pseudo-terminal whose other side closed). ERROR_OPERATION_ABORTED counts too, but only
// when the port is not being closed: then nobody of ours cancelled the call.
bool MeansDeviceLost(DWORD error)
{
    switch (error) {
    case ERROR_OPERATION_ABORTED:
    case ERROR_NOT_READY:
    case ERROR_BROKEN_PIPE:
    case ERROR_DEVICE_REMOVED:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_GEN_FAILURE:
    case ERROR_BAD_COMMAND:
    case ERROR_IO_DEVICE:
    case ERROR_HANDLE_EOF:
    case ERROR_INVALID_HANDLE:
    case ERROR_ACCESS_DENIED:
        return true;
    default:
        return false;
    }
}

// An event object that closes itself.
class Event {
public:
    Event(bool manualReset, bool signalled) : handle_(CreateEventA(nullptr, manualReset, signalled, nullptr)) {}
    ~Event()
    {
        if (handle_)
            CloseHandle(handle_);
    }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    HANDLE Get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    HANDLE handle_;
};

}  // namespace

namespace detail {

// One open of the device. See the top of the file for how its users and Close meet.
class Port final : public PortGate {
public:
    HANDLE handle = INVALID_HANDLE_VALUE;
    Event stop{true, false};  // set when the port closes, and stays so: ends every wait
    TC32EventType events = 0;
    bool restore = false;
    DCB original{};

    Port() = default;
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;
    ~Port() override { Release(); }

    std::int32_t QueuedBytes() override;
    std::optional<bool> Cts() override;
    std::optional<bool> Dsr() override;

private:
    void Wake() override { SetEvent(stop.Get()); }

    void Release() override
    {
        if (handle == INVALID_HANDLE_VALUE)
            return;
        // What the driver still holds on the receive side belongs to nobody now.
        PurgeComm(handle, PURGE_RXABORT | PURGE_RXCLEAR);
        if (restore)
            SetCommState(handle, &original);
        CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
    }
};

std::int32_t Port::QueuedBytes()
{
    Use use(*this);
    DWORD errors = 0;
    COMSTAT status{};
    if (!use || !ClearCommError(handle, &errors, &status))
        return 0;
    return status.cbInQue > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<std::int32_t>(status.cbInQue);
}

std::optional<bool> Port::Cts()
{
    Use use(*this);
    DWORD lines = 0;
    if (!use || !GetCommModemStatus(handle, &lines))
        return std::nullopt;
    return (lines & MS_CTS_ON) != 0;
}

// As the driver reports it: true unless the transmission waits for DSR.
std::optional<bool> Port::Dsr()
{
    Use use(*this);
    DWORD errors = 0;
    COMSTAT status{};
    if (!use || !ClearCommError(handle, &errors, &status))
        return std::nullopt;
    return !status.fDsrHold;
}

}  // namespace detail

namespace {

using detail::Port;
using detail::Use;

// Ends an overlapped call that is still under way and waits until the driver has let go of
// its record.
void EndCall(HANDLE handle, OVERLAPPED& record)
{
    DWORD ignored = 0;
    CancelIoEx(handle, &record);
    GetOverlappedResult(handle, &record, &ignored, TRUE);
}

struct Transfer {
    std::int32_t bytes = 0;
    bool lost = false;  // the device went away: the port closes at once
};

// One overlapped ReadFile or WriteFile, waited for beside the stop event, at most limit
// milliseconds. The caller has entered the port.
template <class Start>
Transfer Overlapped(Port& port, DWORD limit, Start start)
{
    Transfer done;
    Event finished(true, false);
    if (!finished)
        return done;
    OVERLAPPED record{};
    record.hEvent = finished.Get();
    DWORD count = 0;
    if (!start(&record, &count) && GetLastError() != ERROR_IO_PENDING) {
        done.lost = MeansDeviceLost(GetLastError()) && port.IsOpen();
        return done;
    }
    const HANDLE waits[] = {port.stop.Get(), finished.Get()};
    if (WaitForMultipleObjects(2, waits, FALSE, limit) != WAIT_OBJECT_0 + 1) {
        EndCall(port.handle, record);
        return done;
    }
    if (GetOverlappedResult(port.handle, &record, &count, FALSE)) {
        done.bytes = static_cast<std::int32_t>(count);
        return done;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_IO_INCOMPLETE)
        EndCall(port.handle, record);
    else
        done.lost = MeansDeviceLost(error) && port.IsOpen();
    return done;
}

// The event thread of one open. It holds the port and the link to the component, never
// the component itself, and it has no call pending on the handle while it waits for a
// hand-over: that is what lets Close run from anywhere without waiting for it.
void EventLoop(const std::shared_ptr<Port>& port, const std::shared_ptr<detail::OwnerLink>& link)
{
    Event signalled(true, false);
    bool lost = !signalled;
    while (!lost) {
        TC32EventType found = 0;
        std::int32_t errors = 0;
        {
            Use use(*port);
            if (!use)
                break;
            OVERLAPPED record{};
            record.hEvent = signalled.Get();
            ResetEvent(record.hEvent);
            DWORD mask = 0;
            DWORD ignored = 0;
            bool ended = WaitCommEvent(port->handle, &mask, &record) != 0;
            DWORD error = ended ? ERROR_SUCCESS : GetLastError();
            if (!ended && error == ERROR_IO_PENDING) {
                const HANDLE waits[] = {port->stop.Get(), signalled.Get()};
                if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) {
                    // CancelIoEx does not end this wait under Wine; a new event mask does,
                    // on Windows as well.
                    SetCommMask(port->handle, 0);
                    EndCall(port->handle, record);
                    break;
                }
                ended = GetOverlappedResult(port->handle, &record, &ignored, FALSE) != 0;
                error = ended ? ERROR_SUCCESS : GetLastError();
            }
            if (!ended && error == ERROR_IO_INCOMPLETE) {  // not over after all: wait again
                EndCall(port->handle, record);
                continue;
            }
            // A wait that fails while nobody closes the port has lost the line: the device
            // went away (a hang-up ends the wait with ERROR_OPERATION_ABORTED under Wine),
            // and a port whose events can no longer be watched is of no use either.
            if (!ended) {
                lost = port->IsOpen();
                if (!lost)
                    break;
                continue;
            }
            found = FromMask(mask) & port->events;
            if (found & EventBit(evError)) {
                DWORD lineErrors = 0;
                ClearCommError(port->handle, &lineErrors, nullptr);
                errors = static_cast<std::int32_t>(lineErrors & (CE_RXOVER | CE_OVERRUN | CE_RXPARITY | CE_FRAME));
            }
        }
        if (found)
            link->PostEvents(port, found, errors);
    }
    if (lost)
        port->Shut(true);
    if (port->Lost())
        link->PostDeviceLost();
}

HANDLE OpenDevice(const std::string& name)
{
    return CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_FLAG_WRITE_THROUGH | FILE_FLAG_OVERLAPPED, nullptr);
}

}  // namespace

OpenFailure OpenFailureOf(std::uint32_t win32Error)
{
    switch (win32Error) {
    case ERROR_SUCCESS:
        return OpenFailure::None;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
        return OpenFailure::Busy;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_BAD_UNIT:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
        return OpenFailure::NoSuchPort;
    case ERROR_INVALID_PARAMETER:
    case ERROR_NOT_SUPPORTED:
        return OpenFailure::BadSettings;
    default:
        return OpenFailure::Other;
    }
}

std::string Win32ErrorText(std::uint32_t win32Error)
{
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        win32Error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out = length ? Utf8(text, static_cast<int>(length)) : std::string();
    LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
        out.pop_back();
    return out.empty() ? "error " + std::to_string(win32Error) : out;
}

namespace detail {

namespace {

std::shared_ptr<Port> Refuse(OpenError& result, const std::string& path, DWORD error)
{
    result = OpenError{.Kind = OpenFailureOf(error), .Path = path, .SystemText = Win32ErrorText(error)};
    return nullptr;
}

// One transfer as the component sees it: the bytes, or -1. A device found gone on the way
// closes the port.
template <class Start>
std::int32_t Transferred(Port& port, DWORD limit, Start start)
{
    Transfer done;
    {
        Use use(port);
        if (use)
            done = Overlapped(port, limit, start);
    }
    if (done.lost)
        port.Shut(true);
    return done.bytes > 0 ? done.bytes : -1;
}

}  // namespace

std::shared_ptr<Port> OpenPort(const PortRequest& request, const std::shared_ptr<OwnerLink>& link, OpenError& result)
{
    const std::string& name = request.name;
    auto opened = std::make_shared<Port>();
    opened->events = request.events;
    if (!opened->stop)
        return Refuse(result, name, GetLastError());
    // From COM10 on, and for names that are not DOS devices, only the device namespace
    // finds the port.
    std::string path = name;
    opened->handle = name.empty() ? INVALID_HANDLE_VALUE : OpenDevice(path);
    DWORD error = name.empty() ? ERROR_FILE_NOT_FOUND : GetLastError();
    if (opened->handle == INVALID_HANDLE_VALUE && !name.empty()) {
        const DWORD first = error;
        path = "\\\\.\\" + name;
        opened->handle = OpenDevice(path);
        error = GetLastError();
        // The user is told of the name they gave; and a name that already was a device
        // path says more about itself than the retry does.
        if (opened->handle == INVALID_HANDLE_VALUE) {
            path = name;
            if (OpenFailureOf(error) == OpenFailure::NoSuchPort && OpenFailureOf(first) != OpenFailure::NoSuchPort)
                error = first;
        }
    }
    if (opened->handle == INVALID_HANDLE_VALUE || opened->handle == nullptr) {
        opened->handle = INVALID_HANDLE_VALUE;
        return Refuse(result, path, error);
    }
    // A file or a pipe of that name is not a port: bytes meant for a device must not
    // land in a file.
    opened->original.DCBlength = sizeof(DCB);
    if (GetFileType(opened->handle) != FILE_TYPE_CHAR || !GetCommState(opened->handle, &opened->original))
        return Refuse(result, path, ERROR_FILE_NOT_FOUND);
    opened->restore = true;

    SetupComm(opened->handle, static_cast<DWORD>(request.readQueue), static_cast<DWORD>(request.writeQueue));
    // A read ends when its count has come, or 250 ms after the last byte once one has
    // come; the driver puts no time limit on a write (WritePort puts its own).
    COMMTIMEOUTS timeouts{};
    GetCommTimeouts(opened->handle, &timeouts);
    timeouts.ReadIntervalTimeout = 250;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 0;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = 0;
    SetCommTimeouts(opened->handle, &timeouts);

    DCB dcb = opened->original;
    MakeRaw(dcb, request.dtr);
    const LineSettings& settings = request.line;
    if (!(Put(dcb, settings.baud) && Put(dcb, settings.parity) && Put(dcb, settings.stop)
          && Put(dcb, settings.data)))
        return Refuse(result, path, ERROR_INVALID_PARAMETER);
    if (!SetCommState(opened->handle, &dcb))
        return Refuse(result, path, GetLastError());
    SetCommMask(opened->handle, ToMask(request.events));

    // Detached: it may be waiting in a hand-over to the very thread that would join it.
    // It ends on its own once the port is closed and its last hand-over has returned. A
    // system out of threads fails the open, the port given back as it was found.
    try {
        StartEventThread([opened, link] { EventLoop(opened, link); });
    } catch (const std::system_error& refused) {
        result = OpenError{.Kind = OpenFailure::Other,
                           .Path = path,
                           .SystemText = i18n::Format(i18n::Tr("%s: cannot start the port's event thread: %s"),
                                                      name.c_str(),
                                                      i18n::SystemErrorText(refused.code().value()).c_str())};
        return nullptr;
    }
    result = OpenError{.Kind = OpenFailure::None, .Path = path};
    return opened;
}

void ShutPort(Port& port) { port.Shut(false); }

void AwaitPortReleased(Port& port) { port.AwaitReleased(); }

bool PortIsOpen(Port& port) { return port.IsOpen(); }

bool SetPortDTR(Port& port, bool value)
{
    Use use(port);
    return use && EscapeCommFunction(port.handle, value ? SETDTR : CLRDTR);
}

// A read for bytes that are queued ends at once, and one after the first byte within the
// interval time-out: it needs no limit of its own.
std::int32_t ReadPort(Port& port, void* buffer, std::int32_t count)
{
    return Transferred(port, INFINITE, [&](OVERLAPPED* record, DWORD* got) {
        return ReadFile(port.handle, buffer, static_cast<DWORD>(count), got, record);
    });
}

// The call returns when the bytes have left: the overlapped write completes then. One that
// has not completed by its limit is cancelled and fails.
std::int32_t WritePort(Port& port, const void* buffer, std::int32_t count, const LineSettings& line)
{
    const auto limit = static_cast<DWORD>(WriteLimit(count, line).count());
    return Transferred(port, limit, [&](OVERLAPPED* record, DWORD* put) {
        return WriteFile(port.handle, buffer, static_cast<DWORD>(count), put, record);
    });
}

// The driver's state is read, only this setting changed, and written back.
template <class T>
void ApplyToPort(Port& port, T value)
{
    Use use(port);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (use && GetCommState(port.handle, &dcb) && Put(dcb, value))
        SetCommState(port.handle, &dcb);
}

template void ApplyToPort(Port&, TBaudRate);
template void ApplyToPort(Port&, TParity);
template void ApplyToPort(Port&, TStopbits);
template void ApplyToPort(Port&, TDatabits);

}  // namespace detail
}  // namespace orn7
