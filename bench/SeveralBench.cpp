// Several devices at once against one: the same whole run (the product's intervals, the
// built-in container) through the run driver, first on one virtual ORN-7, then on eight at
// the same time, one driver and one thread each, as orn7 flash runs them. Prints the wall
// time and the CPU time of the process (its virtual devices included), and, since a
// pseudo-terminal has no line speed, the time the slowest device would take on a 9600-baud
// line: its bytes' line time plus what the host added to each record's turnaround.
// Judges nothing.
#include "Figures.h"
#include "sim/Simulator.h"
#include "wizard/RunDriver.h"

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace orn7;
using bench::CpuSeconds;
using namespace std::chrono;

namespace {

struct Figures {
    double Wall = 0;
    double Cpu = 0;
    int Programmed = 0;
    double Projected = 0;      // at 9600 baud, the slowest device
    double TurnaroundSum = 0;  // of the slowest device, seconds
};

// The whole run on a 9600-baud line: every byte both ways at 10 bits, plus the host's
// turnarounds.
double ProjectedSeconds(const sim::SimStats& stats, double& turnarounds)
{
    turnarounds = 0;
    for (const auto turn : stats.Turnarounds)
        turnarounds += duration<double>(turn).count();
    return bench::LineSeconds(stats) + turnarounds;
}

// count devices at once; each run answers Yes, as --yes does.
Figures RunAtOnce(const TFirmWare& container, int count, const sim::SimOptions& options = {})
{
    class Yes final : public RunObserver {
        bool Question(const std::string&) override { return true; }
    } observer;
    std::vector<std::unique_ptr<sim::Simulator>> devices;
    std::vector<std::unique_ptr<RunDriver>> drivers;
    for (int i = 0; i < count; ++i) {
        auto& device = *devices.emplace_back(std::make_unique<sim::Simulator>(options));
        if (const auto failed = device.Start()) {
            std::fprintf(stderr, "the virtual ORN-7 does not start: %s\n", failed->c_str());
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
    for (const auto& device : devices) {
        double turnarounds = 0;
        const double projected = ProjectedSeconds(device->Stats(), turnarounds);
        if (projected > figures.Projected) {
            figures.Projected = projected;
            figures.TurnaroundSum = turnarounds;
        }
    }
    return figures;
}

}  // namespace

int main()
{
    TFirmWare container;
    if (!bench::LoadBuiltIn(container))
        return 1;
    const Figures one = RunAtOnce(container, 1);
    const Figures eight = RunAtOnce(container, 8);
    // The same eight, each waiting 2 s for each of its two erases: what waiting costs.
    sim::SimOptions slowErase;
    slowErase.EraseTime = seconds(2);
    const Figures waiting = RunAtOnce(container, 8, slowErase);
    std::printf("built-in container, %zu records, the product's intervals\n", container.RecordList().size());
    const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    std::printf("on the pseudo-terminal:\n");
    std::printf("  1 device:           %.2f s wall, %.3f s CPU, %d programmed\n", one.Wall, one.Cpu, one.Programmed);
    std::printf("  8 devices at once:  %.2f s wall, %.3f s CPU, %d programmed\n", eight.Wall, eight.Cpu, eight.Programmed);
    std::printf("  8 at once / 1:      %.2f x the wall time, %.2f x the CPU time\n", ratio(eight.Wall, one.Wall),
                ratio(eight.Cpu, one.Cpu));
    std::printf("  8 at once, each erase 2 s: %.2f s wall, %.3f s CPU, %d programmed\n", waiting.Wall, waiting.Cpu,
                waiting.Programmed);
    std::printf("projected at 9600 baud (the slowest device):\n");
    std::printf("  1 device:           %.2f s (turnarounds %.1f ms)\n", one.Projected, one.TurnaroundSum * 1000);
    std::printf("  8 devices at once:  %.2f s (turnarounds %.1f ms)\n", eight.Projected, eight.TurnaroundSum * 1000);
    std::printf("  8 at once / 1:      %.3f x\n", ratio(eight.Projected, one.Projected));
    return one.Programmed == 1 && eight.Programmed == 8 && waiting.Programmed == 8 ? 0 : 1;
}
