// Stations on a lot in a ledger, as a factory runs them: several station processes sharing one
// lot on PostgreSQL and on one SQLite file, a station killed in the middle of a unit and
// started again, the PostgreSQL server stopped in the middle of a lot, and what a station
// refuses before it watches any port.
#include "CommandTest.h"

#include "PostgresCluster.h"
#include "firmware/Sha256.h"
#include "ledger/Ledger.h"

#include <csignal>
#include <map>
#include <regex>
#include <set>

namespace orn7::test {
namespace {

enum class Backend { Sqlite, Postgres };

std::string NameOf(const ::testing::TestParamInfo<Backend>& info)
{
    return info.param == Backend::Sqlite ? "sqlite" : "postgres";
}

class LotStation : public CommandTest {
protected:
    // Where the lots of the test are: a SQLite file of the test's folder, or the PostgreSQL
    // server of the test program.
    std::string Ledger(Backend backend)
    {
        if (backend == Backend::Sqlite)
            return Path("ledger.sqlite");
        PostgresCluster& cluster = SharedCluster();
        EXPECT_TRUE(cluster.Ready()) << cluster.Why();
        return cluster.SocketUri();
    }
    std::unique_ptr<ledger::Ledger> Open(const std::string& address)
    {
        ledger::Location where;
        std::unique_ptr<ledger::Ledger> opened;
        auto failed = ledger::Locate(address, where);
        if (!failed)
            failed = ledger::Ledger::Open(where, {}, opened);
        EXPECT_FALSE(failed) << failed->Text;
        return opened;
    }
    // A lot of count units of Container's firmware.
    void MakeLot(const std::string& address, const std::string& name, std::uint64_t count)
    {
        const auto opened = Open(address);
        ASSERT_TRUE(opened);
        ledger::LotSpec spec;
        spec.Name = name;
        spec.Count = count;
        spec.ImageSha256 = Sha256Hex(RecordsToMemory(Container.RecordList()));
        ledger::Lot lot;
        const auto failed = opened->CreateLot(spec, lot);
        ASSERT_FALSE(failed) << failed->Text;
    }
    std::vector<ledger::StoredUnit> Units(const std::string& address, const std::string& lot)
    {
        std::vector<ledger::StoredUnit> units;
        const auto opened = Open(address);
        if (opened) {
            const auto failed = opened->Export(lot, units);
            EXPECT_FALSE(failed) << failed->Text;
        }
        return units;
    }
    // A line of units on ports ports (behind Path(prefix + K)), each unit's memory image
    // written to Path(prefix + "memK-U").
    std::unique_ptr<Process> Line(const std::string& prefix, int ports, int units, std::vector<std::string> options = {})
    {
        std::vector<std::string> argv{Orn7,         "simulate", "--count", std::to_string(ports),
                                      "--link",     Path(prefix), "--out", Path(prefix + "mem"),
                                      "--units",    std::to_string(units), "--away", "2500"};
        argv.insert(argv.end(), options.begin(), options.end());
        auto line = std::make_unique<Process>(argv);
        EXPECT_TRUE(line->WaitForOutput("(" + Path(prefix + std::to_string(ports)) + ")", 10s)) << line->Err();
        return line;
    }
    std::vector<std::string> Ports(const std::string& prefix, int ports)
    {
        std::vector<std::string> options;
        for (int k = 1; k <= ports; ++k)
            options.insert(options.end(), {"--port", Path(prefix + std::to_string(k))});
        return options;
    }
    Process Station(const std::vector<std::string>& ports, std::vector<std::string> options)
    {
        options.insert(options.begin(), ports.begin(), ports.end());
        return Command("station", std::move(options));
    }
    // The memory images a line wrote, one per unit it saw programmed, each checked.
    std::multiset<std::string> Programmed(Process& line)
    {
        line.Signal(SIGINT);
        EXPECT_EQ(line.Wait(10s), 0);
        std::multiset<std::string> images;
        const std::string events = line.Err();
        const std::regex written("memory written to (\\S+)");
        for (auto at = std::sregex_iterator(events.begin(), events.end(), written); at != std::sregex_iterator(); ++at) {
            images.insert((*at)[1].str());
            ExpectProgrammed(fs::path((*at)[1].str()).filename().string());
        }
        return images;
    }
    static std::size_t Times(const std::string& said, const std::string& text)
    {
        std::size_t times = 0;
        for (auto at = said.find(text); at != std::string::npos; at = said.find(text, at + 1))
            ++times;
        return times;
    }
    // Waits until text stands n times in what the process has written.
    static bool WaitForTimes(Process& process, const std::string& text, std::size_t n)
    {
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < until) {
            if (Times(process.Err(), text) >= n)
                return true;
            process.WaitForOutput("\x01", 100ms);  // never written: what comes meanwhile is collected
        }
        return false;
    }
    static std::string Field(const std::string& line, const std::string& key)
    {
        const std::regex value("\"" + key + "\": (\"([^\"]*)\"|[^,}]*)");
        std::smatch match;
        return std::regex_search(line, match, value) ? (match[2].matched ? match[2].str() : match[1].str()) : "?";
    }
    std::vector<std::string> ReportLines(const std::string& file)
    {
        std::ifstream in(file);
        return LinesOf({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
    }
};

class SharedLot : public LotStation, public ::testing::WithParamInterface<Backend> {};

// Stations on their own lines of units, all on one lot of seven: they stop once the lot is
// full, with exactly seven units programmed between them, every claim settled, every unit's
// record in the ledger and in its station's report, each saying where it belongs.
TEST_P(SharedLot, SeveralStationsProgramExactlyTheLot)
{
    const int stations = GetParam() == Backend::Postgres ? 3 : 2;
    const std::string file = SmallContainer();
    const std::string ledger = Ledger(GetParam());
    MakeLot(ledger, "shared", 7);
    std::vector<std::unique_ptr<Process>> lines;
    std::vector<std::unique_ptr<Process>> running;
    for (int s = 1; s <= stations; ++s) {
        const std::string name = "s" + std::to_string(s);
        lines.push_back(Line(name + "-", 2, 4));
        running.push_back(std::make_unique<Process>(std::vector<std::string>{
            Orn7, "station", "--port", Path(name + "-1"), "--port", Path(name + "-2"), "--file", file, "--yes", "--lot",
            "shared", "--ledger", ledger, "--station-name", name, "--gone-after", "1", "--report",
            Path(name + ".jsonl")}));
    }
    std::multiset<std::string> images;
    std::set<std::string> stationRuns;
    for (int s = 1; s <= stations; ++s) {
        Process& station = *running[s - 1];
        SCOPED_TRACE("station s" + std::to_string(s));
        ASSERT_EQ(station.Wait(120s), 0) << station.Err();
        EXPECT_NE(station.Err().find("Lot shared in "), std::string::npos) << station.Err();
        for (const auto& image : Programmed(*lines[s - 1]))
            images.insert(image);
        for (const auto& line : ReportLines(Path("s" + std::to_string(s) + ".jsonl"))) {
            SCOPED_TRACE(line);
            EXPECT_EQ(Field(line, "lot"), "shared");
            EXPECT_EQ(Field(line, "station"), "s" + std::to_string(s));
            EXPECT_NE(Field(line, "port_unit"), "0");
            stationRuns.insert(Field(line, "station_run"));
        }
    }
    EXPECT_EQ(images.size(), 7u) << "never more than the lot";
    EXPECT_EQ(stationRuns.size(), static_cast<std::size_t>(stations));

    const auto units = Units(ledger, "shared");
    std::map<std::string, int> states;
    for (const auto& unit : units) {
        ++states[ledger::StateName(unit.State)];
        EXPECT_TRUE(stationRuns.contains(unit.StationRun)) << unit.StationRun;
        if (unit.State == ledger::UnitState::Programmed) {
            EXPECT_EQ(unit.Record.Outcome, "programmed");
            EXPECT_EQ(unit.Record.VersionAfter, "1.05");
        }
    }
    EXPECT_EQ(states, (std::map<std::string, int>{{"programmed", 7}}));
}

INSTANTIATE_TEST_SUITE_P(On, SharedLot, ::testing::Values(Backend::Sqlite, Backend::Postgres), NameOf);

// A station killed with SIGKILL in the middle of its second unit, started again on another
// line: the lot goes on, the unit under way is recorded as interrupted once the killed run's
// lease has lapsed, and the lot ends at its count.
TEST_F(LotStation, AStationKilledInTheMiddleOfAUnitIsGoneOnWith)
{
    const std::string file = SmallContainer();
    const std::string ledger = Ledger(Backend::Sqlite);
    MakeLot(ledger, "crash", 3);
    const std::vector<std::string> options{"--file", file, "--yes", "--lot", "crash", "--ledger", ledger, "--lease",
                                           "5", "--gone-after", "1", "--report", Path("crash.jsonl")};
    // Each unit's clearing takes some seconds: the second unit is killed in the middle of it.
    auto first = Line("a-", 1, 3, {"--erase-time", "2000"});
    std::string killedRun;
    {
        Process station = Station(Ports("a-", 1), options);
        ASSERT_TRUE(WaitForTimes(station, "unit 1 done", 1)) << station.Err();
        const std::size_t clearing = Times(station.Err(), "Clearing the memory");
        ASSERT_TRUE(WaitForTimes(station, "Clearing the memory", clearing + 1)) << station.Err();
        station.Signal(SIGKILL);
        ASSERT_EQ(station.Wait(10s), 128 + SIGKILL);
    }
    const auto before = ReportLines(Path("crash.jsonl"));
    ASSERT_EQ(before.size(), 1u);
    killedRun = Field(before[0], "station_run");

    auto second = Line("b-", 1, 4);
    Process again = Station(Ports("b-", 1), options);
    ASSERT_EQ(again.Wait(120s), 0) << again.Err();
    EXPECT_NE(again.Err().find("The report " + Path("crash.jsonl") + " already holds 1 line;"), std::string::npos)
        << again.Err();

    const auto units = Units(ledger, "crash");
    std::map<std::string, int> states;
    for (const auto& unit : units)
        ++states[ledger::StateName(unit.State)];
    EXPECT_EQ(states, (std::map<std::string, int>{{"programmed", 3}, {"interrupted", 1}}));
    const auto lapsed = std::find_if(units.begin(), units.end(),
                                     [](const auto& u) { return u.State == ledger::UnitState::Interrupted; });
    ASSERT_NE(lapsed, units.end());
    EXPECT_EQ(lapsed->StationRun, killedRun);
    EXPECT_EQ(lapsed->PortUnit, 2u);
    EXPECT_EQ(lapsed->Record.Failure, "the station stopped during the run: the unit may be half-programmed");
    const auto report = ReportLines(Path("crash.jsonl"));
    ASSERT_EQ(report.size(), 3u);
    EXPECT_NE(Field(report[1], "station_run"), killedRun);
    // The first line knew one unit programmed, the second two: never more than three.
    EXPECT_EQ(Programmed(*first).size() + Programmed(*second).size(), 3u);
}

// The PostgreSQL server stopped (as in a power cut) while a unit is programmed, started again
// later: the unit under way finishes and its settlement lands once the server is back, no
// unit is started while it is down, and the lot ends at its count.
TEST_F(LotStation, AServerThatStopsInTheMiddleOfALotStartsNoUnitUntilItIsBack)
{
    PostgresCluster& cluster = SharedCluster();
    ASSERT_TRUE(cluster.Ready()) << cluster.Why();
    const std::string file = SmallContainer();
    const std::string ledger = Ledger(Backend::Postgres);
    MakeLot(ledger, "power", 3);
    // The first unit's clearing takes some seconds: the server stops in the middle of it.
    auto line = Line("p-", 1, 4, {"--erase-time", "2000"});
    Process station = Station(Ports("p-", 1), {"--file", file, "--yes", "--lot", "power", "--ledger", ledger,
                                               "--gone-after", "1", "--report", Path("power.jsonl")});
    ASSERT_TRUE(WaitForTimes(station, "Clearing the memory", 1)) << station.Err();
    ASSERT_TRUE(cluster.Stop());
    // The next unit comes, and is not started.
    ASSERT_TRUE(WaitForTimes(station, "the ledger cannot be reached: no unit is started", 1)) << station.Err();
    const std::string whileDown = station.Err();
    ASSERT_TRUE(cluster.Start()) << cluster.Why();
    ASSERT_EQ(station.Wait(120s), 0) << station.Err();

    const std::string away = "the ledger cannot be reached: no unit is started";
    const std::string down = whileDown.substr(whileDown.find(away));
    EXPECT_EQ(down.find("Clearing the memory"), std::string::npos) << down;
    std::map<std::string, int> states;
    for (const auto& unit : Units(ledger, "power")) {
        ++states[ledger::StateName(unit.State)];
        EXPECT_EQ(unit.Record.Outcome, "programmed");
    }
    EXPECT_EQ(states, (std::map<std::string, int>{{"programmed", 3}}));
    EXPECT_EQ(ReportLines(Path("power.jsonl")).size(), 3u);
    EXPECT_EQ(Programmed(*line).size(), 3u);
}

// A station without a lot is a station run of its own too: its lines carry their run's id,
// and a report that holds lines already is said to hold so many of so many station runs.
TEST_F(LotStation, AStationWithoutALotTellsItsRunsApart)
{
    const std::string file = SmallContainer();
    const std::string a(32, 'a');
    const std::string b(32, 'b');
    std::ofstream(Path("day.jsonl")) << "{\"sequence\": 1, \"station_run\": \"" << a << "\"}\n"
                                     << "{\"sequence\": 2, \"station_run\": \"" << a << "\"}\n"
                                     << "{\"sequence\": 1, \"station_run\": \"" << b << "\"}\n"
                                     << "{\"sequence\": 1, \"outcome\": \"programmed\"}\n";
    auto line = Line("c-", 1, 1);
    Process station = Station(Ports("c-", 1), {"--file", file, "--yes", "--count", "1", "--station-name", "bench 2",
                                               "--report", Path("day.jsonl")});
    ASSERT_EQ(station.Wait(60s), 0) << station.Err();
    EXPECT_NE(station.Err().find("The report " + Path("day.jsonl") +
                                 " already holds 4 lines of 2 station runs; the station adds its own after them."),
              std::string::npos)
        << station.Err();
    const auto report = ReportLines(Path("day.jsonl"));
    ASSERT_EQ(report.size(), 5u);
    const std::string& mine = report.back();
    EXPECT_TRUE(std::regex_match(Field(mine, "station_run"), std::regex("[0-9a-f]{32}"))) << mine;
    EXPECT_NE(Field(mine, "station_run"), a);
    EXPECT_EQ(Field(mine, "lot"), "null");
    EXPECT_EQ(Field(mine, "station"), "bench 2");
    EXPECT_EQ(Field(mine, "port_unit"), "1");
    EXPECT_EQ(Field(mine, "sequence"), "1");
}

// What a station on a lot refuses before it watches any port (a port that does not exist
// would be waited for): every case ends at once, with its exit status and its reason.
TEST_F(LotStation, WhatIsRefusedBeforeAnyPortIsWatched)
{
    const std::string file = SmallContainer();
    const std::string ledger = Ledger(Backend::Sqlite);
    MakeLot(ledger, "small", 2);
    MakeLot(ledger, "full", 1);
    {
        // Full: its unit programmed by a station run of the test's own.
        const auto opened = Open(ledger);
        ledger::StationRun run;
        ASSERT_FALSE(opened->BeginRun("full", Sha256Hex(RecordsToMemory(Container.RecordList())), "t", run));
        ledger::Claim claim;
        ASSERT_FALSE(opened->ClaimPlace(run, "P", 1, 1, claim));
        ledger::UnitRecord record;
        record.Port = "P";
        record.Outcome = "programmed";
        ledger::UnitState stored{};
        ASSERT_FALSE(opened->Settle(claim, ledger::UnitState::Programmed, record, stored));
        ASSERT_FALSE(opened->EndRun(run));
    }
    const std::string missing = "/dev/orn7-no-such-port";
    const std::string closed = "postgresql://orn7:s3cret-pass@127.0.0.1:1/orn7";
    struct Case {
        const char* Name;
        std::vector<std::string> Options;
        int Exit;
        std::string Says;
    };
    const Case cases[] = {
        {"built-in firmware, not the lot's", {"--lot", "small", "--ledger", ledger}, 3,
         "the lot \"small\" is for the firmware image "},
        {"no such lot", {"--file", file, "--lot", "nothing", "--ledger", ledger}, 8, "there is no lot \"nothing\""},
        {"full lot", {"--file", file, "--lot", "full", "--ledger", ledger}, 0,
         "The lot full is full: all its 1 units are programmed."},
        {"ledger away", {"--file", file, "--lot", "small", "--ledger", closed}, 6, "cannot be reached"},
        {"count and lot", {"--file", file, "--lot", "small", "--count", "3"}, 2, "give --lot or --count, not both"},
        {"ledger alone", {"--file", file, "--ledger", ledger}, 2, "it goes with --lot"},
        {"lease alone", {"--file", file, "--lease", "10"}, 2, "it goes with --lot"},
        {"lease too short", {"--file", file, "--lot", "small", "--lease", "1"}, 2, "--lease wants seconds from 5"},
        {"station name", {"--file", file, "--lot", "small", "--ledger", ledger, "--station-name", "a\tb"}, 2,
         "cannot name a station"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Process station = Station({"--port", missing}, c.Options);
        EXPECT_EQ(station.Wait(60s), c.Exit) << station.Err();
        EXPECT_NE(station.Err().find(c.Says), std::string::npos) << station.Err();
        EXPECT_EQ(station.Err().find("s3cret"), std::string::npos) << station.Err();
        EXPECT_EQ(station.Err().find("no such port"), std::string::npos) << station.Err();
    }
}

}  // namespace
}  // namespace orn7::test
