#include "sim/Simulator.h"

#include "link/LoaderConstants.h"
#include "sim/Device.h"
#include "sim/LineCheck.h"
#include "i18n/Messages.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <termios.h>
#include <unistd.h>

namespace orn7::sim {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto BytePause = std::chrono::milliseconds(2);
// Closing the master side throws away what the program has not read yet, so a hang-up after
// an acknowledgement waits until the program answers it with its next frame (the cable goes
// while that frame is on its way), or at most this long.
constexpr auto HangUpGrace = std::chrono::milliseconds(200);
// How long bytes over a wrongly set line wait for the program's close that may follow them.
constexpr int ClosingGraceMs = 20;
constexpr int MaxVersion = 999;
constexpr int MaxNoiseBytes = 1000;
constexpr int MaxUnits = 1000;

std::string ErrnoText(const char* what)
{
    return std::string(i18n::Tr(what)) + ": " + i18n::SystemErrorText(errno);
}

std::string CheckOptions(const SimOptions& options)
{
    if (options.Version < 0 || options.Version > MaxVersion)
        return i18n::Tr("the version must be 0 to 999");
    if (options.VersionAfter < -1 || options.VersionAfter > MaxVersion)
        return i18n::Tr("the version after programming must be 0 to 999");
    if (options.NoiseBytes < 0 || options.NoiseBytes > MaxNoiseBytes)
        return i18n::Tr("the noise must be 0 to 1000 bytes");
    if (options.Inject.size() > static_cast<std::size_t>(MaxNoiseBytes))
        return i18n::Tr("the injected bytes must be at most 1000");
    if (options.EraseTime.count() < 0)
        return i18n::Tr("the erase time must not be negative");
    if (options.Units < 0 || options.Units > MaxUnits)
        return i18n::Tr("the units must be 0 to 1000");
    if (options.Away.count() < 0)
        return i18n::Tr("the time between two units must not be negative");
    if (options.FaultUnit < 0 || options.FaultUnit > std::max(options.Units, 1))
        return i18n::Tr("the faulty unit must be one of the units");
    return {};
}

unsigned BitsPerSecond(speed_t speed)
{
    static constexpr std::pair<speed_t, unsigned> kSpeeds[] = {
        {B0, 0},           {B50, 50},         {B75, 75},         {B110, 110},       {B134, 134},
        {B150, 150},       {B200, 200},       {B300, 300},       {B600, 600},       {B1200, 1200},
        {B1800, 1800},     {B2400, 2400},     {B4800, 4800},     {B9600, 9600},     {B19200, 19200},
        {B38400, 38400},   {B57600, 57600},   {B115200, 115200}, {B230400, 230400}, {B460800, 460800},
        {B500000, 500000}, {B921600, 921600},
    };
    for (const auto& [code, bits] : kSpeeds)
        if (code == speed)
            return bits;
    return 1;  // a speed without a name: wrong either way
}

// The program's side of the line: a pseudo-terminal's master reports the settings that the
// program made on its side (a pseudo-terminal itself keeps 8 data bits without parity).
HeardLine HeardOf(int master)
{
    termios t{};
    HeardLine line;
    if (tcgetattr(master, &t) != 0)
        return line;
    line.Baud = BitsPerSecond(cfgetospeed(&t));
    switch (t.c_cflag & CSIZE) {
    case CS5:
        line.Databits = da5;
        break;
    case CS6:
        line.Databits = da6;
        break;
    case CS7:
        line.Databits = da7;
        break;
    default:
        line.Databits = da8;
        break;
    }
    line.Parity = !(t.c_cflag & PARENB) ? paNone : (t.c_cflag & PARODD) ? paOdd : paEven;
    line.Stopbits = (t.c_cflag & CSTOPB) ? sb2_0 : sb1_0;
    line.RtsCts = (t.c_cflag & CRTSCTS) != 0;
    line.XonXoff = (t.c_iflag & (IXON | IXOFF)) != 0;
    return line;
}

// Noise on the line: the same bytes every run, and never a byte that could start a frame,
// so that it tests the program's resync and not its luck. Frame starts in noise are what
// the injected bytes are for.
class Noise {
public:
    std::uint8_t Next()
    {
        for (;;) {
            state_ = state_ * 1664525u + 1013904223u;
            const auto b = static_cast<std::uint8_t>(state_ >> 24);
            if (b != StatusMark && b != CommandMark)
                return b;
        }
    }

private:
    std::uint32_t state_ = 0x0E7A5EEDu;
};

// Flips bits so that the reply no longer matches, without turning a byte into a frame start.
std::uint8_t Damage(std::uint8_t b)
{
    const auto flipped = static_cast<std::uint8_t>(b ^ 0x5A);
    return flipped == StatusMark || flipped == CommandMark ? static_cast<std::uint8_t>(b ^ 0x01) : flipped;
}

void Corrupt(std::vector<std::uint8_t>& reply)
{
    if (reply.front() == StatusMark) {
        // Only the checksum: a damaged length byte would leave the program waiting for bytes
        // that never come, which is a different fault.
        reply.back() = Damage(reply.back());
        return;
    }
    for (std::size_t i = 3; i < reply.size(); ++i)
        reply[i] = Damage(reply[i]);
}

struct Outgoing {
    std::vector<std::uint8_t> Bytes;
    std::size_t Sent = 0;
    Clock::time_point Due;  // no byte goes before this
    bool ByteByByte = false;
    bool RecordAck = false;
    bool HangUpAfter = false;
};

// What the program wrote, on its way to the device over a paced line: byte k of Bytes has
// arrived once Start and k + 1 byte times have passed.
struct Incoming {
    std::vector<std::uint8_t> Bytes;
    std::size_t Fed = 0;  // handed to the device so far
    Clock::time_point Start;
};

// One device on the port: the only one, or a unit of a line.
struct Unit {
    Unit(int number, const SimOptions& options) : Number(number), Options(options), Dev(options) {}
    const int Number;
    const SimOptions Options;  // its own: the faults may be another unit's
    Device Dev;                // guarded by the simulator's mutex
    // The simulator's thread only.
    Noise LineNoise;
    int RepliesQueued = 0;
};

struct OpenedPort {
    int Master = -1;
    int Watch = -1;  // the opens and closes of the slave side
    int Own = -1;    // the device's own open of the slave side
    std::string Path;
    std::string Error;  // why not, when Master < 0
};

// A new pseudo-terminal: its master side for the device, a watch on the opens and closes of
// its slave side (the program's), and the device's own open of the slave side. Through that
// open the device drops what was on its way to a program that let go of the port, as a real
// line loses what it carried to a closed port (a pseudo-terminal would keep it for whoever
// opens the port next). Since it is held, the master side never reads as hung up while the
// program is away: the watch tells when a program opens and closes the port.
OpenedPort OpenPseudoTerminal()
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master < 0)
        return {-1, -1, -1, {}, ErrnoText(i18n::TrLater("cannot open a pseudo-terminal"))};
    // The reason first: closing changes errno.
    const auto fail = [master](const char* what, int own = -1, int watch = -1) {
        OpenedPort failed{-1, -1, -1, {}, ErrnoText(what)};
        for (const int fd : {watch, own, master})
            if (fd >= 0)
                close(fd);
        return failed;
    };
    std::array<char, 128> name{};
    if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name.data(), name.size()) != 0)
        return fail(i18n::TrLater("cannot prepare the pseudo-terminal"));
    // Raw mode is set once here, so that a program that opens the port without setting it
    // (a test, a terminal tool) still sees every byte as sent.
    const int own = open(name.data(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios tio{};
    if (own < 0 || tcgetattr(own, &tio) != 0)
        return fail(i18n::TrLater("cannot set up the pseudo-terminal"), own);
    cfmakeraw(&tio);
    if (tcsetattr(own, TCSANOW, &tio) != 0)
        return fail(i18n::TrLater("cannot set the pseudo-terminal to raw mode"), own);
    // Watched from here on, so that the opens counted are the program's.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0 || inotify_add_watch(watch, name.data(), IN_OPEN | IN_CLOSE) < 0)
        return fail(i18n::TrLater("cannot watch the pseudo-terminal"), own, watch);
    return {master, watch, own, name.data(), {}};
}

timespec TimespecOf(Clock::duration wait)
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::max(wait, Clock::duration{})).count();
    return {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

}  // namespace

SimOptions OptionsOfUnit(const SimOptions& line, int number)
{
    if (line.FaultUnit == 0 || line.FaultUnit == number)
        return line;
    // All but what the device is counts as a fault, so that a fault added later is the
    // faulty unit's alone too.
    SimOptions healthy;
    healthy.Version = line.Version;
    healthy.VersionAfter = line.VersionAfter;
    healthy.Firmware = line.Firmware;
    healthy.Paced = line.Paced;  // the line's, not the unit's
    return healthy;
}

struct Simulator::Impl {
    explicit Impl(const SimOptions& o) : options(o)
    {
        units.push_back(std::make_unique<Unit>(1, OptionsOfUnit(o, 1)));
        present = units.back().get();
    }

    bool Line() const { return options.Units > 0; }
    void Run();
    std::optional<Clock::time_point> NextWake(Clock::time_point now) const;
    std::size_t DueBytes(const Outgoing& item, Clock::time_point now) const;
    Clock::time_point NextByteAt(const Outgoing& item) const;
    bool OutputWaiting(Clock::time_point now) const { return !out.empty() && DueBytes(out.front(), now) > 0; }
    void ReadAvailable();
    void Received(std::span<const std::uint8_t> bytes);
    void Arrive(std::span<const std::uint8_t> bytes);
    void FeedDue(bool all = false);
    void Deliver(std::span<const std::uint8_t> bytes);
    void Queue(Reply reply);
    void WriteDue();
    void DropOutput();
    void CloseMaster();
    void PullCable();
    void ReadWatch();
    void CountHolders();
    bool CloseFollows();
    bool OpenFollows() const;
    void LetGo();
    void Released(bool checked);
    void TakeOff(bool withPort);
    void PlugInNext();
    void Tell(const UnitEvent& event);
    void Wake() const;
    std::string LineFaultOfBytes();

    const SimOptions options;  // the line's; each unit has its own
    bool started = false;      // owner's side only
    int wake = -1;
    std::thread thread;
    std::atomic<bool> stopping{false};
    std::atomic<bool> hangUpRequested{false};
    std::atomic<bool> plugInRequested{false};

    mutable std::mutex mutex;
    std::string path;  // guarded by mutex
    // Every unit plugged in so far; the last one may be on the port. Guarded by mutex, and
    // changed on the simulator's thread only, which reads them without it.
    std::vector<std::unique_ptr<Unit>> units;
    Unit* present = nullptr;  // on the port now
    SimStats stats;           // guarded by mutex
    std::function<void(int, const Memory&)> onFinish;     // guarded by mutex
    std::function<void(const UnitEvent&)> onUnit;         // guarded by mutex
    std::function<void(const std::string&)> onLineFault;  // guarded by mutex

    // The simulator's thread only (and the owner once it is joined).
    int master = -1;
    int watch = -1;    // the opens and closes of the port's device
    int own = -1;      // the device's own open of it
    int holders = 0;   // how many opens of it are not closed yet
    std::deque<std::uint32_t> watchEvents;  // read from the watch, not counted yet
    bool lettingGo = false;                 // the bytes read now came just before the program's close
    std::deque<Outgoing> out;
    std::deque<Incoming> in;
    // On a paced line: when each way of it has carried the last byte given to it.
    Clock::time_point lineOutAt;
    Clock::time_point lineInAt;
    std::vector<std::uint8_t> lastIn;  // the bytes of the program's last write that came
    std::optional<Clock::time_point> ackWrittenAt;
    std::optional<Clock::time_point> hangUpAt;
    std::optional<Clock::time_point> nextUnitAt;
    std::string lineFault;  // the fault last told
    // The program's line at the last bytes of this connection.
    std::optional<HeardLine> lineAtLastBytes;
};

void Simulator::Impl::Run()
{
    if (Line())
        Tell({UnitEvent::Change::PluggedIn, 1, false, {}});
    while (!stopping.load()) {
        const auto now = Clock::now();
        std::array<pollfd, 3> fds{{{wake, POLLIN, 0}, {master, POLLIN, 0}, {watch, POLLIN, 0}}};
        if (OutputWaiting(now))
            fds[1].events |= POLLOUT;
        const auto wakeAt = NextWake(now);
        const timespec wait = TimespecOf(wakeAt ? *wakeAt - now : Clock::duration{});
        if (ppoll(fds.data(), fds.size(), wakeAt ? &wait : nullptr, nullptr) < 0 && errno != EINTR)
            return;  // cannot happen with valid descriptors; never spin on it
        if (fds[0].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto n = read(wake, &count, sizeof count);
        }
        // Every open and close made before the bytes that are read next is counted first:
        // each one is told to the watch as it happens, before the program writes after it.
        if (watch >= 0)
            CountHolders();
        if (hangUpRequested.exchange(false) || (hangUpAt && Clock::now() >= *hangUpAt))
            PullCable();
        if (plugInRequested.exchange(false) && nextUnitAt)
            nextUnitAt = Clock::now();
        if (nextUnitAt && Clock::now() >= *nextUnitAt)
            PlugInNext();
        if (master < 0)
            continue;
        ReadAvailable();
        // Looked at again before anything is written: a program that opened the port while
        // its bytes were read is counted before the answers to them go out, so that what is
        // dropped as the port opens is only ever what came before it.
        if (watch >= 0)
            CountHolders();
        FeedDue();
        WriteDue();
    }
}

// The earliest deadline: a hang-up, the next unit, the next byte either way of a paced
// line, a reply's work (an erase). Output that is due waits on POLLOUT instead.
std::optional<Clock::time_point> Simulator::Impl::NextWake(Clock::time_point now) const
{
    std::optional<Clock::time_point> wakeAt = hangUpAt;
    const auto atTheLatest = [&wakeAt](Clock::time_point at) {
        wakeAt = std::min(at, wakeAt.value_or(Clock::time_point::max()));
    };
    if (nextUnitAt)
        atTheLatest(*nextUnitAt);
    if (!out.empty() && DueBytes(out.front(), now) == 0)
        atTheLatest(NextByteAt(out.front()));
    if (!in.empty())
        atTheLatest(in.front().Start + LineByteTime * static_cast<std::int64_t>(in.front().Fed + 1));
    return wakeAt;
}

// When the next byte of item may go: once its work is done, and on a paced line once the
// line has carried the bytes before it and this one. Every byte has its deadline from the
// one before, so that late wake-ups never add up.
Clock::time_point Simulator::Impl::NextByteAt(const Outgoing& item) const
{
    return options.Paced ? std::max(item.Due, lineOutAt) + LineByteTime : item.Due;
}

std::size_t Simulator::Impl::DueBytes(const Outgoing& item, Clock::time_point now) const
{
    const std::size_t left = item.Bytes.size() - item.Sent;
    const auto first = NextByteAt(item);
    if (left == 0 || first > now)
        return 0;
    if (item.ByteByByte)
        return 1;
    if (!options.Paced)
        return left;
    return std::min<std::size_t>(left, static_cast<std::size_t>(1 + (now - first) / LineByteTime));
}

void Simulator::Impl::ReadAvailable()
{
    std::array<std::uint8_t, 4096> buffer{};
    while (master >= 0) {
        const ssize_t n = read(master, buffer.data(), buffer.size());
        if (n > 0 && hangUpAt) {
            PullCable();
            return;
        }
        if (n > 0) {
            Received(std::span(buffer).first(static_cast<std::size_t>(n)));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // EAGAIN: nothing more to read. The device's own open keeps EIO (nobody holds the
        // port) away; whoever holds it, the watch tells.
        return;
    }
}

void Simulator::Impl::Received(std::span<const std::uint8_t> bytes)
{
    if (!present) {
        const std::lock_guard lock(mutex);
        stats.BytesIn += bytes.size();
        stats.Vacant += bytes.size();
        return;
    }
    const std::string fault = LineFaultOfBytes();
    if (!fault.empty()) {
        std::function<void(const std::string&)> tell;
        {
            const std::lock_guard lock(mutex);
            stats.BytesIn += bytes.size();
            stats.Unheard += bytes.size();
            if (fault != lineFault)
                tell = onLineFault;
        }
        if (fault != lineFault && tell)
            tell(fault);
        lineFault = fault;
        return;
    }
    lineFault.clear();
    {
        const std::lock_guard lock(mutex);
        stats.BytesIn += bytes.size();
        if (ackWrittenAt) {
            stats.Turnarounds.push_back(Clock::now() - *ackWrittenAt);
            ackWrittenAt.reset();
        }
    }
    if (options.Paced)
        Arrive(bytes);
    else
        Deliver(bytes);
}

// Bytes that came over a paced line: the device takes them as the line brings them, one
// byte time each after the line has carried what came before.
//
// A pseudo-terminal's drain returns at once, so a program that times its resends from the
// end of its write (as this one does: a write returns when the bytes have left the port)
// takes a record that is still on the line for one that went unanswered and writes it again
// long before its answer can come. On a real port its drain would still be waiting then and
// it would write nothing. So a copy of the program's last write that comes while that write
// is still on its way is dropped: otherwise every record would be sent two or three times
// over, the line would fall further behind with each one, and the run would fail.
void Simulator::Impl::Arrive(std::span<const std::uint8_t> bytes)
{
    const auto now = Clock::now();
    std::size_t repeats = 0;
    while (lineInAt > now && !lastIn.empty() && bytes.size() - repeats >= lastIn.size()
           && std::equal(lastIn.begin(), lastIn.end(), bytes.begin() + static_cast<std::ptrdiff_t>(repeats)))
        repeats += lastIn.size();
    if (repeats > 0) {
        const std::lock_guard lock(mutex);
        stats.Repeats += repeats;
    }
    bytes = bytes.subspan(repeats);
    if (bytes.empty())
        return;
    Incoming item;
    item.Bytes.assign(bytes.begin(), bytes.end());
    item.Start = std::max(now, lineInAt);
    lineInAt = item.Start + LineByteTime * static_cast<std::int64_t>(bytes.size());
    lastIn = item.Bytes;
    in.push_back(std::move(item));
}

// Hands the device what the line has brought by now (all of it: whatever is on its way).
void Simulator::Impl::FeedDue(bool all)
{
    while (!in.empty() && present) {
        Incoming& item = in.front();
        const auto now = Clock::now();
        const std::size_t arrived =
            all ? item.Bytes.size()
                : now < item.Start ? 0
                                   : std::min<std::size_t>(item.Bytes.size(),
                                                           static_cast<std::size_t>((now - item.Start) / LineByteTime));
        if (arrived > item.Fed) {
            const std::vector<std::uint8_t> bytes(item.Bytes.begin() + static_cast<std::ptrdiff_t>(item.Fed),
                                                  item.Bytes.begin() + static_cast<std::ptrdiff_t>(arrived));
            item.Fed = arrived;
            const bool last = arrived == item.Bytes.size();
            if (last)
                in.pop_front();
            Deliver(bytes);
            if (!last)
                return;
            continue;
        }
        return;
    }
    if (!present)
        in.clear();
}

void Simulator::Impl::Deliver(std::span<const std::uint8_t> bytes)
{
    if (!present)
        return;
    std::vector<Reply> replies;
    std::function<void(int, const Memory&)> callback;
    std::unique_ptr<Memory> image;
    {
        const std::lock_guard lock(mutex);
        if (present->Dev.Feed(bytes, replies) && onFinish) {
            callback = onFinish;
            image = std::make_unique<Memory>(present->Dev.Mem());
        }
    }
    for (Reply& reply : replies)
        Queue(std::move(reply));
    // Before the answer leaves: whoever waits for the program to finish finds the image there.
    if (callback)
        callback(present->Number, *image);
}

// The settings are read when the bytes are, not when they were sent. A program that
// closes its port puts the port's settings back just before, often after its last request
// is written and before that request is read here: bytes followed at once by the program's
// close count as sent with the line of the bytes before them.
std::string Simulator::Impl::LineFaultOfBytes()
{
    HeardLine line = HeardOf(master);
    std::string fault = LineFault(line);
    if (!fault.empty() && lineAtLastBytes && (lettingGo || CloseFollows())) {
        line = *lineAtLastBytes;
        fault = LineFault(line);
    }
    lineAtLastBytes = line;
    return fault;
}

void Simulator::Impl::Queue(Reply reply)
{
    Unit& unit = *present;
    const SimOptions& faults = unit.Options;
    if (faults.Silent)
        return;
    Outgoing item;
    item.Due = Clock::now() + reply.Delay;
    item.ByteByByte = faults.ByteByByte;
    item.RecordAck = reply.RecordAck;
    item.HangUpAfter = reply.HangUpAfter;
    for (int i = 0; i < faults.NoiseBytes; ++i)
        item.Bytes.push_back(unit.LineNoise.Next());
    if (unit.RepliesQueued == faults.InjectBefore)
        item.Bytes.insert(item.Bytes.end(), faults.Inject.begin(), faults.Inject.end());
    if (unit.RepliesQueued++ == faults.CorruptReply)
        Corrupt(reply.Bytes);
    item.Bytes.insert(item.Bytes.end(), reply.Bytes.begin(), reply.Bytes.end());
    out.push_back(std::move(item));
}

void Simulator::Impl::WriteDue()
{
    // Written whoever holds the port: what nobody reads is dropped when a program opens it.
    // The watch can miss a program (two opens at once are told as one), and an answer must
    // never be kept from a program that holds the port.
    while (master >= 0 && !out.empty()) {
        Outgoing& item = out.front();
        const auto now = Clock::now();
        const std::size_t due = DueBytes(item, now);
        if (due == 0)
            return;
        const auto lineStart = std::max(item.Due, lineOutAt);
        const ssize_t n = write(master, item.Bytes.data() + item.Sent, due);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return;  // the program is not reading: wait for room
            out.pop_front();  // the line is gone: the answer is lost, as on a real cable
            continue;
        }
        {
            const std::lock_guard lock(mutex);
            stats.BytesOut += static_cast<std::uint64_t>(n);
        }
        item.Sent += static_cast<std::size_t>(n);
        if (options.Paced)
            lineOutAt = lineStart + LineByteTime * n;
        if (item.Sent < item.Bytes.size()) {
            if (item.ByteByByte)
                item.Due = Clock::now() + BytePause;
            continue;
        }
        const bool ack = item.RecordAck;
        const bool hangUp = item.HangUpAfter;
        out.pop_front();
        if (ack)
            ackWrittenAt = Clock::now();
        if (hangUp) {
            hangUpAt = Clock::now() + HangUpGrace;
            return;
        }
    }
}

// What was on its way to the program goes: the answers not written yet, and what was
// written and not read.
void Simulator::Impl::DropOutput()
{
    out.clear();
    if (own >= 0)
        tcflush(own, TCIFLUSH);
    ackWrittenAt.reset();
}

void Simulator::Impl::CloseMaster()
{
    for (int* fd : {&own, &master, &watch}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
    holders = 0;
    watchEvents.clear();
    lineAtLastBytes.reset();
    out.clear();
    in.clear();
    lastIn.clear();
    hangUpAt.reset();
}

// The cable is pulled: the port is gone. A unit of a line goes with it, and the next one
// comes on a new port.
void Simulator::Impl::PullCable()
{
    CloseMaster();
    if (present && Line() && !options.Stay)
        TakeOff(true);
}

void Simulator::Impl::ReadWatch()
{
    std::array<char, 4096> events{};
    ssize_t n = 0;
    while (watch >= 0 && ((n = read(watch, events.data(), events.size())) > 0 || (n < 0 && errno == EINTR))) {
        for (ssize_t at = 0; at < n;) {
            inotify_event event{};
            std::memcpy(&event, events.data() + at, sizeof event);
            at += static_cast<ssize_t>(sizeof event + event.len);
            watchEvents.push_back(event.mask);
        }
    }
}

// Who holds the port, from the opens and closes of its device. The master side shows
// nothing of them (the device holds its own open), and a program that closes the port and
// opens it again at once would go unseen there anyway.
void Simulator::Impl::CountHolders()
{
    ReadWatch();
    while (watch >= 0 && !watchEvents.empty()) {
        const std::uint32_t mask = watchEvents.front();
        watchEvents.pop_front();
        if (mask & IN_OPEN) {
            // What was written while nobody held the port is not for this program.
            if (holders++ == 0 && own >= 0)
                tcflush(own, TCIFLUSH);
        } else if ((mask & IN_CLOSE) && holders > 0 && --holders == 0) {
            LetGo();
        }
    }
}

// Whether the program lets go of the port right after what was just read: a close that
// the watch tells, or tells within a moment.
bool Simulator::Impl::CloseFollows()
{
    const auto until = Clock::now() + std::chrono::milliseconds(ClosingGraceMs);
    for (;;) {
        int count = holders;
        for (const std::uint32_t mask : watchEvents) {
            if (mask & IN_OPEN)
                ++count;
            else if ((mask & IN_CLOSE) && count > 0 && --count == 0)
                return true;
        }
        const auto left = until - Clock::now();
        pollfd closing{watch, POLLIN, 0};
        const timespec wait = TimespecOf(left);
        if (watch < 0 || left <= Clock::duration{} || ppoll(&closing, 1, &wait, nullptr) <= 0)
            return false;
        ReadWatch();
    }
}

bool Simulator::Impl::OpenFollows() const
{
    return std::any_of(watchEvents.begin(), watchEvents.end(), [](std::uint32_t mask) { return mask & IN_OPEN; });
}

// The program let go of the port. What it sent before was for the unit on the port, and
// reaches it; what was on its way back to the program is lost with its port. What the next
// open may have sent since cannot be told apart from it: answers to the bytes read here are
// kept only when a program has opened the port again.
void Simulator::Impl::LetGo()
{
    // A check answered among the last bytes came after this close.
    const bool checked = present && present->Dev.CheckedAfterFinish();
    DropOutput();
    lettingGo = true;
    ReadAvailable();
    lettingGo = false;
    if (master < 0)
        return;  // the cable went while the last bytes were read
    FeedDue(true);
    ReadWatch();
    if (!OpenFollows())
        DropOutput();
    lineAtLastBytes.reset();
    lastIn.clear();
    Released(checked);
}

// The program let go of the port. A unit whose run failed is taken off then. One that was
// programmed stays until the program has asked it who it is once more (checked: before it
// let go), as the operator waits for the check before taking it off. One that was only
// asked who it is stays for the run that follows.
void Simulator::Impl::Released(bool checked)
{
    {
        const std::lock_guard lock(mutex);
        ++stats.Releases;
    }
    if (!present || !Line() || options.Stay || !present->Dev.RunBegan())
        return;
    if (!present->Dev.Finished() || checked)
        TakeOff(false);
}

void Simulator::Impl::TakeOff(bool withPort)
{
    const int number = present->Number;
    {
        const std::lock_guard lock(mutex);
        present = nullptr;
    }
    // Whatever the unit still had to say, or a hang-up it had planned, went with it.
    out.clear();
    in.clear();
    hangUpAt.reset();
    ackWrittenAt.reset();
    if (number < options.Units)
        nextUnitAt = Clock::now() + options.Away;
    Tell({UnitEvent::Change::TakenOff, number, withPort, {}});
}

void Simulator::Impl::PlugInNext()
{
    nextUnitAt.reset();
    const int number = static_cast<int>(units.size()) + 1;
    if (master < 0) {
        OpenedPort port = OpenPseudoTerminal();
        if (port.Master < 0) {
            Tell({UnitEvent::Change::NoPort, number, false, port.Error});
            return;
        }
        master = port.Master;
        watch = port.Watch;
        own = port.Own;
        const std::lock_guard lock(mutex);
        path = port.Path;
    }
    {
        const std::lock_guard lock(mutex);
        units.push_back(std::make_unique<Unit>(number, OptionsOfUnit(options, number)));
        present = units.back().get();
    }
    Tell({UnitEvent::Change::PluggedIn, number, false, {}});
}

void Simulator::Impl::Tell(const UnitEvent& event)
{
    std::function<void(const UnitEvent&)> tell;
    {
        const std::lock_guard lock(mutex);
        tell = onUnit;
    }
    if (tell)
        tell(event);
}

void Simulator::Impl::Wake() const
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = write(wake, &one, sizeof one);
}

Simulator::Simulator(SimOptions options) : impl_(std::make_unique<Impl>(options)) {}

Simulator::~Simulator()
{
    Stop();
}

Failure<> Simulator::Start()
{
    Impl& d = *impl_;
    if (d.started)
        return i18n::Tr("the simulator has been started already");
    if (std::string problem = CheckOptions(d.options); !problem.empty())
        return problem;

    OpenedPort port = OpenPseudoTerminal();
    if (port.Master < 0)
        return port.Error;
    d.wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (d.wake < 0) {
        const std::string text = ErrnoText(i18n::TrLater("cannot create the wake-up descriptor"));
        for (const int fd : {port.Watch, port.Own, port.Master})
            close(fd);
        return text;
    }
    d.master = port.Master;
    d.watch = port.Watch;
    d.own = port.Own;
    d.path = port.Path;
    d.started = true;
    d.thread = std::thread([&d] { d.Run(); });
    return std::nullopt;
}

void Simulator::Stop()
{
    Impl& d = *impl_;
    if (!d.thread.joinable())
        return;
    d.stopping = true;
    d.Wake();
    if (d.thread.get_id() == std::this_thread::get_id())
        return;  // from the finish callback: the owner's Stop or the destructor joins
    d.thread.join();
    d.CloseMaster();
    close(d.wake);
    d.wake = -1;
}

std::string Simulator::PortPath() const
{
    const std::lock_guard lock(impl_->mutex);
    return impl_->path;
}

void Simulator::OnFinish(std::function<void(int unit, const Memory&)> callback)
{
    const std::lock_guard lock(impl_->mutex);
    impl_->onFinish = std::move(callback);
}

void Simulator::OnUnit(std::function<void(const UnitEvent&)> callback)
{
    const std::lock_guard lock(impl_->mutex);
    impl_->onUnit = std::move(callback);
}

void Simulator::OnLineFault(std::function<void(const std::string&)> callback)
{
    const std::lock_guard lock(impl_->mutex);
    impl_->onLineFault = std::move(callback);
}

void Simulator::HangUp()
{
    if (!impl_->thread.joinable())
        return;
    impl_->hangUpRequested = true;
    impl_->Wake();
}

void Simulator::PlugIn()
{
    if (!impl_->thread.joinable())
        return;
    impl_->plugInRequested = true;
    impl_->Wake();
}

Memory Simulator::MemorySnapshot() const
{
    const std::lock_guard lock(impl_->mutex);
    return impl_->units.back()->Dev.Mem();
}

Memory Simulator::MemorySnapshot(int unit) const
{
    const std::lock_guard lock(impl_->mutex);
    if (unit >= 1 && unit <= static_cast<int>(impl_->units.size()))
        return impl_->units[static_cast<std::size_t>(unit - 1)]->Dev.Mem();
    return Device(OptionsOfUnit(impl_->options, unit)).Mem();
}

SimStats Simulator::Stats() const
{
    const std::lock_guard lock(impl_->mutex);
    SimStats stats = impl_->stats;
    const Device& last = impl_->units.back()->Dev;
    stats.Frames = last.Frames();
    stats.Records = last.Records();
    stats.Finished = last.Finished();
    for (const auto& unit : impl_->units) {
        stats.Units.push_back({unit->Dev.Frames(), unit->Dev.Records(), unit->Dev.Finishes(), unit->Dev.RunBegan(),
                               unit.get() == impl_->present});
    }
    return stats;
}

int Simulator::ReportedVersion() const
{
    const std::lock_guard lock(impl_->mutex);
    return impl_->units.back()->Dev.ReportedVersion();
}

}  // namespace orn7::sim
