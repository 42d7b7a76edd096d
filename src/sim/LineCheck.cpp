/*
 * Turns a port's line settings into what the device hears, then checks that against 9600 8N1
 * without flow control, giving a translated sentence for the first mismatch.
 */
#include "sim/LineCheck.h"

#include "i18n/Messages.h"

#include <iterator>

namespace orn7::sim {

HeardLine LineOf(const LineSettings& settings)
{
    // Indexed by settings.baud, so the order matters: 5 gives 9600, 6 gives 19200. An index of 14
    // or more becomes 0, which LineFault then reports as a wrong speed.
    static constexpr unsigned kBaud[] = {
        110, 300, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 500000, 921600,
    };
    HeardLine line;
    line.Baud = settings.baud < std::size(kBaud) ? kBaud[settings.baud] : 0;
    line.Databits = settings.data;
    line.Parity = settings.parity;
    line.Stopbits = settings.stop;
    // RtsCts and XonXoff keep their false defaults, so a line made here never reaches the flow
    // control faults.
    return line;
}

std::string LineFault(const HeardLine& line)
{
    using i18n::Format;
    using i18n::Tr;
    // Each check returns at once: 19200 baud with odd parity is told as a baud fault alone.
    if (line.Baud != 9600)
        return Format(Tr("the line runs at %u baud; the device at 9600"), line.Baud);
    // The enum value counts up from 4 bits, so 3 is told as 7.
    if (line.Databits != da8)
        return Format(Tr("the line has %d data bits; the device 8"), 4 + line.Databits);
    switch (line.Parity) {
    case paNone:
        break;
    case paOdd:
        return Tr("the line has odd parity; the device none");
    case paEven:
        return Tr("the line has even parity; the device none");
    case paMark:
        return Tr("the line has mark parity; the device none");
    case paSpace:
        return Tr("the line has space parity; the device none");
    }
    if (line.Stopbits != sb1_0)
        return line.Stopbits == sb1_5 ? Tr("the line has 1.5 stop bits; the device 1")
                                      : Tr("the line has 2 stop bits; the device 1");
    if (line.RtsCts)
        return Tr("the line has RTS/CTS flow control; the device none");
    if (line.XonXoff)
        return Tr("the line has XON/XOFF flow control; the device none");
    return {};
}

}  // namespace orn7::sim
