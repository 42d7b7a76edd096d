// The emulated machine of the QEMU leg: QEMU with Debian's kernel and our initramfs, its
// serial ports wired to pseudo-terminals of the host. The guest's init (guest-init.sh) runs
// the commands typed on its console and answers each with "@@" lines.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <sys/types.h>

namespace orn7::test {

struct GuestFiles {
    std::string Kernel;     // the uncompressed kernel (scripts/guest-kernel)
    std::string Modules;    // its modules as an initramfs piece (scripts/guest-kernel)
    std::string Initramfs;  // busybox, orn7 and the init (make-initramfs.sh)
    std::string WorkDir;    // the machine's console log, trace, monitor socket; emptied first
};

// What each serial port of the guest is wired to: the host's pseudo-terminal device paths.
struct GuestWiring {
    std::string Uart;     // the second 16550 of the ISA bus: the guest's ttyS1
    std::string Adapter;  // an FTDI USB adapter behind an xHCI controller: ttyUSB0
    std::string Pci;      // a 16550 on the PCI bus: ttyS4, after four 8250 slots
};

// The answer to one command.
struct GuestReply {
    bool Done = false;  // the guest answered before the time was up
    int Status = -1;    // the command's exit status
    std::vector<std::string> Lines;             // its "@@" lines, without the "@@ "
    std::map<std::string, std::size_t> Marks;   // the trace's length at each "@@ mark NAME"
    std::chrono::duration<double> Took{};       // on the host's clock

    // The rest of the first line that starts with "KEY ", or nothing.
    std::string Value(const std::string& key) const;
    // The rest of every line that starts with "KEY ".
    std::vector<std::string> Values(const std::string& key) const;
    // Every line, for a failure message.
    std::string Text() const;
};

class Guest {
public:
    Guest(GuestFiles files, GuestWiring wiring);
    ~Guest();  // ends QEMU if it still runs
    Guest(const Guest&) = delete;
    Guest& operator=(const Guest&) = delete;

    // Starts QEMU and waits until the guest's init is ready for commands. False with the
    // reason in error.
    bool Boot(std::chrono::seconds limit, std::string& error);
    // The guest's uptime when its init became ready, in seconds.
    double ReadyUptime() const { return readyUptime_; }
    // The adapter's tty name the guest found at boot.
    const std::string& BootAdapter() const { return bootAdapter_; }

    // Types one command line on the console and collects the answer. meanwhile runs every few
    // milliseconds while the guest works, for what the host must do during a command.
    GuestReply Run(const std::string& command, std::chrono::seconds limit,
                   const std::function<void()>& meanwhile = {});
    // One command on QEMU's human monitor; its answer, or "monitor: ..." when it failed.
    std::string Monitor(const std::string& command);

    // The trace of QEMU's serial devices: its length now, and its lines from an offset to
    // another (to the end when not given).
    std::size_t TraceSize() const;
    std::vector<std::string> TraceLines(std::size_t from, std::size_t to = std::string::npos) const;

    // QEMU's console output and standard error, for a failure message.
    std::string Diagnostics() const;

    // Ends QEMU through its monitor (or a signal when that fails) and reaps it.
    void Stop();

private:
    bool Spawn(std::string& error);
    // Reads what the console has (waiting up to timeoutMs for it); false once QEMU's output has
    // ended.
    bool Pump(int timeoutMs);
    // The next whole line meant for the host ("@@ ..."), without its prefix; the kernel's own
    // lines are passed over.
    bool NextMessage(std::string& body);
    bool Write(const std::string& text);
    bool ConnectMonitor(std::chrono::steady_clock::time_point deadline, std::string& error);
    std::string ReadMonitorPrompt(std::chrono::steady_clock::time_point deadline);

    GuestFiles files_;
    GuestWiring wiring_;
    pid_t pid_ = -1;
    int consoleIn_ = -1;   // what the guest reads from its ttyS0
    int consoleOut_ = -1;  // what it writes there
    int monitor_ = -1;
    std::string pending_;  // console output not yet split into lines
    std::string console_;  // all of it, for diagnostics
    bool ended_ = false;
    double readyUptime_ = 0;
    std::string bootAdapter_;
};

}  // namespace orn7::test
