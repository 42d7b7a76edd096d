// The station in one process against virtual lines of units on pseudo-terminals: what it
// takes for a unit that is gone, for a port that is held or absent for a while, for a device
// of another kind, and for an adapter that changes under a port's name. The board writes
// plain lines to a file that the test reads back.
#include "RunHarness.h"

#include "cli/Station.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

namespace orn7::cli {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s)
{
    for (const auto until = std::chrono::steady_clock::now() + limit; !done();) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

std::shared_ptr<TFirmWare> Container105()
{
    static const auto container = test::MakeContainer("105 A2", 2000);
    return container;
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

// One station on the ports given, its board in a file, its records in memory; run on a
// thread of its own until stopped.
class StationRun {
public:
    StationRun(std::vector<std::string> ports, StationOptions options)
        : File(fs::temp_directory_path() / ("orn7-station-" + std::to_string(getpid()) + "-"
                                            + ::testing::UnitTest::GetInstance()->current_test_info()->name())),
          Out(std::fopen(File.c_str(), "w")), Board(ports, Out, {}),
          Unit(*Container105(), std::move(ports), std::move(options), Board, [this](const DeviceOutcome& unit) {
              std::lock_guard lock(Lock);
              Records.push_back(unit);
              return true;
          })
    {
        Serving = std::async(std::launch::async, [this] { return Unit.Run(); });
    }
    ~StationRun()
    {
        Unit.Interrupt();
        if (Serving.valid())
            Serving.wait();
        std::fclose(Out);
        fs::remove(File);
    }
    StationRun(const StationRun&) = delete;
    StationRun& operator=(const StationRun&) = delete;

    // What the board has written so far.
    std::string Told() const
    {
        std::ifstream in(File);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    bool WaitFor(const std::string& text) const
    {
        return Eventually([&] { return Told().find(text) != std::string::npos; });
    }
    // Stops the station and gives its exit status.
    int End()
    {
        Unit.Stop();
        return Serving.get();
    }
    std::vector<DeviceOutcome> Recorded() const
    {
        std::lock_guard lock(Lock);
        return Records;
    }

private:
    const fs::path File;
    std::FILE* const Out;
    DeviceBoard Board;
    mutable std::mutex Lock;
    std::vector<DeviceOutcome> Records;

public:
    Station Unit;

private:
    std::future<int> Serving;
};

StationOptions Quick()
{
    StationOptions options;
    options.Yes = true;
    options.Run = test::FastRunOptions();
    options.Run.Verify = true;
    options.ProbeEvery = 100ms;
    options.ProbeWait = 100ms;
    return options;
}

// The name a station is given for a port, which the test points at the unit's port or
// elsewhere as a cable or an adapter would come and go.
class Link {
public:
    Link()
        : Path(fs::temp_directory_path()
               / ("orn7-link-" + std::to_string(getpid()) + "-"
                  + ::testing::UnitTest::GetInstance()->current_test_info()->name()))
    {
        fs::remove(Path);
    }
    ~Link() { fs::remove(Path); }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;
    void To(const std::string& port)
    {
        const fs::path temporary = Path.string() + ".new";
        fs::remove(temporary);
        fs::create_symlink(port, temporary);
        fs::rename(temporary, Path);
    }
    void Remove() { fs::remove(Path); }
    const fs::path Path;
};

// A unit that stays on its port after its run and drops away for a moment (its adapter
// re-enumerating, its line silent) is the same unit when it answers again: it is never
// programmed twice, and its row says why it is left alone.
TEST(Station, AUnitAwayForAMomentIsNotProgrammedAgain)
{
    const struct {
        const char* Name;
        std::function<void(Link&, SilentPort&)> Away;
    } cases[] = {
        {"the port vanishes for 0.8 s", [](Link& link, SilentPort&) { link.Remove(); }},
        {"the unit is silent for 1.0 s", [](Link& link, SilentPort& silent) { link.To(silent.Path); }},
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
        StationOptions options = Quick();
        options.Count = 3;
        StationRun station({link.Path.string()}, options);
        ASSERT_TRUE(station.WaitFor("unit 1 done")) << station.Told();

        c.Away(link, silent);
        std::this_thread::sleep_for(std::string(c.Name).find("0.8") != std::string::npos ? 800ms : 1000ms);
        link.To(units.PortPath());
        ASSERT_TRUE(station.WaitFor("still the unit just programmed? take it off")) << station.Told();

        EXPECT_EQ(station.End(), 0);
        EXPECT_EQ(station.Recorded().size(), 1u);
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
    options.Count = 2;
    options.GoneAfter = std::chrono::minutes(10);  // never waited out here
    StationRun station({units.PortPath()}, options);
    ASSERT_TRUE(station.WaitFor("unit 2 done")) << station.Told();
    EXPECT_EQ(station.End(), 0);
    const auto stats = units.Stats();
    ASSERT_EQ(stats.Units.size(), 2u);
    EXPECT_EQ(stats.Units[0].Finishes, 1);
    EXPECT_EQ(stats.Units[1].Finishes, 1);
}

// While a unit is awaited, a port that another program holds for a moment is waited for, its
// row saying so; one held when the station starts, or for longer than the station waits, is
// given up; one that is not there yet is waited for with a row of its own.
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
    options.Count = 2;
    options.GoneAfter = 500ms;
    options.ProbeEvery = 300ms;  // the port is free between two looks
    StationRun station({link.Path.string()}, options);
    ASSERT_TRUE(station.WaitFor("no such port: waiting for it")) << station.Told();
    link.To(units.PortPath());
    ASSERT_TRUE(station.WaitFor("unit 1 done")) << station.Told();

    // Held while the station waits for the next unit: a probe of another program.
    ASSERT_TRUE(Eventually([&] {
        const std::string told = station.Told();
        return told.find("waiting for a unit", told.find("unit 1 done")) != std::string::npos;
    }));
    {
        // Between two of the station's looks, which hold the port while they wait.
        TComm64 holder;
        holder.DeviceName = link.Path.string();
        ASSERT_TRUE(Eventually([&] { return holder.Open(); }));
        ASSERT_TRUE(station.WaitFor("held by another program: waiting for it")) << station.Told();
    }
    ASSERT_TRUE(station.WaitFor("unit 2 done")) << station.Told();
    EXPECT_EQ(station.End(), 0);
}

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
            ASSERT_TRUE(Eventually([&] { return holder->Open(); }));  // between the station's looks
        };
        if (fromTheStart)
            hold();
        StationRun station({port.Path}, options);
        if (!fromTheStart) {
            ASSERT_TRUE(station.WaitFor("waiting for a unit")) << station.Told();
            hold();
        }
        ASSERT_TRUE(station.WaitFor("the port cannot be used")) << station.Told();
        EXPECT_EQ(station.End(), 4);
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
    ASSERT_TRUE(station.WaitFor("a device of another kind: Connected to an ORN-7 v2.00")) << station.Told();
    // Several more looks at it.
    const auto looks = units.Stats().Frames;
    ASSERT_TRUE(Eventually([&] { return units.Stats().Frames >= looks + 6; }));
    EXPECT_EQ(station.End(), 5);
    const auto records = station.Recorded();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Outcome, "wrong device");
    EXPECT_EQ(records[0].ExitCode, 5);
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
    ASSERT_TRUE(station.WaitFor("unit 1 done")) << station.Told();
    ASSERT_TRUE(station.WaitFor("another adapter (serial number B77Q1, not A10K2)")) << station.Told();
    EXPECT_EQ(station.End(), 4);
    EXPECT_EQ(station.Recorded().size(), 1u);
    EXPECT_FALSE(units.Stats().Units.back().RunBegan) << "the second unit was only asked what it is";
}

}  // namespace
}  // namespace orn7::cli
