/*
 * Runs an emulated PC as a child process and turns its text console into a command-and-answer
 * channel. Boot starts the process, connects the monitor socket and reads the console until the
 * guest reports ready; Run then writes a command and collects prefixed lines until "done". Both
 * take messages out of the pending_ buffer, which Pump fills from the console pipe and NextMessage
 * empties. The monitor is a second channel, independent of the console, and the trace file is read
 * by byte offset. Boot must succeed before Run or Monitor is of use, and Stop closes every channel
 * for good.
 */
#include "Guest.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace orn7::test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr const char* kPrefix = "@@ ";

// Clamped at 0 because poll takes a negative timeout as "wait for ever", so a deadline already
// past must not reach it as, say, -3.
int MillisLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// A file that cannot be opened gives an empty string, so error messages can append the result
// without checking first.
std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The kernel's command line: the console on the first 16550, and one 8250 slot more than
// Debian's four so that the PCI 16550 lands on ttyS4 and ttyS2 and ttyS3 stay empty slots, as
// on a PC with two ports fitted. The console is the line the guest answers on, so the kernel
// writes only emergencies to it: an error it logs (a USB adapter that was pulled, reported
// late on a busy machine) would land inside an answer, and the answer that the guest then
// waits on would never be recognised. The kernel's log stays in dmesg.
constexpr const char* kKernelArguments = "console=ttyS0 loglevel=1 8250.nr_uarts=5 panic=-1";

}  // namespace

// The space is part of the match, so key "usb exit" takes "usb exit 0" and returns "0", but does
// not match "usb exitcode 0". A line with the key alone is no match either, and an empty result
// can mean a missing key or an empty value.
std::string GuestReply::Value(const std::string& key) const
{
    for (const auto& line : Lines)
        if (line.starts_with(key + " "))
            return line.substr(key.size() + 1);
    return {};
}

std::vector<std::string> GuestReply::Values(const std::string& key) const
{
    std::vector<std::string> values;
    for (const auto& line : Lines)
        if (line.starts_with(key + " "))
            values.push_back(line.substr(key.size() + 1));
    return values;
}

std::string GuestReply::Text() const
{
    std::string text = Done ? "exit status " + std::to_string(Status) : std::string("no answer in time");
    for (const auto& line : Lines)
        text += "\n  " + line;
    return text;
}

Guest::Guest(GuestFiles files, GuestWiring wiring) : files_(std::move(files)), wiring_(std::move(wiring)) {}

Guest::~Guest()
{
    Stop();
}

// Everything that can be checked is checked before the fork, so that a missing file or a path too
// long is reported by name. The descriptors become members before the fork's result is looked at,
// which leaves Stop to close them on that failure too.
bool Guest::Spawn(std::string& error)
{
    std::error_code ec;
    fs::remove_all(files_.WorkDir, ec);
    fs::create_directories(files_.WorkDir, ec);
    if (ec) {
        error = "cannot make " + files_.WorkDir + ": " + ec.message();
        return false;
    }
    for (const auto& [what, path] : {std::pair{"kernel", files_.Kernel}, std::pair{"kernel's modules", files_.Modules},
                                     std::pair{"initramfs", files_.Initramfs}}) {
        if (!fs::is_regular_file(path)) {
            error = std::string("the guest's ") + what + " " + path + " is missing (scripts/guest-kernel makes the kernel's files)";
            return false;
        }
    }
    // The kernel unpacks one archive after the other: ours, then the modules.
    const std::string initrd = files_.WorkDir + "/initrd";
    {
        std::ofstream out(initrd, std::ios::binary);
        out << std::ifstream(files_.Initramfs, std::ios::binary).rdbuf()
            << std::ifstream(files_.Modules, std::ios::binary).rdbuf();
        // Inserting a stream buffer that yields no characters sets the stream's fail bit, so an
        // unreadable or empty piece is caught here along with a failed write. The flush brings out
        // errors of data still buffered.
        if (!out.flush()) {
            error = "cannot write " + initrd;
            return false;
        }
    }
    const std::string monitorPath = files_.WorkDir + "/monitor";
    // The test is >= because the terminating zero needs a byte as well: with Linux's 108-byte
    // sun_path the longest path is 107 characters. ConnectMonitor copies the same path and relies
    // on this limit to get it whole.
    if (monitorPath.size() >= sizeof(sockaddr_un::sun_path)) {
        error = "the monitor's socket path is too long for a unix socket: " + monitorPath;
        return false;
    }

    // The kernel's panic=-1 reboots at once on a panic and -no-reboot turns that reboot into
    // QEMU's exit, so a panic shows up as the end of the console output and not as a wait until
    // the deadline. With wait=off the machine starts without waiting for a monitor client. The
    // console is the first serial device listed and has to stay so to be ttyS0.
    const std::vector<std::string> args = {
        "qemu-system-x86_64", "-machine", "q35", "-nodefaults", "-no-user-config", "-m", "256", "-smp", "1",
        "-display", "none", "-no-reboot",
        "-kernel", files_.Kernel, "-initrd", initrd, "-append", kKernelArguments,
        "-serial", "stdio",
        "-chardev", "serial,id=uart,path=" + wiring_.Uart, "-device", "isa-serial,chardev=uart",
        "-chardev", "serial,id=pci,path=" + wiring_.Pci, "-device", "pci-serial,chardev=pci",
        "-device", "qemu-xhci,id=hc",
        "-chardev", "serial,id=adapter,path=" + wiring_.Adapter, "-device", "usb-serial,id=ftdi,chardev=adapter,bus=hc.0",
        "-monitor", "unix:" + monitorPath + ",server=on,wait=off",
        // Every line setting of every UART (the event names no device) and the adapter's.
        "-D", files_.WorkDir + "/trace.log", "-trace", "serial_update_parameters", "-trace", "usb_serial_*",
    };

    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    const std::string stderrPath = files_.WorkDir + "/qemu-stderr.txt";
    // These pointers lead into args, which must stay unchanged until the exec. The list is built
    // before the fork so that the child has nothing to allocate.
    std::vector<char*> argv;
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        // QEMU goes with the test, however the test ends.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int err = open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The pipe ends are close-on-exec but their dup2 copies are not, so QEMU keeps only
        // descriptors 0, 1 and 2 of these.
        dup2(in[0], 0);
        dup2(out[1], 1);
        if (err >= 0)
            dup2(err, 2);
        execvp(argv[0], argv.data());
        dprintf(2, "cannot start %s: %s\n", argv[0], std::strerror(errno));
        // _exit skips the exit handlers and the stdio buffers copied from the test process, which
        // would otherwise run or be written twice.
        _exit(127);
    }
    close(in[0]);
    // The parent must give up its copy of the write end: while it is open, read never reports the
    // end of the output and Pump could not tell that QEMU has gone.
    close(out[1]);
    consoleIn_ = in[1];
    consoleOut_ = out[0];
    if (pid_ < 0) {
        error = std::string("fork: ") + std::strerror(errno);
        return false;
    }
    // Should poll report data that is no longer there, the read in Pump then fails with EAGAIN
    // instead of blocking past the deadline.
    fcntl(consoleOut_, F_SETFL, fcntl(consoleOut_, F_GETFL) | O_NONBLOCK);
    return true;
}

bool Guest::Boot(std::chrono::seconds limit, std::string& error)
{
    const auto deadline = Clock::now() + limit;
    if (!Spawn(error) || !ConnectMonitor(deadline, error))
        return false;
    for (;;) {
        // Messages already buffered are handled before the deadline is tested, so a "ready" that
        // has arrived still counts. The adapter's name has to come before "ready", which ends the
        // loop; "ready 3.42" gives an uptime of 3.42.
        for (std::string body; NextMessage(body);) {
            if (body.starts_with("adapter "))
                bootAdapter_ = body.substr(8);
            if (body.starts_with("ready ")) {
                readyUptime_ = std::stod(body.substr(6));
                return true;
            }
            if (body.starts_with("modules failed")) {
                error = "the guest could not load the USB modules";
                return false;
            }
        }
        if (Clock::now() >= deadline) {
            error = "the guest was not ready within " + std::to_string(limit.count()) + " s";
            return false;
        }
        if (!Pump(MillisLeft(deadline))) {
            error = "QEMU ended before the guest was ready";
            return false;
        }
    }
}

// True means only that the output has not ended: a timeout or an interrupted call returns true
// with nothing added. One call reads 4096 bytes at most, so callers loop, taking the messages out
// between calls.
bool Guest::Pump(int timeoutMs)
{
    if (ended_)
        return false;
    pollfd fd{consoleOut_, POLLIN, 0};
    const int ready = poll(&fd, 1, timeoutMs);
    if (ready <= 0)
        return ready == 0 || errno == EINTR;
    char buffer[4096];
    const ssize_t got = read(consoleOut_, buffer, sizeof buffer);
    if (got > 0) {
        pending_.append(buffer, static_cast<std::size_t>(got));
        console_.append(buffer, static_cast<std::size_t>(got));
        return true;
    }
    if (got < 0 && (errno == EAGAIN || errno == EINTR))
        return true;
    ended_ = true;
    return false;
}

// Takes lines off the front of pending_ until one has the prefix, dropping the others; a last line
// without its newline stays for the next call. The terminal ends lines with "\r\n", so "@@ done
// 0\r\n" becomes "done 0". On false, body is left as it was.
bool Guest::NextMessage(std::string& body)
{
    for (;;) {
        const auto end = pending_.find('\n');
        if (end == std::string::npos)
            return false;
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        while (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.starts_with(kPrefix)) {
            body = line.substr(std::string_view(kPrefix).size());
            return true;
        }
    }
}

bool Guest::Write(const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t put = write(consoleIn_, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

// If the guest has ended or the command cannot be written, the reply keeps its defaults: Done
// false and Status -1. meanwhile runs on this thread between reads, so the time it takes counts
// towards the limit; it may call Monitor, which uses a separate socket.
GuestReply Guest::Run(const std::string& command, std::chrono::seconds limit, const std::function<void()>& meanwhile)
{
    GuestReply reply;
    const auto start = Clock::now();
    const auto deadline = start + limit;
    if (ended_ || !Write(command + "\n"))
        return reply;
    for (;;) {
        for (std::string body; NextMessage(body);) {
            if (body.starts_with("done ")) {
                reply.Done = true;
                reply.Status = std::stoi(body.substr(5));
                reply.Took = Clock::now() - start;
                return reply;
            }
            // The guest waits for this answer, so the length taken is the trace's at that
            // point of the command.
            if (body.starts_with("mark ")) {
                reply.Marks[body.substr(5)] = TraceSize();
                // The empty line is what the guest is waiting for. It must follow TraceSize, or
                // the command would go on and the trace could grow before its length is taken.
                Write("\n");
                continue;
            }
            reply.Lines.push_back(body);
        }
        if (Clock::now() >= deadline)
            break;
        if (meanwhile)
            meanwhile();
        // Waits of 5 ms at most keep meanwhile running often even when the console is silent.
        if (!Pump(std::min(5, MillisLeft(deadline))))
            break;
    }
    reply.Took = Clock::now() - start;
    return reply;
}

bool Guest::ConnectMonitor(Clock::time_point deadline, std::string& error)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = files_.WorkDir + "/monitor";
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // QEMU makes the socket while it starts; until then the connection is refused.
    while (monitor_ < 0) {
        // Each attempt takes a new socket, and monitor_ is set only once one is connected, so a
        // descriptor of 0 or more there means a usable connection.
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            monitor_ = fd;
            break;
        }
        if (fd >= 0)
            close(fd);
        // Noticing that QEMU has exited saves waiting out the deadline. This waitpid reaps it; the
        // one in Stop then returns -1, not 0, and its loop ends at once.
        if (Clock::now() >= deadline || waitpid(pid_, nullptr, WNOHANG) == pid_) {
            error = "QEMU's monitor did not come up: " + ReadWhole(files_.WorkDir + "/qemu-stderr.txt");
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    // The greeting ends with a prompt of its own. Left unread, it would be taken for the end of
    // the first command's answer.
    ReadMonitorPrompt(deadline);  // the greeting
    return true;
}

// The prompt is looked for at the end of all the text so far, since it may arrive split over two
// reads. Failures come back as text starting with "monitor: ", which is what Monitor tests for.
std::string Guest::ReadMonitorPrompt(Clock::time_point deadline)
{
    std::string text;
    while (!text.ends_with("(qemu) ")) {
        pollfd fd{monitor_, POLLIN, 0};
        if (poll(&fd, 1, MillisLeft(deadline)) <= 0)
            return "monitor: no prompt in time after: " + text;
        char buffer[1024];
        const ssize_t got = read(monitor_, buffer, sizeof buffer);
        if (got <= 0)
            return "monitor: closed after: " + text;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

std::string Guest::Monitor(const std::string& command)
{
    if (monitor_ < 0)
        return "monitor: not connected";
    const std::string line = command + "\n";
    // MSG_NOSIGNAL turns a connection closed by QEMU into an error return; a SIGPIPE would by
    // default end the test process.
    if (send(monitor_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
        return std::string("monitor: ") + std::strerror(errno);
    std::string answer = ReadMonitorPrompt(Clock::now() + 10s);
    if (answer.starts_with("monitor: "))
        return answer;
    // The monitor echoes the command (with terminal escapes) before its answer and the prompt.
    answer.erase(answer.size() - std::strlen("(qemu) "));
    // The first line break ends the echo. A command that prints nothing leaves only the echo and
    // the prompt, and so gives an empty string, which callers can take as success.
    if (const auto echo = answer.find("\r\n"); echo != std::string::npos)
        answer.erase(0, echo + 2);
    return answer;
}

std::size_t Guest::TraceSize() const
{
    struct stat info {};
    return stat((files_.WorkDir + "/trace.log").c_str(), &info) == 0 ? static_cast<std::size_t>(info.st_size) : 0;
}

// Offsets are bytes, as TraceSize gives them: from 100 to 250 takes 150 bytes. from is clamped
// because substr throws beyond the end; to must not be below from, as the difference is unsigned.
// A line cut off by to is dropped like one still being written.
std::vector<std::string> Guest::TraceLines(std::size_t from, std::size_t to) const
{
    std::string text = ReadWhole(files_.WorkDir + "/trace.log");
    text = text.substr(std::min(from, text.size()), to == std::string::npos ? std::string::npos : to - from);
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!in.eof())  // a line still being written has no newline yet
            lines.push_back(line);
    return lines;
}

std::string Guest::Diagnostics() const
{
    const std::size_t keep = 3000;
    const std::string tail = console_.size() > keep ? console_.substr(console_.size() - keep) : console_;
    return "console (last " + std::to_string(tail.size()) + " bytes):\n" + tail + "\nQEMU's stderr:\n" +
           ReadWhole(files_.WorkDir + "/qemu-stderr.txt");
}

// Asks first, waits up to 5 s, then kills. The final waitpid blocks so that no zombie remains.
// Setting pid_ to -1 and the descriptors to -1 makes a second call, such as the destructor's after
// an explicit Stop, do nothing.
void Guest::Stop()
{
    if (pid_ > 0) {
        if (monitor_ >= 0) {
            const std::string quit = "quit\n";
            send(monitor_, quit.data(), quit.size(), MSG_NOSIGNAL);
        }
        const auto deadline = Clock::now() + 5s;
        while (waitpid(pid_, nullptr, WNOHANG) == 0) {
            if (Clock::now() >= deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
        pid_ = -1;
        // Holds only what Pump has read; output still in the pipe at this point is not in it.
        std::ofstream(files_.WorkDir + "/console.log", std::ios::binary) << console_;
    }
    for (int* fd : {&consoleIn_, &consoleOut_, &monitor_}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
    // From here on Run and Pump return at once, without touching the closed descriptors.
    ended_ = true;
}

}  // namespace orn7::test
