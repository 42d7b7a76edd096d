// A station's own time per unit: 20 units one after another on one virtual line (the
// built-in container, the product's intervals, a second more between two units than the
// station waits to see a unit gone, as the quickest operator would swap them), through
// orn7 station's loop. For each unit, what
// the station adds to its run: from the unit being plugged in until the station has its
// answer, from that answer until the run starts, and from the unit being taken off until
// the station has seen it gone and waits for the next. Beside them the run itself, and what
// the run's bytes would take on a 9600-baud line. Then the same station on a line that keeps
// the pace of a 9600-baud line (fewer units: each takes its 45 s or so), for the units an
// hour that a station can do, beside the fast line's. Judges nothing.
//
// Run: orn7_bench_station [PACED_UNITS] (3 when not given; 0 leaves the paced line out).
#include "Figures.h"
#include "runs/Station.h"
#include "sim/Simulator.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

using namespace orn7;
using namespace std::chrono;

namespace {

constexpr int Units = 20;
constexpr int PacedUnits = 3;

// The station's view that shows nothing: the figures come from the station's own times.
class Unseen final : public runs::StationView {
public:
    void Stage(std::size_t, RunStage) override {}
    void Clearing(std::size_t, double) override {}
    void Records(std::size_t, const runs::Progress&) override {}
    void Answered(std::size_t, const std::string&, bool) override {}
    void Ended(std::size_t, const runs::UnitRecord&) override {}
    void Problem(std::size_t, const std::string&) override {}
    void State(std::size_t, runs::PortState, const std::string&) override {}
    void PortUnusable(std::size_t, const std::string&) override {}
    void PortNotServed(std::size_t, const std::string&) override {}
    void AdapterChanged(std::size_t, const std::string&, const std::string&) override {}
    void RecordNotKept(std::size_t, const std::string&) override {}
    void PlacesRefused(std::size_t, const std::string&) override {}
};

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

// One station on one virtual line of units, and what it did.
struct Line {
    runs::ExitCode Status = runs::ExitCode::Ok;
    std::uint64_t Programmed = 0;
    double Wall = 0;
    double LineSeconds = 0;  // what the runs' bytes take on a 9600-baud line, all units
    milliseconds Away{};
    std::vector<runs::StationTimes> Times;
    std::vector<steady_clock::time_point> PluggedIn;
    std::vector<steady_clock::time_point> TakenOff;

    double UnitsAnHour() const { return Wall > 0 ? static_cast<double>(Programmed) * 3600 / Wall : 0; }
};

bool RunStation(const TFirmWare& container, int units, bool paced, Line& result)
{
    runs::StationOptions options;
    options.Yes = true;
    sim::SimOptions line;
    line.Units = units;
    line.Away = options.GoneAfter + seconds(1);
    line.Paced = paced;
    sim::Simulator device(line);
    std::mutex lock;
    result.Away = duration_cast<milliseconds>(line.Away);
    result.PluggedIn.assign(static_cast<std::size_t>(units) + 1, {});
    result.TakenOff.assign(static_cast<std::size_t>(units) + 1, {});
    device.OnUnit([&](const sim::UnitEvent& event) {
        const std::lock_guard guard(lock);
        if (event.What == sim::UnitEvent::Change::PluggedIn)
            result.PluggedIn.at(static_cast<std::size_t>(event.Unit)) = steady_clock::now();
        else if (event.What == sim::UnitEvent::Change::TakenOff)
            result.TakenOff.at(static_cast<std::size_t>(event.Unit)) = steady_clock::now();
    });
    if (const auto failed = device.Start()) {
        std::fprintf(stderr, "the virtual line does not start: %s\n", failed->c_str());
        return false;
    }
    Unseen view;
    runs::CountedPlaces places(static_cast<std::uint64_t>(units));
    runs::Station station(container, {device.PortPath()}, options, view, places, {});
    const auto began = steady_clock::now();
    result.Status = station.Run();
    result.Wall = Seconds(steady_clock::now() - began);
    device.Stop();
    result.Programmed = station.Totals().Programmed;
    result.Times = station.Times();
    result.LineSeconds = bench::LineSeconds(device.Stats());
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const int pacedUnits = argc > 1 ? std::clamp(std::atoi(argv[1]), 0, 100) : PacedUnits;
    TFirmWare container;
    if (!bench::LoadBuiltIn(container))
        return 1;
    Line fast;
    if (!RunStation(container, Units, false, fast))
        return 1;

    Column notice{"plugged in -> answer seen", {}};
    Column before{"answer seen -> run starts", {}};
    Column run{"run (with the check after it)", {}};
    Column after{"taken off -> seen gone", {}};
    Column overhead{"the station's own time per unit", {}};
    for (std::size_t i = 0; i < fast.Times.size(); ++i) {
        const auto& unit = fast.Times[i];
        const std::size_t number = i + 1;  // one port: the units come in their line's order
        notice.Values.push_back(Seconds(unit.Answered - fast.PluggedIn.at(number)));
        before.Values.push_back(Seconds(unit.Started - unit.Answered));
        run.Values.push_back(Seconds(unit.Ended - unit.Started));
        double own = notice.Values.back() + before.Values.back();
        if (unit.SeenGone != steady_clock::time_point{}) {
            after.Values.push_back(Seconds(unit.SeenGone - fast.TakenOff.at(number)));
            own += after.Values.back();
        }
        overhead.Values.push_back(own);
    }
    std::printf("orn7 station, %d units on one virtual line, %lld ms between two units (exit status %d)\n", Units,
                static_cast<long long>(fast.Away.count()), runs::Code(fast.Status));
    std::printf("  units programmed: %llu of %zu, in %.1f s\n", static_cast<unsigned long long>(fast.Programmed),
                fast.Times.size(), fast.Wall);
    for (const Column* column : {&notice, &before, &run, &after, &overhead})
        column->Print();
    const double lineSecondsPerUnit = fast.LineSeconds / static_cast<double>(std::max<std::size_t>(fast.Times.size(), 1));
    std::printf("  a run's bytes on a 9600-baud line: %.1f s a unit\n", lineSecondsPerUnit);
    std::printf("  units an hour on the fast line:         %7.0f\n", fast.UnitsAnHour());
    if (pacedUnits == 0)
        return 0;

    Line paced;
    if (!RunStation(container, pacedUnits, true, paced))
        return 1;
    Column pacedRun{"run (with the check after it)", {}};
    for (const auto& unit : paced.Times)
        pacedRun.Values.push_back(Seconds(unit.Ended - unit.Started));
    std::printf("the same station, %d units on a line at the pace of 9600 baud (exit status %d)\n", pacedUnits,
                runs::Code(paced.Status));
    std::printf("  units programmed: %llu of %zu, in %.1f s\n", static_cast<unsigned long long>(paced.Programmed),
                paced.Times.size(), paced.Wall);
    pacedRun.Print();
    std::printf("  units an hour on the paced line:        %7.0f   (fast line: %.0f)\n", paced.UnitsAnHour(),
                fast.UnitsAnHour());
    return 0;
}
