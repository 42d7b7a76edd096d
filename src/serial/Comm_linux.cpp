// The port under TComm64 on a POSIX terminal device (Linux termios, poll and eventfd).
//
// Every open makes one Port: the descriptors and the state shared by the component, the
// callers of Read and Write on any thread, and the event thread of that open. Its users
// and its closing meet in the PortGate (serial/CommPort.h); every wait on the descriptor
// also waits on the stop descriptor, which the closing makes readable.
#include "serial/CommPort.h"
#include "serial/EventThreads.h"

#include "i18n/Messages.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>
#include <system_error>
#include <thread>
#include <utility>

namespace orn7 {

namespace {

using Clock = std::chrono::steady_clock;

// After the first byte, a read ends when this long passes without another one.
constexpr auto kReadGap = std::chrono::milliseconds(250);

// How often the event thread compares the modem lines and error counters, and looks
// again at received bytes that nobody has read since they were reported. Neither can
// wake a poll: TIOCMIWAIT would, but nothing could end that wait when the port closes.
// Not more often: each look at a USB adapter's lines is a request over the bus.
constexpr auto kLinePoll = std::chrono::milliseconds(100);
constexpr int kLinePollMs = static_cast<int>(kLinePoll.count());

#ifdef CMSPAR
constexpr tcflag_t kStickParity = CMSPAR;
#else
constexpr tcflag_t kStickParity = 0;  // this system has no mark or space parity
#endif
constexpr tcflag_t kLineBits = CSIZE | CSTOPB | PARENB | PARODD | kStickParity;

template <class Call>
auto RetryOnSignal(Call call)
{
    decltype(call()) result;
    do
        result = call();
    while (result == -1 && errno == EINTR);
    return result;
}

// The line settings in termios terms; false where the system has no such setting.
bool Put(termios& t, TBaudRate value)
{
    static constexpr speed_t kSpeeds[] = {
        B110, B300, B1200, B2400, B4800, B9600, B19200, B38400,
        B57600, B115200, B230400, B460800, B500000, B921600,
    };
    if (value >= std::size(kSpeeds))
        return false;
    return cfsetispeed(&t, kSpeeds[value]) == 0 && cfsetospeed(&t, kSpeeds[value]) == 0;
}

bool Put(termios& t, TParity value)
{
    t.c_cflag &= ~(PARENB | PARODD | kStickParity);
    switch (value) {
    case paNone:
        return true;
    case paOdd:
        t.c_cflag |= PARENB | PARODD;
        return true;
    case paEven:
        t.c_cflag |= PARENB;
        return true;
    // Under stick parity the parity bit is constant: 1 with PARODD (mark), 0 without.
    case paMark:
        t.c_cflag |= PARENB | PARODD | kStickParity;
        return kStickParity != 0;
    case paSpace:
        t.c_cflag |= PARENB | kStickParity;
        return kStickParity != 0;
    }
    return false;
}

bool Put(termios& t, TStopbits value)
{
    switch (value) {
    case sb1_0:
        t.c_cflag &= ~CSTOPB;
        return true;
    case sb2_0:
        t.c_cflag |= CSTOPB;
        return true;
    case sb1_5:  // termios knows one stop bit or two, nothing between
        return false;
    }
    return false;
}

bool Put(termios& t, TDatabits value)
{
    tcflag_t size = 0;
    switch (value) {
    case da4:  // below the smallest character size termios has
        return false;
    case da5:
        size = CS5;
        break;
    case da6:
        size = CS6;
        break;
    case da7:
        size = CS7;
        break;
    case da8:
        size = CS8;
        break;
    default:
        return false;
    }
    t.c_cflag = (t.c_cflag & ~CSIZE) | size;
    return true;
}

void MakeRaw(termios& t)
{
    cfmakeraw(&t);
    // No flow control of any kind: nothing may hold a write or a drain back for ever.
    t.c_iflag &= ~(IXOFF | IXANY);
    t.c_cflag &= ~CRTSCTS;
    // CLOCAL: the carrier line does not gate the port (a lost device still hangs it up).
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
}

// Sets the terminal and reads it back: drivers accept settings they cannot give and keep
// their own (a pseudo-terminal stays at 8 data bits without parity whatever it is told),
// and a port must fail rather than run at settings nobody asked for.
// Returns 0, or the errno that explains the refusal.
int ApplyVerified(int fd, const termios& want)
{
    if (RetryOnSignal([&] { return tcsetattr(fd, TCSANOW, &want); }) != 0)
        return errno;
    termios got{};
    if (tcgetattr(fd, &got) != 0)
        return errno;
    const bool same = (got.c_cflag & kLineBits) == (want.c_cflag & kLineBits)
                      && cfgetispeed(&got) == cfgetispeed(&want)
                      && cfgetospeed(&got) == cfgetospeed(&want);
    return same ? 0 : EINVAL;
}

std::int32_t QueuedOn(int fd)
{
    int queued = 0;
    if (ioctl(fd, FIONREAD, &queued) != 0 || queued < 0)
        return 0;
    return queued;
}

int MillisUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

void Signal(int eventFd)
{
    const std::uint64_t one = 1;
    // Cannot fail short of a counter overflow, and a counter that high is signalled anyway.
    [[maybe_unused]] const ssize_t written = write(eventFd, &one, sizeof one);
}

std::string SystemText(int error)
{
    char buffer[256];
    return strerror_r(error, buffer, sizeof buffer);  // the GNU form: thread-safe, returns the text
}

// Asks the driver to pass received bytes on at once. A USB adapter otherwise holds a short
// reply back for its latency timer (16 ms on many), which a run pays on every
// acknowledgement; its driver sets the timer to 1 ms while the flag is set. False where the
// driver has no such flag (a pseudo-terminal) or keeps it to itself.
bool SetLowLatency(int fd, bool on)
{
    serial_struct serial{};
    if (ioctl(fd, TIOCGSERIAL, &serial) != 0)
        return false;
    const int flags = on ? serial.flags | ASYNC_LOW_LATENCY : serial.flags & ~ASYNC_LOW_LATENCY;
    if (flags == serial.flags)
        return false;
    serial.flags = flags;
    return ioctl(fd, TIOCSSERIAL, &serial) == 0;
}

// The group whose members may open the device: none when the group may not read and
// write it, or when it is root's own.
std::string GroupOf(const std::string& path)
{
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || info.st_gid == 0 || (info.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP))
        return {};
    std::string buffer(16384, '\0');
    group entry{};
    group* found = nullptr;
    if (getgrgid_r(info.st_gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return found->gr_name;
    return std::to_string(info.st_gid);
}

}  // namespace

namespace detail {

// One open of the device. See the top of the file for how its users and Close meet.
class Port final : public PortGate {
public:
    int fd = -1;
    int stopFd = -1;  // becomes readable when the port closes, and stays so: ends every wait
    int kickFd = -1;  // wakes the event thread: a write has drained, or a read took bytes
    TC32EventType events = 0;
    std::atomic<bool> drained{false};
    std::atomic<std::uint64_t> reads{0};  // reads that took bytes: the port is ours alone
    // What Open has done so far; Release undoes it.
    bool locked = false;
    bool exclusive = false;
    bool saved = false;
    termios original{};
    bool lowLatency = false;  // the low-latency flag is ours to take back

    Port() = default;
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;
    ~Port() override { Release(); }

    std::int32_t QueuedBytes() override;
    std::optional<bool> Cts() override { return ModemLine(TIOCM_CTS); }
    std::optional<bool> Dsr() override { return ModemLine(TIOCM_DSR); }

private:
    std::optional<bool> ModemLine(int line);

    void Wake() override { Signal(stopFd); }

    void Release() override
    {
        if (fd >= 0) {
            if (lowLatency)
                SetLowLatency(fd, false);
            if (saved) {
                // Output is not thrown away: what a finished write left is on its way still
                // (a pseudo-terminal's other side may not have read it). A write that did not
                // drain has dropped its own bytes, so the close does not wait for them.
                tcflush(fd, TCIFLUSH);
                RetryOnSignal([&] { return tcsetattr(fd, TCSANOW, &original); });
            }
            // The exclusive flag outlives this descriptor on the device; left set, it would
            // refuse the next non-root open of a pseudo-terminal.
            if (exclusive)
                ioctl(fd, TIOCNXCL);
            if (locked)
                flock(fd, LOCK_UN);
        }
        for (int* descriptor : {&fd, &stopFd, &kickFd}) {
            if (*descriptor >= 0)
                close(*descriptor);
            *descriptor = -1;
        }
    }
};

std::int32_t Port::QueuedBytes()
{
    Use use(*this);
    return use ? QueuedOn(fd) : 0;
}

std::optional<bool> Port::ModemLine(int line)
{
    Use use(*this);
    int lines = 0;
    if (!use || ioctl(fd, TIOCMGET, &lines) != 0)
        return std::nullopt;
    return (lines & line) != 0;
}

}  // namespace detail

namespace {

using detail::Port;
using detail::Use;

struct Transfer {
    std::int32_t bytes = 0;
    bool lost = false;  // the device hung up: the port closes at once
    bool late = false;  // the bytes did not leave in time (or the port closed meanwhile)
};

constexpr short kHangUp = POLLHUP | POLLERR | POLLNVAL;

Transfer ReadSome(Port& port, std::uint8_t* buffer, std::int32_t count)
{
    Transfer done;
    Clock::time_point gapEnd{};
    while (done.bytes < count) {
        pollfd fds[] = {{port.fd, POLLIN, 0}, {port.stopFd, POLLIN, 0}};
        const int ready = poll(fds, std::size(fds), done.bytes == 0 ? -1 : MillisUntil(gapEnd));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0 || fds[1].revents)
            break;  // the gap passed, poll failed, or the port is closing
        const ssize_t got = read(port.fd, buffer + done.bytes, static_cast<size_t>(count - done.bytes));
        if (got > 0) {
            done.bytes += static_cast<std::int32_t>(got);
            gapEnd = Clock::now() + kReadGap;
            continue;
        }
        if (got < 0 && (errno == EINTR || (errno == EAGAIN && !(fds[0].revents & kHangUp))))
            continue;
        // A terminal reads 0 bytes only after a hang-up; EIO is a device that went away.
        done.lost = got == 0 || errno == EIO || (fds[0].revents & kHangUp);
        break;
    }
    return done;
}

enum class Drained { Done, Late, Lost };

// Waits until the driver's output queue is empty and the last character has left, against
// the deadline; a port that is closing ends the wait as late.
Drained Drain(Port& port, Clock::time_point deadline, std::chrono::microseconds perByte)
{
    for (;;) {
        int queued = 0;
        if (ioctl(port.fd, TIOCOUTQ, &queued) != 0 || queued <= 0)
            break;
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero())
            return Drained::Late;
        // About the queue's own time on the line, and a look at least every 50 ms.
        const auto wait = std::clamp<Clock::duration>(perByte * queued, std::chrono::milliseconds(1),
                                                       std::min<Clock::duration>(left, std::chrono::milliseconds(50)));
        pollfd stop = {port.stopFd, POLLIN, 0};
        if (poll(&stop, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count())) > 0)
            return Drained::Late;
    }
    // What remains is in the transmitter itself, which the driver waits for a bounded time.
    if (RetryOnSignal([&] { return tcdrain(port.fd); }) != 0 && errno == EIO)
        return Drained::Lost;
    return Drained::Done;
}

Transfer WriteAll(Port& port, const std::uint8_t* buffer, std::int32_t count, const LineSettings& line)
{
    const auto deadline = Clock::now() + detail::WriteLimit(count, line);
    Transfer done;
    while (done.bytes < count) {
        const ssize_t put = write(port.fd, buffer + done.bytes, static_cast<size_t>(count - done.bytes));
        if (put > 0) {
            done.bytes += static_cast<std::int32_t>(put);
            continue;
        }
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0 && errno == EAGAIN) {
            pollfd fds[] = {{port.fd, POLLOUT, 0}, {port.stopFd, POLLIN, 0}};
            const int ready = poll(fds, std::size(fds), MillisUntil(deadline));
            if (ready < 0 && errno != EINTR)
                break;
            if (ready == 0 || fds[1].revents) {
                done.late = true;
                break;
            }
            if ((fds[0].revents & kHangUp) && !(fds[0].revents & POLLOUT)) {
                done.lost = true;
                break;
            }
            continue;
        }
        done.lost = put < 0 && (errno == EIO || errno == ENXIO || errno == ENODEV);
        break;
    }
    // The bytes count as written when they have left the port, as an overlapped write's
    // completion means on Windows; callers time their resends from here.
    if (done.bytes == count) {
        const Drained drained = Drain(port, deadline, detail::CharTime(line));
        done.late = drained == Drained::Late;
        done.lost = drained == Drained::Lost;
    }
    // Bytes still queued would go out ahead of the next request, long after their own.
    if (done.late)
        tcflush(port.fd, TCOFLUSH);
    return done;
}

// The modem lines and the driver's error counters, compared on each wake-up of the
// event thread. Only what the driver can report is watched.
class LineWatch {
public:
    void Start(int fd, TC32EventType events)
    {
        constexpr TC32EventType kModem =
            EventBit(evCTS) | EventBit(evDSR) | EventBit(evRing) | EventBit(evRlsd);
        constexpr TC32EventType kCounters = EventBit(evBreak) | EventBit(evError);
        events_ = events;
        modem_ = (events & kModem) && ioctl(fd, TIOCMGET, &lines_) == 0;
        counters_ = (events & kCounters) && ioctl(fd, TIOCGICOUNT, &counts_) == 0;
        due_ = Clock::now() + kLinePoll;
    }

    // Milliseconds until the next comparison is due; -1 when nothing is watched.
    int MillisUntilDue() const { return modem_ || counters_ ? MillisUntil(due_) : -1; }

    // What changed since the last comparison, once one is due.
    TC32EventType Changes(int fd, std::int32_t& errors)
    {
        if (MillisUntilDue() != 0)
            return 0;
        due_ = Clock::now() + kLinePoll;
        TC32EventType found = 0;
        int lines = 0;
        if (modem_ && ioctl(fd, TIOCMGET, &lines) == 0) {
            const int changed = lines ^ lines_;
            if (changed & TIOCM_CTS)
                found |= EventBit(evCTS);
            if (changed & TIOCM_DSR)
                found |= EventBit(evDSR);
            if (changed & TIOCM_CD)
                found |= EventBit(evRlsd);
            if (changed & lines & TIOCM_RNG)  // a ring begins
                found |= EventBit(evRing);
            lines_ = lines;
        }
        serial_icounter_struct counts{};
        if (counters_ && ioctl(fd, TIOCGICOUNT, &counts) == 0) {
            if (counts.brk != counts_.brk)
                found |= EventBit(evBreak);
            std::int32_t seen = 0;
            if (counts.buf_overrun != counts_.buf_overrun)
                seen |= ceRxOver;
            if (counts.overrun != counts_.overrun)
                seen |= ceOverrun;
            if (counts.parity != counts_.parity)
                seen |= ceRxParity;
            if (counts.frame != counts_.frame)
                seen |= ceFrame;
            if (seen) {
                found |= EventBit(evError);
                errors |= seen;
            }
            counts_ = counts;
        }
        return found & events_;
    }

private:
    TC32EventType events_ = 0;
    bool modem_ = false;
    bool counters_ = false;
    int lines_ = 0;
    serial_icounter_struct counts_{};
    Clock::time_point due_{};
};

// The event thread of one open. It holds the port and the link to the component, never
// the component itself, and it is never inside a call on the descriptor while it waits
// for a hand-over: that is what lets Close run from anywhere without waiting for it.
void EventLoop(const std::shared_ptr<Port>& port, const std::shared_ptr<detail::OwnerLink>& link,
               TC32EventType events)
{
    const bool watchRx = events & EventBit(evRxChar);
    LineWatch lines;
    {
        Use use(*port);
        if (use)
            lines.Start(port->fd, events);
    }
    // The queue at the last evRxChar. While it stands unchanged and no read has taken
    // bytes since, the report stands too; anything else is news.
    std::int32_t reported = 0;
    std::uint64_t readsAtReport = 0;
    for (;;) {
        TC32EventType found = 0;
        std::int32_t errors = 0;
        bool lost = false;
        {
            Use use(*port);
            if (!use)
                break;
            // The reads are counted before the queue is looked at, so that a read in between
            // shows as news on the next round rather than being taken for part of this one.
            const auto news = [&](std::int32_t queued, std::uint64_t reads) {
                return queued > 0 && (queued != reported || reads != readsAtReport);
            };
            std::uint64_t reads = port->reads;
            std::int32_t queued = watchRx ? QueuedOn(port->fd) : 0;
            // Reported bytes that nobody has read keep POLLIN raised; waiting for POLLIN
            // then would spin. Until the count changes, look at it on the line timer.
            const short wanted = watchRx && queued == 0 ? POLLIN : 0;
            pollfd fds[] = {{port->fd, wanted, 0}, {port->stopFd, POLLIN, 0}, {port->kickFd, POLLIN, 0}};
            int timeout = lines.MillisUntilDue();
            if (queued > 0)
                timeout = timeout < 0 ? kLinePollMs : std::min(timeout, kLinePollMs);
            if (news(queued, reads))
                timeout = 0;
            const int ready = poll(fds, std::size(fds), timeout);
            if (ready < 0 && errno == EINTR)
                continue;
            if (fds[1].revents)
                break;
            if (fds[2].revents) {
                std::uint64_t kicks = 0;
                [[maybe_unused]] const ssize_t taken = read(port->kickFd, &kicks, sizeof kicks);
                if (port->drained.exchange(false))
                    found |= EventBit(evTxEmpty);
            }
            if (watchRx) {
                reads = port->reads;
                queued = QueuedOn(port->fd);
                if (news(queued, reads)) {
                    found |= EventBit(evRxChar);
                    reported = queued;
                    readsAtReport = reads;
                }
            }
            // Bytes that came before the hang-up are reported first; the loss comes next time.
            lost = ready < 0 || ((fds[0].revents & kHangUp) && !(found & EventBit(evRxChar)));
            found |= lines.Changes(port->fd, errors);
        }
        if (lost) {
            port->Shut(true);
            break;
        }
        if (found)
            link->PostEvents(port, found, errors);
    }
    if (port->Lost())
        link->PostDeviceLost();
}

}  // namespace

namespace detail {

namespace {

std::shared_ptr<Port> Refuse(OpenError& result, OpenFailure kind, const std::string& path, int error)
{
    result = OpenError{.Kind = kind, .Path = path, .SystemText = SystemText(error), .SystemCode = error};
    if (kind == OpenFailure::NoPermission)
        result.Group = GroupOf(path);
    return nullptr;
}

OpenFailure FailureOf(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENODEV:
    case ENXIO:
        return OpenFailure::NoSuchPort;
    case EACCES:
    case EPERM:
        return OpenFailure::NoPermission;
    case EBUSY:
        return OpenFailure::Busy;
    case ENOTTY:
        return OpenFailure::NotATerminal;
    case EIO:
        return OpenFailure::IoError;
    default:
        return OpenFailure::Other;
    }
}

}  // namespace

std::shared_ptr<Port> OpenPort(const PortRequest& request, const std::shared_ptr<OwnerLink>& link, OpenError& result)
{
    // A bare name is a device in /dev, as a bare "COM2" is one under \\.\ on Windows:
    // "ttyUSB0" and "/dev/ttyUSB0" open the same port. Symbolic links such as
    // /dev/serial/by-id/... are followed by open.
    const std::string& name = request.name;
    const std::string path = name.find('/') == std::string::npos ? "/dev/" + name : name;
    if (name.empty())
        return Refuse(result, OpenFailure::NoSuchPort, path, ENOENT);
    auto opened = std::make_shared<Port>();
    opened->events = request.events;
    opened->fd = RetryOnSignal(
        [&] { return ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
    if (opened->fd < 0)
        return Refuse(result, FailureOf(errno), path, errno);
    // TIOCEXCL keeps other programs off the port, but root ignores it; flock keeps off
    // every program that asks, root or not, including a second component here.
    if (flock(opened->fd, LOCK_EX | LOCK_NB) != 0)
        return Refuse(result, errno == EWOULDBLOCK ? OpenFailure::Busy : OpenFailure::Other, path, errno);
    opened->locked = true;
    if (ioctl(opened->fd, TIOCEXCL) != 0)
        return Refuse(result, FailureOf(errno), path, errno);
    opened->exclusive = true;
    if (tcgetattr(opened->fd, &opened->original) != 0)
        return Refuse(result, FailureOf(errno), path, errno);
    opened->saved = true;

    termios wanted = opened->original;
    MakeRaw(wanted);
    const LineSettings& settings = request.line;
    if (!(Put(wanted, settings.baud) && Put(wanted, settings.parity) && Put(wanted, settings.stop)
          && Put(wanted, settings.data)))
        return Refuse(result, OpenFailure::BadSettings, path, EINVAL);
    if (const int refused = ApplyVerified(opened->fd, wanted))
        return Refuse(result, OpenFailure::BadSettings, path, refused);
    // DTR as the component was told before the open (the open itself raises it). A
    // pseudo-terminal has no modem lines to set.
    int dtr = TIOCM_DTR;
    ioctl(opened->fd, request.dtr ? TIOCMBIS : TIOCMBIC, &dtr);
    opened->lowLatency = SetLowLatency(opened->fd, true);

    opened->stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    opened->kickFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (opened->stopFd < 0 || opened->kickFd < 0)
        return Refuse(result, OpenFailure::Other, path, errno);

    // Detached: it may be waiting in a hand-over to the very thread that would join it.
    // It ends on its own once the port is closed and its last hand-over has returned. A
    // system out of threads fails the open, the port given back as it was found.
    try {
        StartEventThread([opened, link, events = request.events] { EventLoop(opened, link, events); });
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
    int dtr = TIOCM_DTR;
    return use && ioctl(port.fd, value ? TIOCMBIS : TIOCMBIC, &dtr) == 0;
}

std::int32_t ReadPort(Port& port, void* buffer, std::int32_t count)
{
    Transfer done;
    {
        Use use(port);
        if (use) {
            done = ReadSome(port, static_cast<std::uint8_t*>(buffer), count);
            // Bytes that come after a read are news even when the queue is back at the
            // count last reported; the event thread learns of the read here.
            if (done.bytes > 0 && (port.events & EventBit(evRxChar))) {
                ++port.reads;
                Signal(port.kickFd);
            }
        }
    }
    if (done.lost)
        port.Shut(true);
    return done.bytes > 0 ? done.bytes : -1;
}

std::int32_t WritePort(Port& port, const void* buffer, std::int32_t count, const LineSettings& line)
{
    Transfer done;
    {
        Use use(port);
        if (use) {
            done = WriteAll(port, static_cast<const std::uint8_t*>(buffer), count, line);
            if (done.bytes == count && !done.late && (port.events & EventBit(evTxEmpty))) {
                port.drained = true;
                Signal(port.kickFd);
            }
        }
    }
    if (done.lost)
        port.Shut(true);
    return done.bytes > 0 && !done.late ? done.bytes : -1;
}

template <class T>
void ApplyToPort(Port& port, T value)
{
    Use use(port);
    termios before{};
    if (!use || tcgetattr(port.fd, &before) != 0)
        return;
    termios wanted = before;
    if (!Put(wanted, value) || ApplyVerified(port.fd, wanted) != 0)
        RetryOnSignal([&] { return tcsetattr(port.fd, TCSANOW, &before); });
}

template void ApplyToPort(Port&, TBaudRate);
template void ApplyToPort(Port&, TParity);
template void ApplyToPort(Port&, TStopbits);
template void ApplyToPort(Port&, TDatabits);

}  // namespace detail
}  // namespace orn7
