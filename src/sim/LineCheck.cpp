#include "sim/LineCheck.h"

#include <iterator>

namespace orn7::sim {

HeardLine LineOf(const LineSettings& settings)
{
    static constexpr unsigned kBaud[] = {
        110, 300, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 500000, 921600,
    };
    HeardLine line;
    line.Baud = settings.baud < std::size(kBaud) ? kBaud[settings.baud] : 0;
    line.Databits = settings.data;
    line.Parity = settings.parity;
    line.Stopbits = settings.stop;
    return line;
}

std::string LineFault(const HeardLine& line)
{
    if (line.Baud != 9600)
        return "the line runs at " + std::to_string(line.Baud) + " baud; the device at 9600";
    if (line.Databits != da8)
        return "the line has " + std::to_string(4 + line.Databits) + " data bits; the device 8";
    if (line.Parity != paNone) {
        static constexpr const char* kParity[] = {"no", "odd", "even", "mark", "space"};
        return std::string("the line has ") + kParity[line.Parity < std::size(kParity) ? line.Parity : 0]
               + " parity; the device none";
    }
    if (line.Stopbits != sb1_0)
        return std::string("the line has ") + (line.Stopbits == sb1_5 ? "1.5" : "2") + " stop bits; the device 1";
    if (line.RtsCts)
        return "the line has RTS/CTS flow control; the device none";
    if (line.XonXoff)
        return "the line has XON/XOFF flow control; the device none";
    return {};
}

}  // namespace orn7::sim
