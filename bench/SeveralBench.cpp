// Several devices at once against one: the same whole run (the product's intervals, the
// built-in container) through the run driver, first on one virtual ORN-7, then on eight at
// the same time, one driver and one thread each, as orn7 flash runs them. Prints the wall
// time and the CPU time of the process (its virtual devices included); judges nothing.
#include "sim/Simulator.h"
#include "wizard/RunDriver.h"

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

using namespace orn7;
using namespace std::chrono;

namespace {

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Figures {
    double Wall = 0;
    double Cpu = 0;
    int Programmed = 0;
};

// count devices at once; each run answers Yes, as --yes does.
Figures RunAtOnce(const TFirmWare& container, int count)
{
    class Yes final : public RunObserver {
        bool Question(const std::string&) override { return true; }
    } observer;
    std::vector<std::unique_ptr<sim::Simulator>> devices;
    std::vector<std::unique_ptr<RunDriver>> drivers;
    for (int i = 0; i < count; ++i) {
        auto& device = *devices.emplace_back(std::make_unique<sim::Simulator>());
        std::string error;
        if (!device.Start(&error)) {
            std::fprintf(stderr, "the virtual ORN-7 does not start: %s\n", error.c_str());
            return {};
        }
        drivers.push_back(std::make_unique<RunDriver>(container, device.PortPath(), observer));
    }
    Figures figures;
    std::vector<int> programmed(static_cast<std::size_t>(count), 0);
    const double cpuBefore = CpuSeconds();
    const auto wallBefore = steady_clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
        threads.emplace_back([&, i] { programmed[static_cast<std::size_t>(i)] = drivers[static_cast<std::size_t>(i)]->Run().Programmed(); });
    for (auto& thread : threads)
        thread.join();
    figures.Wall = duration<double>(steady_clock::now() - wallBefore).count();
    figures.Cpu = CpuSeconds() - cpuBefore;
    for (const int p : programmed)
        figures.Programmed += p;
    return figures;
}

}  // namespace

int main()
{
    TFirmWare container;
    if (!container.LoadFirmware({})) {
        std::fprintf(stderr, "the built-in container does not load: %s\n", container.FailureReason().c_str());
        return 1;
    }
    const Figures one = RunAtOnce(container, 1);
    const Figures eight = RunAtOnce(container, 8);
    std::printf("built-in container, %zu records, the product's intervals\n", container.RecordList().size());
    std::printf("1 device:           %.2f s wall, %.3f s CPU, %d programmed\n", one.Wall, one.Cpu, one.Programmed);
    std::printf("8 devices at once:  %.2f s wall, %.3f s CPU, %d programmed\n", eight.Wall, eight.Cpu, eight.Programmed);
    std::printf("8 at once / 1:      %.2f x the wall time, %.2f x the CPU time\n", one.Wall > 0 ? eight.Wall / one.Wall : 0.0,
                one.Cpu > 0 ? eight.Cpu / one.Cpu : 0.0);
    return one.Programmed == 1 && eight.Programmed == 8 ? 0 : 1;
}
