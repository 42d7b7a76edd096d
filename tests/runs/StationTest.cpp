// The station in one process against virtual lines of units on pseudo-terminals, told to a
// view that records what it is told: the lot, units that fail, stay, are declined or come
// back after a moment away, the operator's stop and interrupt, a record that cannot be kept,
// ports that are held, absent, or another adapter's.
#include "RunHarness.h"

#include "runs/Station.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <pty.h>
#include <unistd.h>

namespace orn7::runs {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::shared_ptr<TFirmWare> Container105()
{
    static const auto container = test::MakeContainer("105 A2", 2000);
    return container;
}

// What the station told, row by row, as it was told.
class RecordingView final : public StationView {
public:
    // Waits until done holds of what was told, or a minute passes.
    bool WaitFor(const std::function<bool(const RecordingView&)>& done)
    {
        std::unique_lock lock(Lock);
        return Told.wait_for(lock, 60s, [&] { return done(*this); });
    }
    std::vector<UnitRecord> Ended() const
    {
        std::lock_guard lock(Lock);
        return Units;
    }
    bool Saw(PortState state) const { return std::find(States.begin(), States.end(), state) != States.end(); }
    bool SawStage(RunStage stage) const { return std::find(Stages.begin(), Stages.end(), stage) != Stages.end(); }

    std::vector<UnitRecord> Units;  // as they ended
    std::vector<PortState> States;
    std::vector<std::string> Holders;
    std::vector<RunStage> Stages;
    std::vector<std::string> Questions;
    std::vector<std::string> Stopped;  // why a row stopped
    std::vector<std::string> NotKept;
    std::vector<std::string> Problems;

private:
    template <class Change>
    void Tell(Change change)
    {
        {
            std::lock_guard lock(Lock);
            change();
        }
        Told.notify_all();
    }
    void Stage(std::size_t, RunStage stage) override
    {
        Tell([&] { Stages.push_back(stage); });
    }
    void Clearing(std::size_t, double) override {}
    void Records(std::size_t, const Progress&) override {}
    void Answered(std::size_t, const std::string& question, bool) override
    {
        Tell([&] { Questions.push_back(question); });
    }
    void Ended(std::size_t, const UnitRecord& record) override
    {
        Tell([&] { Units.push_back(record); });
    }
    void Problem(std::size_t, const std::string& text) override
    {
        Tell([&] { Problems.push_back(text); });
    }
    void State(std::size_t, PortState state, const std::string& holder) override
    {
        Tell([&] {
            States.push_back(state);
            Holders.push_back(holder);
        });
    }
    void PortUnusable(std::size_t, const std::string& why) override
    {
        Tell([&] { Stopped.push_back("unusable: " + why); });
    }
    void PortNotServed(std::size_t, const std::string& why) override
    {
        Tell([&] { Stopped.push_back("not served: " + why); });
    }
    void AdapterChanged(std::size_t, const std::string& serial, const std::string& before) override
    {
        Tell([&] { Stopped.push_back("adapter " + serial + " instead of " + before); });
    }
    void RecordNotKept(std::size_t, const std::string& why) override
    {
        Tell([&] { NotKept.push_back(why); });
    }
    void PlacesRefused(std::size_t, const std::string& why) override
    {
        Tell([&] { Stopped.push_back("places refused: " + why); });
    }

    mutable std::mutex Lock;
    std::condition_variable Told;
};

// A sink that keeps every record, or refuses each one.
class KeptRecords final : public RecordSink {
public:
    explicit KeptRecords(bool refuse = false) : Refuse(refuse) {}
    Failure<> Keep(const UnitRecord& record) override
    {
        if (Refuse)
            return std::string("the disk is full");
        std::lock_guard lock(Lock);
        Kept.push_back(record);
        return std::nullopt;
    }
    std::size_t Count() const
    {
        std::lock_guard lock(Lock);
        return Kept.size();
    }

private:
    const bool Refuse;
    mutable std::mutex Lock;
    std::vector<UnitRecord> Kept;
};

StationOptions Quick()
{
    StationOptions options;
    options.Yes = true;
    options.Run = test::FastRunOptions();
    options.ProbeEvery = 100ms;
    options.ProbeWait = 100ms;
    return options;
}

// One station on the ports given, on a thread of its own until it stops or is stopped.
class StationRun {
public:
    StationRun(std::vector<std::string> ports, StationOptions options, std::uint64_t count = 0, bool refuse = false)
        : Places(count), Sink(refuse),
          Unit(*Container105(), std::move(ports), std::move(options), View, Places, {&Sink})
    {
        Serving = std::async(std::launch::async, [this] { return Unit.Run(); });
    }
    ~StationRun()
    {
        Unit.Interrupt();
        if (Serving.valid())
            Serving.wait();
    }
    StationRun(const StationRun&) = delete;
    StationRun& operator=(const StationRun&) = delete;

    // The exit status once it has stopped by itself (the lot done, a record lost) or been
    // stopped.
    ExitCode Status()
    {
        if (Serving.wait_for(120s) != std::future_status::ready) {
            ADD_FAILURE() << "the station did not stop";
            Unit.Interrupt();
        }
        return Serving.get();
    }
    ExitCode End()
    {
        Unit.Stop();
        return Status();
    }

    RecordingView View;
    CountedPlaces Places;
    KeptRecords Sink;
    Station Unit;

private:
    std::future<ExitCode> Serving;
};

std::vector<Outcome> Kinds(const std::vector<UnitRecord>& records)
{
    std::vector<Outcome> kinds;
    for (const auto& record : records)
        kinds.push_back(record.Kind);
    return kinds;
}

// A pseudo-terminal that nobody answers on: a port with no unit behind it.
class SilentPort {
public:
    SilentPort()
    {
        char name[256] = {};
        EXPECT_EQ(openpty(&Master, &Slave, name, nullptr, nullptr), 0);
        Path = name;
    }
    ~SilentPort()
    {
        close(Master);
        close(Slave);
    }
    SilentPort(const SilentPort&) = delete;
    SilentPort& operator=(const SilentPort&) = delete;
    std::string Path;

private:
    int Master = -1;
    int Slave = -1;
};

// The test's name, a parameterised one's included, as one file's name.
std::string TestName()
{
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '-');
    return name;
}

// The name a station is given for a port, which the test points at the unit's port or
// elsewhere as a cable or an adapter would come and go.
class Link {
public:
    Link() : Path(fs::temp_directory_path() / ("orn7-link-" + std::to_string(getpid()) + "-" + TestName()))
    {
        fs::remove(Path);
    }
    ~Link() { fs::remove(Path); }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;
    // From any thread (the line's, when its units come and go).
    void To(const std::string& port)
    {
        std::lock_guard lock(Lock);
        const fs::path temporary = Path.string() + ".new";
        fs::remove(temporary);
        fs::create_symlink(port, temporary);
        fs::rename(temporary, Path);
    }
    void Remove()
    {
        std::lock_guard lock(Lock);
        fs::remove(Path);
    }
    const fs::path Path;

private:
    std::mutex Lock;
};

// Waits until the line has been asked n more times who is there (each look of the station
// sends two frames).
void WaitForLooks(const sim::Simulator& units, int n)
{
    const int frames = units.Stats().Frames;
    for (const auto until = std::chrono::steady_clock::now() + 60s; units.Stats().Frames < frames + 2 * n;) {
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "the station stopped looking";
        std::this_thread::sleep_for(10ms);
    }
}

// What a line of units makes of a station run, each case a lot or a fault of a unit, and
// what the operator does meanwhile.
struct LineCase {
    const char* Name;
    std::function<void(sim::SimOptions&)> Line;
    std::uint64_t Count = 0;                     // the lot; 0: until stopped
    bool Yes = true;
    std::function<void(StationRun&, const sim::Simulator&)> Meanwhile;  // the operator; none: the lot ends it
    ExitCode Exit;
    std::vector<Outcome> Outcomes;               // each unit's, in order
    std::vector<int> Finishes;                   // how often each unit of the line was programmed
};

void PrintTo(const LineCase& c, std::ostream* out)
{
    *out << c.Name;
}

class StationLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(StationLine, RecordsEveryUnitOnceAndEndsAsItShould)
{
    const LineCase& c = GetParam();
    // Units come at 1.04 and leave at the container's 1.05: one plugged in before the station
    // has seen the last one gone is told from it.
    sim::SimOptions line;
    line.Version = 104;
    line.VersionAfter = 105;
    line.Away = 300ms;
    c.Line(line);
    sim::Simulator units(line);
    // A unit taken off with its port brings the next one on a new port: the station's port
    // name follows it, as a link of /dev/serial/by-id follows its adapter.
    Link port;
    units.OnUnit([&](const sim::UnitEvent& event) {
        if (event.What == sim::UnitEvent::Change::PluggedIn)
            port.To(units.PortPath());
        else if (event.WithPort)
            port.Remove();
    });
    ASSERT_EQ(units.Start(), std::nullopt);
    port.To(units.PortPath());
    StationOptions options = Quick();
    options.Yes = c.Yes;
    options.GoneAfter = 200ms;
    StationRun station({port.Path.string()}, options, c.Count);
    if (c.Meanwhile)
        c.Meanwhile(station, units);
    EXPECT_EQ(station.Status(), c.Exit);
    EXPECT_EQ(Kinds(station.View.Ended()), c.Outcomes);
    EXPECT_EQ(station.Sink.Count(), c.Outcomes.size()) << "every unit has its record";
    std::vector<int> finishes;
    for (const auto& unit : units.Stats().Units)
        finishes.push_back(unit.Finishes);
    finishes.resize(c.Finishes.size());
    EXPECT_EQ(finishes, c.Finishes);
}

// Once the unit under way has reached its clearing, the operator stops the station (Ctrl-C)
// and, where told to, interrupts the run too (Ctrl-C again).
std::function<void(StationRun&, const sim::Simulator&)> Operator(bool interrupt)
{
    return [interrupt](StationRun& station, const sim::Simulator&) {
        ASSERT_TRUE(station.View.WaitFor([](const RecordingView& v) { return v.SawStage(RunStage::Clearing); }));
        station.Unit.Stop();
        if (interrupt)
            station.Unit.Interrupt();
    };
}

// The unit stays on the port after its run: several more looks at it, then the operator stops
// the station.
void StopOnceItWasLookedAtAgain(StationRun& station, const sim::Simulator& units)
{
    ASSERT_TRUE(station.View.WaitFor([](const RecordingView& v) { return !v.Units.empty(); }));
    WaitForLooks(units, 5);
    station.Unit.Stop();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StationLine,
    ::testing::Values(
        LineCase{"TheLotEndsIt",
                 [](sim::SimOptions& line) { line.Units = 5; },
                 3,
                 true,
                 {},
                 ExitCode::Ok,
                 {Outcome::Programmed, Outcome::Programmed, Outcome::Programmed},
                 {1, 1, 1, 0, 0}},
        LineCase{"AUnitLostMidRunDoesNotCountForTheLot",
                 [](sim::SimOptions& line) {
                     line.Units = 3;
                     line.FaultUnit = 1;
                     line.HangUpAfterRecords = 2;
                     // A failed unit is waited out like any other: the next one, of the same
                     // version, comes well after the gone time.
                     line.Away = 3000ms;
                 },
                 2,
                 true,
                 {},
                 ExitCode::Failed,
                 {Outcome::DeviceLost, Outcome::Programmed, Outcome::Programmed},
                 {0, 1, 1}},
        LineCase{"AUnitThatStaysIsProgrammedOnce",
                 [](sim::SimOptions& line) {
                     line.Units = 2;
                     line.Stay = true;
                 },
                 0,
                 true,
                 StopOnceItWasLookedAtAgain,
                 ExitCode::Ok,
                 {Outcome::Programmed},
                 {1}},
        LineCase{"WithoutYesAUnitOfAnotherVersionIsDeclinedOnce",
                 [](sim::SimOptions& line) {
                     line.Units = 1;
                     line.Stay = true;
                     line.Version = 106;
                 },
                 0,
                 false,
                 StopOnceItWasLookedAtAgain,
                 ExitCode::Declined,
                 {Outcome::Declined},
                 {0}},
        LineCase{"AStopLetsTheRunUnderWayFinishAndTakesNoNewUnit",
                 [](sim::SimOptions& line) {
                     line.Units = 2;
                     line.EraseTime = 400ms;  // within the fast runs' spacing of two clearing requests
                 },
                 0,
                 true,
                 Operator(false),
                 ExitCode::Ok,
                 {Outcome::Programmed},
                 {1, 0}},
        LineCase{"AnInterruptEndsTheRunUnderWay",
                 [](sim::SimOptions& line) {
                     line.Units = 2;
                     line.EraseTime = 400ms;  // within the fast runs' spacing of two clearing requests
                 },
                 0,
                 true,
                 Operator(true),
                 ExitCode::Interrupted,
                 {Outcome::Interrupted},
                 {0, 0}}));

// Two ports racing for the last places of one lot: never more programmed than the lot.
TEST(Station, SeveralPortsNeverProgramMoreThanTheLot)
{
    sim::SimOptions line;
    line.Units = 4;
    line.Version = 104;
    line.VersionAfter = 105;
    line.Away = 100ms;
    sim::Simulator first(line);
    sim::Simulator second(line);
    ASSERT_EQ(first.Start(), std::nullopt);
    ASSERT_EQ(second.Start(), std::nullopt);
    StationOptions options = Quick();
    options.GoneAfter = 200ms;
    StationRun station({first.PortPath(), second.PortPath()}, options, 5);
    EXPECT_EQ(station.Status(), ExitCode::Ok);
    const auto records = station.View.Ended();
    EXPECT_EQ(std::count_if(records.begin(), records.end(), [](const auto& r) { return r.Programmed(); }), 5);
    int finishes = 0;
    for (const auto* units : {&first, &second})
        for (const auto& unit : units->Stats().Units)
            finishes += unit.Finishes;
    EXPECT_EQ(finishes, 5);
}

// A record that cannot be kept stops the station at that unit, saying why.
TEST(Station, ARecordThatCannotBeKeptStopsIt)
{
    sim::SimOptions line;
    line.Units = 3;
    line.Version = 104;
    line.VersionAfter = 105;
    line.Away = 100ms;
    sim::Simulator units(line);
    ASSERT_EQ(units.Start(), std::nullopt);
    StationOptions options = Quick();
    options.GoneAfter = 200ms;
    StationRun station({units.PortPath()}, options, 0, true);
    EXPECT_EQ(station.Status(), ExitCode::Failed);
    EXPECT_EQ(station.View.NotKept, std::vector<std::string>{"the disk is full"});
    EXPECT_EQ(station.View.Ended().size(), 1u);
}

// A unit that stays on its port after its run and drops away for a moment (its adapter
// re-enumerating, its line silent) is the same unit when it answers again: it is never
// programmed twice, and its row says why it is left alone.
TEST(Station, AUnitAwayForAMomentIsNotProgrammedAgain)
{
    const struct {
        const char* Name;
        std::function<void(Link&, SilentPort&)> Away;
        std::chrono::milliseconds For;
    } cases[] = {
        {"the port vanishes for 0.8 s", [](Link& link, SilentPort&) { link.Remove(); }, 800ms},
        {"the unit is silent for 1.0 s", [](Link& link, SilentPort& silent) { link.To(silent.Path); }, 1000ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        sim::SimOptions line;
        line.Units = 3;
        line.Stay = true;
        line.VersionAfter = 105;
        sim::Simulator units(line);
        ASSERT_EQ(units.Start(), std::nullopt);
        Link link;
        link.To(units.PortPath());
        SilentPort silent;
        StationRun station({link.Path.string()}, Quick(), 3);  // the gone time as the product's
        ASSERT_TRUE(station.View.WaitFor([](const RecordingView& v) { return !v.Units.empty(); }));

        c.Away(link, silent);
        std::this_thread::sleep_for(c.For);
        link.To(units.PortPath());
        ASSERT_TRUE(station.View.WaitFor(
            [](const RecordingView& v) { return v.Saw(PortState::StillTheUnitJustProgrammed); }));

        EXPECT_EQ(station.End(), ExitCode::Ok);
        EXPECT_EQ(station.View.Ended().size(), 1u);
        ASSERT_EQ(units.Stats().Units.size(), 1u);
        EXPECT_EQ(units.Stats().Units[0].Finishes, 1);
    }
}

// The next unit comes before the gone time is up, but it reports another version than the
// firmware just programmed: it cannot be the same one, and it is programmed at once.
TEST(Station, ANewcomerOfAnotherVersionIsTheNextUnitAtOnce)
{
    sim::SimOptions line;
    line.Units = 2;
    line.Version = 104;
    line.VersionAfter = 105;
    line.Away = 300ms;
    sim::Simulator units(line);
    ASSERT_EQ(units.Start(), std::nullopt);
    StationOptions options = Quick();
    options.GoneAfter = std::chrono::minutes(10);  // never waited out here
    StationRun station({units.PortPath()}, options, 2);
    EXPECT_EQ(station.Status(), ExitCode::Ok);
    const auto stats = units.Stats();
    ASSERT_EQ(stats.Units.size(), 2u);
    EXPECT_EQ(stats.Units[0].Finishes, 1);
    EXPECT_EQ(stats.Units[1].Finishes, 1);
}

// While a unit is awaited, a port that another program holds for a moment is waited for, its
// row saying so, and one that is not there yet is waited for with a row of its own.
TEST(Station, APortHeldOrAbsentForAWhileIsWaitedFor)
{
    sim::SimOptions line;
    line.Units = 2;
    line.VersionAfter = 105;
    line.Away = 3000ms;
    sim::Simulator units(line);
    ASSERT_EQ(units.Start(), std::nullopt);
    Link link;  // nothing there yet
    StationOptions options = Quick();
    options.GoneAfter = 500ms;
    options.ProbeEvery = 300ms;  // the port is free between two looks
    StationRun station({link.Path.string()}, options, 2);
    ASSERT_TRUE(station.View.WaitFor([](const RecordingView& v) { return v.Saw(PortState::NoSuchPort); }));
    link.To(units.PortPath());
    ASSERT_TRUE(station.View.WaitFor([](const RecordingView& v) { return v.Units.size() == 1; }));
    // Held while the station waits for the next unit: a probe of another program.
    ASSERT_TRUE(station.View.WaitFor([](const RecordingView& v) {
        return !v.States.empty() && v.States.back() == PortState::WaitingForAUnit && v.Units.size() == 1;
    }));
    {
        TComm64 holder;
        holder.DeviceName = link.Path.string();
        for (auto until = std::chrono::steady_clock::now() + 60s; !holder.Open();) {
            ASSERT_LT(std::chrono::steady_clock::now(), until);
            std::this_thread::sleep_for(10ms);  // until between two of the station's looks
        }
        ASSERT_TRUE(station.View.WaitFor([](const RecordingView& v) { return v.Saw(PortState::Held); }));
    }
    EXPECT_EQ(station.Status(), ExitCode::Ok);
    EXPECT_EQ(Kinds(station.View.Ended()), (std::vector<Outcome>{Outcome::Programmed, Outcome::Programmed}));
}

// One held when the station starts, or for longer than the station waits, is given up.
TEST(Station, APortHeldFromTheStartOrForTooLongIsGivenUp)
{
    for (const bool fromTheStart : {true, false}) {
        SCOPED_TRACE(fromTheStart ? "held from the start" : "held for too long");
        SilentPort port;
        StationOptions options = Quick();
        options.HeldAtMost = 500ms;
        options.ProbeEvery = 300ms;  // the port is free between two looks
        std::optional<TComm64> holder;
        const auto hold = [&] {
            holder.emplace();
            holder->DeviceName = port.Path;
            for (auto until = std::chrono::steady_clock::now() + 60s; !holder->Open();) {
                ASSERT_LT(std::chrono::steady_clock::now(), until);
                std::this_thread::sleep_for(10ms);  // until between two of the station's looks
            }
        };
        if (fromTheStart)
            hold();
        StationRun station({port.Path}, options);
        if (!fromTheStart) {
            ASSERT_TRUE(station.View.WaitFor([](const RecordingView& v) { return v.Saw(PortState::WaitingForAUnit); }));
            hold();
        }
        EXPECT_EQ(station.Status(), ExitCode::Port);
        ASSERT_EQ(station.View.Stopped.size(), 1u);
        EXPECT_TRUE(station.View.Stopped[0].starts_with("unusable: ")) << station.View.Stopped[0];
    }
}

// A device of another kind is recorded once, as such, and left on its row until it is taken
// off; the station's status says a unit was not programmed.
TEST(Station, ADeviceOfAnotherKindIsRecordedOnceAndWaitedOut)
{
    sim::SimOptions line;
    line.Units = 1;
    line.Stay = true;
    line.Version = 200;
    sim::Simulator units(line);
    ASSERT_EQ(units.Start(), std::nullopt);
    StationRun station({units.PortPath()}, Quick());
    ASSERT_TRUE(station.View.WaitFor([](const RecordingView& v) { return !v.Units.empty(); }));
    WaitForLooks(units, 3);
    EXPECT_EQ(station.End(), ExitCode::Declined);
    const auto records = station.View.Ended();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(std::string(records[0].OutcomeCode()), "wrong device");
    EXPECT_EQ(records[0].VersionBefore, "2.00");
    EXPECT_EQ(units.Stats().Units[0].Finishes, 0);
}

// The adapter a port began with is remembered: another one taking over the port's name
// stops the row before its unit is touched.
TEST(Station, AnotherAdapterUnderThePortsNameStopsItsRow)
{
    sim::SimOptions line;
    line.Units = 2;
    line.VersionAfter = 105;
    line.Away = 300ms;
    sim::Simulator units(line);
    ASSERT_EQ(units.Start(), std::nullopt);
    StationOptions options = Quick();
    options.GoneAfter = 200ms;
    std::atomic<int> asked{0};
    options.Identify = [&asked](const std::string&) {
        return AdapterIdentity{"0403", "6001", ++asked == 1 ? "A10K2" : "B77Q1", "FT232R"};
    };
    StationRun station({units.PortPath()}, options);
    EXPECT_EQ(station.Status(), ExitCode::Port);
    EXPECT_EQ(station.View.Stopped, std::vector<std::string>{"adapter B77Q1 instead of A10K2"});
    EXPECT_EQ(station.View.Ended().size(), 1u);
    EXPECT_FALSE(units.Stats().Units.back().RunBegan) << "the second unit was only asked what it is";
}

}  // namespace
}  // namespace orn7::runs
