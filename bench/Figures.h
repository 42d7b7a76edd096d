// What both benchmarks measure the same way.
#pragma once

#include "firmware/Firmware.h"
#include "sim/Simulator.h"

#include <cstdio>

#include <sys/resource.h>

namespace orn7::bench {

// The built-in container into container; false, said on standard error, when it does not load.
inline bool LoadBuiltIn(TFirmWare& container)
{
    if (container.LoadFirmware({}))
        return true;
    std::fprintf(stderr, "the built-in container does not load: %s\n", container.FailureReason().c_str());
    return false;
}

// The CPU time of the whole process (its virtual devices included), in seconds.
inline double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// What the bytes a device saw both ways take on a 9600-baud line, at 10 bits a byte.
inline double LineSeconds(const sim::SimStats& stats)
{
    return static_cast<double>(stats.BytesIn + stats.BytesOut) * 10.0 / 9600.0;
}

}  // namespace orn7::bench
