#include "runs/Batch.h"

#include "i18n/Messages.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace orn7::runs {
namespace {

using i18n::Format;
using i18n::Tr;

// Where the runs wait, at the switch step, for the person who sets the switches: once every
// port has been opened or found wanting, so that a missing or held port is told first.
class SwitchGate {
public:
    SwitchGate(std::size_t runs, std::function<bool()> interrupted) : Runs(runs), Interrupted(std::move(interrupted)) {}

    // A run is at the switch step; true once the switches are set, false when the runs stop.
    bool Arrive()
    {
        std::unique_lock lock(Lock);
        ++Arrived;
        Changed.notify_all();
        Changed.wait(lock, [this] { return Decided; });
        return Go;
    }
    // A run ended without reaching the switch step.
    void Gone()
    {
        std::lock_guard lock(Lock);
        ++Left;
        Changed.notify_all();
    }
    // Waits until every run has arrived or gone; how many arrived. Gives up (nullopt) on an
    // interrupt.
    std::optional<std::size_t> AllThere()
    {
        std::unique_lock lock(Lock);
        while (!Changed.wait_for(lock, std::chrono::milliseconds(100), [this] { return Arrived + Left == Runs; })) {
            if (Interrupted && Interrupted())
                return std::nullopt;
        }
        return Arrived;
    }
    void Decide(bool go)
    {
        std::lock_guard lock(Lock);
        Decided = true;
        Go = go;
        Changed.notify_all();
    }

private:
    const std::size_t Runs;
    const std::function<bool()> Interrupted;
    std::mutex Lock;
    std::condition_variable Changed;
    std::size_t Arrived = 0;
    std::size_t Left = 0;
    bool Decided = false;
    bool Go = false;
};

// One device's run, told on its row.
class DeviceRun final : public RunView {
public:
    DeviceRun(const TFirmWare& container, const std::string& port, std::size_t row, const BatchOptions& options,
              BatchView& view, SwitchGate* gate)
        : Row(row), View(view), Gate(gate),
          Run(container, port, *this, {options.Run, options.Yes, options.Context, options.Interrupted})
    {
        Result = RecordOf(port, Outcome::Interrupted, {}, &container, options.Context);
    }

    void Go()
    {
        Result = Run.Go();
        Result.Sequence = Row + 1;
    }
    // The run could not get a thread of its own: it ends there, and is recorded so.
    void CannotStart(const std::string& why)
    {
        Result.Kind = Outcome::OutOfResources;
        Result.Failure = Format(Tr("Cannot start the run's thread: %s"), why.c_str());
        Result.Sequence = Row + 1;
        RunTimes times;
        times.End();
        times.Fill(Result);
        if (Gate)
            Gate->Gone();
        View.Ended(Row, Result);
    }
    const UnitRecord& Record() const { return Result; }

private:
    void Stage(RunStage stage) override { View.Stage(Row, stage); }
    bool SwitchesSet(std::string&) override
    {
        Arrived = true;
        return !Gate || Gate->Arrive();
    }
    void Clearing(double seconds) override { View.Clearing(Row, seconds); }
    void Records(const Progress& progress) override { View.Records(Row, progress); }
    void Problem(const std::string& text) override { View.Problem(Row, text); }
    bool Question(const std::string& text, bool yes) override
    {
        View.Answered(Row, text, yes);
        return yes;
    }
    void Ended(const UnitRecord& record, const RunOutcome&, const RunDurations&) override
    {
        if (Gate && !Arrived)
            Gate->Gone();
        UnitRecord numbered = record;
        numbered.Sequence = Row + 1;
        View.Ended(Row, numbered);
    }

    const std::size_t Row;
    BatchView& View;
    SwitchGate* Gate;
    UnitRun Run;
    // On the run's thread only, and the owner's once it is joined.
    bool Arrived = false;
    UnitRecord Result;
};

}  // namespace

std::vector<UnitRecord> RunBatch(const TFirmWare& container, const std::vector<std::string>& ports,
                                 const BatchOptions& options, BatchView& view)
{
    std::optional<SwitchGate> gate;
    if (options.Interactive)
        gate.emplace(ports.size(), options.Interrupted);
    std::vector<std::unique_ptr<DeviceRun>> runs;
    for (std::size_t row = 0; row < ports.size(); ++row)
        runs.push_back(std::make_unique<DeviceRun>(container, ports[row], row, options, view, gate ? &*gate : nullptr));
    std::vector<std::thread> threads;
    threads.reserve(runs.size());
    for (auto& run : runs) {
        try {
            threads.emplace_back([&run] { run->Go(); });
        } catch (const std::system_error& failure) {
            run->CannotStart(failure.what());
        }
    }
    if (gate) {
        const auto arrived = gate->AllThere();
        gate->Decide(arrived && *arrived > 0 && view.SwitchesSet(*arrived));
    }
    for (auto& thread : threads)
        thread.join();
    std::vector<UnitRecord> records;
    for (const auto& run : runs)
        records.push_back(run->Record());
    return records;
}

}  // namespace orn7::runs
