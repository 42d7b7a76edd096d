// What the host adds to a programming run. A pseudo-terminal has no line speed, so the run
// against the virtual ORN-7 measures the host's own turnaround (from the device writing an
// acknowledgement to the first byte of the next record reaching it) and projects the time
// the same run takes on a 9600-baud line. Prints figures; judges nothing.
#include "Figures.h"
#include "RunHarness.h"

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <thread>

using namespace orn7;
using bench::CpuSeconds;
using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

double Ms(nanoseconds d)
{
    return duration<double, std::milli>(d).count();
}

}  // namespace

int main()
{
    auto container = std::make_shared<TFirmWare>();
    if (!container->LoadFirmware({})) {
        std::fprintf(stderr, "the built-in container does not load: %s\n", container->FailureReason().c_str());
        return 1;
    }
    const double cpuBefore = CpuSeconds();
    const auto wallBefore = steady_clock::now();
    // The headless run as orn7 flash makes it: the product's intervals, timer and polling.
    test::DrivenRun run(container, {}, RunOptions{});
    const RunOutcome outcome = run.Driver->Run();
    const auto finished = [&] {
        for (auto until = steady_clock::now() + seconds(10); steady_clock::now() < until; std::this_thread::sleep_for(1ms))
            if (run.Sim.Stats().Finished)
                return true;
        return false;
    };
    const bool done = outcome.Programmed() && finished();
    const double wall = duration<double>(steady_clock::now() - wallBefore).count();
    const double cpu = CpuSeconds() - cpuBefore;
    if (!done) {
        std::fprintf(stderr, "the run did not finish: %s\n", outcome.Failure ? outcome.Failure->Text.c_str() : "");
        return 1;
    }

    const sim::SimStats stats = run.Sim.Stats();
    auto turns = stats.Turnarounds;
    std::sort(turns.begin(), turns.end());
    const nanoseconds sum = std::accumulate(turns.begin(), turns.end(), nanoseconds{0});
    const nanoseconds median = turns.empty() ? nanoseconds{0} : turns[turns.size() / 2];
    const nanoseconds largest = turns.empty() ? nanoseconds{0} : turns.back();
    const double lineSeconds = bench::LineSeconds(stats);
    const double projected = lineSeconds + duration<double>(sum).count();

    std::printf("built-in container: %d records, %zu bytes of payload\n", run.Driver->Wizard().RecordCount(),
                static_cast<std::size_t>(std::accumulate(container->RecordList().begin(), container->RecordList().end(),
                                                         std::size_t{0},
                                                         [](std::size_t n, const TLDane& r) { return n + r.Length - 5u; })));
    std::printf("frames received by the device:   %d\n", stats.Frames);
    std::printf("bytes to the device / back:       %llu / %llu\n", static_cast<unsigned long long>(stats.BytesIn),
                static_cast<unsigned long long>(stats.BytesOut));
    std::printf("line time at 9600 baud:           %.2f s\n", lineSeconds);
    std::printf("turnarounds (%zu): sum %.1f ms, median %.2f ms, largest %.2f ms\n", turns.size(), Ms(sum), Ms(median),
                Ms(largest));
    std::printf("projected time at 9600 baud:      %.2f s\n", projected);
    std::printf("projected / line time:            %.3f\n", lineSeconds > 0 ? projected / lineSeconds : 0.0);
    // An FTDI-type USB adapter holds a short reply back for its latency timer: 16 ms on many
    // systems, 1 ms while the port has the low-latency flag (which the port code sets).
    const auto latency = [&](double ms) { return static_cast<double>(turns.size()) * ms / 1000; };
    std::printf("a USB adapter's latency timer on each of the %zu acknowledgements:\n", turns.size());
    std::printf("  at 16 ms (a common default):    +%.2f s (%.1f %% of the projected time)\n", latency(16),
                projected > 0 ? 100 * latency(16) / projected : 0.0);
    std::printf("  at 1 ms (low latency, as set):  +%.2f s (%.1f %%)\n", latency(1),
                projected > 0 ? 100 * latency(1) / projected : 0.0);
    std::printf("run on the pseudo-terminal:       %.2f s wall, %.3f s CPU (the whole process)\n", wall, cpu);
    return 0;
}
