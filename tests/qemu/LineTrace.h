// The line settings a port went through, read from QEMU's trace of its serial devices.
#pragma once

#include <string>
#include <vector>

namespace orn7::test {

struct LineSetting {
    int Baud = 0;
    char Parity = '?';  // N, E, O, M, S
    int DataBits = 0;
    int StopBits = 0;
    int Flow = 0;  // the adapter's flow control: kRtsCts, kDtrDsr, kXonXoff; 0 none

    static constexpr int kRtsCts = 1;
    static constexpr int kDtrDsr = 2;
    static constexpr int kXonXoff = 4;

    bool operator==(const LineSetting&) const = default;
    // "9600 8N1", the adapter's with ", no flow control" or ", flow control XON/XOFF" and so on.
    std::string Text(bool withFlow) const;
};

// A 16550's settings: one for every serial_update_parameters line, in order. The event names
// no device; the caller takes a stretch of the trace in which only one UART is set.
std::vector<LineSetting> UartSettings(const std::vector<std::string>& trace);

// The FTDI adapter's settings as the kernel's driver sent them, one for every change, and its
// DTR: the driver raises DTR once an open has set the line and drops it when the last close
// is done. What comes before the raise is the kernel replaying the termios the tty kept;
// what comes between raise and drop is the program's (a tcsetattr reaches the chip as
// several requests: baud rate, then data bits, then flow control).
struct AdapterTrace {
    struct Event {
        enum Kind { Setting, DtrUp, DtrDown } What = Setting;
        LineSetting Line;  // for a Setting: the line after it
    };
    std::vector<Event> Events;
    int StatusPolls = 0;  // modem-status requests (every TIOCMGET reaches the chip over USB)

    int Opens() const;
    int Changes() const;
    // The setting in force at the end of the stretch.
    LineSetting Last() const;
    // Whether any setting made while DTR was up had flow control on.
    bool FlowWhileUp() const;
    // "9600 8N1, no flow control -> DTR up -> ..."
    std::string Text() const;
};
AdapterTrace ReadAdapterTrace(const std::vector<std::string>& trace);

// How many times consecutive settings differ.
int Changes(const std::vector<LineSetting>& settings);

}  // namespace orn7::test
