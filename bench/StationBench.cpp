// A station's own time per unit: 20 units one after another on one virtual line (the
// built-in container, the product's intervals, a second of silence between two units, as
// the quickest operator would swap them), through orn7 station's loop. For each unit, what
// the station adds to its run: from the unit being plugged in until the station has its
// answer, from that answer until the run starts, and from the unit being taken off until
// the station has seen it gone and waits for the next. Beside them the run itself, and what
// the run's bytes would take on a 9600-baud line. Judges nothing.
#include "Figures.h"
#include "cli/DeviceBoard.h"
#include "cli/Station.h"
#include "sim/Simulator.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

using namespace orn7;
using namespace std::chrono;

namespace {

constexpr int Units = 20;

double Seconds(steady_clock::duration d)
{
    return duration<double>(d).count();
}

struct Column {
    const char* Name;
    std::vector<double> Values;
    void Print() const
    {
        double sum = 0;
        for (const double v : Values)
            sum += v;
        const double most = Values.empty() ? 0 : *std::max_element(Values.begin(), Values.end());
        std::printf("  %-46s mean %6.3f s   max %6.3f s\n", Name, Values.empty() ? 0 : sum / static_cast<double>(Values.size()),
                    most);
    }
};

}  // namespace

int main()
{
    TFirmWare container;
    if (!bench::LoadBuiltIn(container))
        return 1;
    sim::SimOptions line;
    line.Units = Units;
    line.Away = seconds(1);
    sim::Simulator device(line);
    std::mutex lock;
    std::vector<steady_clock::time_point> pluggedIn(Units + 1);
    std::vector<steady_clock::time_point> takenOff(Units + 1);
    device.OnUnit([&](const sim::UnitEvent& event) {
        const std::lock_guard guard(lock);
        if (event.What == sim::UnitEvent::Change::PluggedIn)
            pluggedIn.at(static_cast<std::size_t>(event.Unit)) = steady_clock::now();
        else if (event.What == sim::UnitEvent::Change::TakenOff)
            takenOff.at(static_cast<std::size_t>(event.Unit)) = steady_clock::now();
    });
    if (const auto failed = device.Start()) {
        std::fprintf(stderr, "the virtual line does not start: %s\n", failed->c_str());
        return 1;
    }
    std::FILE* nowhere = std::fopen("/dev/null", "w");
    cli::DeviceBoard board({device.PortPath()}, nowhere, {});
    cli::StationOptions options;
    options.Yes = true;
    options.Count = Units;
    options.Run.Verify = true;
    cli::Station station(container, {device.PortPath()}, options, board, [](const cli::DeviceOutcome&) { return true; });
    const auto began = steady_clock::now();
    const int status = station.Run();
    const double wall = Seconds(steady_clock::now() - began);
    std::fclose(nowhere);
    device.Stop();

    const auto times = station.Times();
    Column notice{"plugged in -> answer seen", {}};
    Column before{"answer seen -> run starts", {}};
    Column run{"run (with the check after it)", {}};
    Column after{"taken off -> seen gone", {}};
    Column overhead{"the station's own time per unit", {}};
    const std::lock_guard guard(lock);
    for (std::size_t i = 0; i < times.size(); ++i) {
        const auto& unit = times[i];
        const std::size_t number = i + 1;  // one port: the units come in their line's order
        notice.Values.push_back(Seconds(unit.Answered - pluggedIn.at(number)));
        before.Values.push_back(Seconds(unit.Started - unit.Answered));
        run.Values.push_back(Seconds(unit.Ended - unit.Started));
        double own = notice.Values.back() + before.Values.back();
        if (unit.SeenGone != steady_clock::time_point{}) {
            after.Values.push_back(Seconds(unit.SeenGone - takenOff.at(number)));
            own += after.Values.back();
        }
        overhead.Values.push_back(own);
    }
    std::printf("orn7 station, %d units on one virtual line, %.0f ms between two units (exit status %d)\n", Units,
                static_cast<double>(duration_cast<milliseconds>(line.Away).count()), status);
    std::printf("  units programmed: %llu of %zu, in %.1f s\n",
                static_cast<unsigned long long>(station.Totals().Programmed), times.size(), wall);
    for (const Column* column : {&notice, &before, &run, &after, &overhead})
        column->Print();
    std::printf("  a run's bytes on a 9600-baud line: %.1f s a unit\n",
                bench::LineSeconds(device.Stats()) / std::max<std::size_t>(times.size(), 1));
    return 0;
}
