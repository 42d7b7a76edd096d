// What the device hears of how the program's side of the line is set. The ORN-7 runs at
// 9600 baud, 8 data bits, no parity, 1 stop bit, without flow control: a line set
// otherwise carries nothing it can read, so the virtual device answers nothing then either.
#pragma once

#include "serial/Comm.h"

#include <string>

namespace orn7::sim {

struct HeardLine {
    unsigned Baud = 9600;
    TDatabits Databits = da8;
    TParity Parity = paNone;
    TStopbits Stopbits = sb1_0;
    bool RtsCts = false;
    bool XonXoff = false;
};

// The line as TComm64's settings make it (the component sets no flow control).
HeardLine LineOf(const LineSettings& settings);

// The first setting that keeps the device from hearing the line, in words ("the line runs
// at 19200 baud; the device at 9600"); empty when the line is right.
std::string LineFault(const HeardLine& line);

}  // namespace orn7::sim
