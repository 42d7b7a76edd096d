// orn7 station against the virtual line of units (orn7 simulate --units): several ports at
// once, units that come, stay, fail and go, the lot, the operator's Ctrl-C, and the record of
// every unit.
#include "CommandTest.h"
#include "Screen.h"

#include <algorithm>
#include <csignal>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include <sys/stat.h>

namespace orn7::test {
namespace {

class StationCli : public CommandTest {
protected:
    Process Station(std::vector<std::string> options) { return Command("station", std::move(options)); }

    // The value of a key of a report line: a text without its quotes, otherwise as written.
    static std::string Field(const std::string& line, const std::string& key)
    {
        const std::regex value("\"" + key + "\": (\"([^\"]*)\"|[^,}]*)");
        std::smatch match;
        if (!std::regex_search(line, match, value)) {
            ADD_FAILURE() << key << " not in " << line;
            return {};
        }
        return match[2].matched ? match[2].str() : match[1].str();
    }
    // What a virtual device has told so far.
    static std::string Events(Process& device)
    {
        device.WaitForOutput("\n\n", 200ms);  // never comes: all there is, read
        return device.Err();
    }
    std::vector<std::string> ReportLines(const std::string& file)
    {
        std::ifstream in(file);
        return LinesOf({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
    }
    static std::string InfoValue(const std::string& file, const std::string& key)
    {
        Process info({Orn7, "info", "--json", file});
        EXPECT_EQ(info.Wait(30s), 0) << info.Err();
        return Field(info.Out(), key);
    }
};

// Three ports of five units each, the third unit of every port hanging up in its run, and a
// lot of ten: the station stops in the middle of the lot's last units with every programmed
// unit's record, the failed ones' too, after the lines that a crash had left in the report.
TEST_F(StationCli, ALotOnThreePortsEndsAtItsCountWithEveryUnitRecordedOnce)
{
    const std::string file = SmallContainer();
    const std::string earlier = "{\"sequence\": 1, \"outcome\": \"programmed\"}\n{\"sequence\": 2, \"outco";
    std::ofstream(Path("lot.jsonl"), std::ios::binary) << earlier;
    auto line = SimulateMany(3, {"--units", "5", "--away", "2500", "--fault-unit", "3", "--hang-up-after", "2"});
    // Seen gone well within the units' 2.5 s apart.
    Process station = Station({"--port", Path("ok1"), "--port", Path("ok2"), "--port", Path("ok3"), "--file", file, "--yes",
                               "--count", "10", "--gone-after", "1", "--report", Path("lot.jsonl"), "--operator",
                               "Anna Nowak"});
    ASSERT_EQ(station.Wait(120s), 1) << station.Err() << Events(*line);

    // Out of a pipe: the container, that nothing pins it, one line per event starting with its
    // port, the totals.
    const auto told = LinesOf(station.Err());
    ASSERT_GE(told.size(), 5u);
    EXPECT_EQ(told.front(), "ORN-7 programmer  1.05  (" + file + ")");
    EXPECT_EQ(told[1], "orn7: warning: nothing proves " + file + " whole (a file cut at the end of a record still loads): "
                           "pin it with --expect-sha256 " + InfoValue(file, "image_sha256") + ", its image's SHA-256");
    // The lines a crash left: told once, and added to.
    EXPECT_EQ(told[2], "The report " + Path("lot.jsonl") + " already holds 2 lines; the station adds its own after them.");
    EXPECT_TRUE(told.back().starts_with("programmed 10, failed 3, declined 0; ")) << told.back();
    for (std::size_t i = 3; i + 1 < told.size(); ++i)
        EXPECT_TRUE(told[i].starts_with(Path("ok"))) << told[i];
    EXPECT_EQ(station.Out(), "");

    const auto report = ReportLines(Path("lot.jsonl"));
    ASSERT_EQ(report.size(), 2u + 13u) << station.Err();
    EXPECT_EQ(report[0] + "\n" + report[1], earlier);
    const std::string containerSum = InfoValue(file, "sha256");
    const std::string imageSum = InfoValue(file, "image_sha256");
    std::set<std::string> sequences;
    std::map<std::string, int> outcomes;
    for (std::size_t i = 2; i < report.size(); ++i) {
        const std::string& unit = report[i];
        SCOPED_TRACE(unit);
        sequences.insert(Field(unit, "sequence"));
        ++outcomes[Field(unit, "outcome")];
        EXPECT_EQ(Field(unit, "container_sha256"), containerSum);
        EXPECT_EQ(Field(unit, "image_sha256"), imageSum);
        EXPECT_EQ(Field(unit, "operator"), "Anna Nowak");
        EXPECT_NE(Field(unit, "host"), "null");
        EXPECT_EQ(Field(unit, "version_after"), Field(unit, "outcome") == "programmed" ? "1.05" : "null");
        EXPECT_LT(Field(unit, "start"), Field(unit, "end"));
    }
    EXPECT_EQ(sequences.size(), 13u) << "each unit its own number";
    EXPECT_EQ(outcomes, (std::map<std::string, int>{{"programmed", 10}, {"device lost", 3}}));

    // No unit was programmed twice, and each programmed one holds the firmware: the device
    // writes a unit's image (memK-U) once its run has finished, before it answers again.
    std::multiset<std::string> images;
    const std::regex written("memory written to (\\S+)");
    line->Signal(SIGINT);
    ASSERT_EQ(line->Wait(10s), 0);
    const std::string events = line->Err();
    for (auto at = std::sregex_iterator(events.begin(), events.end(), written); at != std::sregex_iterator(); ++at)
        images.insert((*at)[1].str());
    EXPECT_EQ(images.size(), 10u) << events;
    EXPECT_EQ(std::set<std::string>(images.begin(), images.end()).size(), images.size()) << events;
    for (const auto& image : images)
        ExpectProgrammed(fs::path(image).filename().string());
}

// On a terminal, two ports with long names (as /dev/serial/by-id gives them): a unit that
// still answers after its run is left alone however long it stays, one whose version differs
// is declined without --yes and left alone too (the station's exit status says so), every row
// keeps to the terminal's width, and one Ctrl-C ends the station with nothing under way.
TEST_F(StationCli, OnATerminalUnitsThatStayAreNeverProgrammedAgain)
{
    const std::string file = SmallContainer();
    const std::string stays = Path("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    const std::string newer = Path("usb-FTDI_FT232R_USB_UART_A50285BJ-if00-port0");
    Process first({Orn7, "simulate", "--units", "3", "--stay", "--link", stays, "--out", Path("stays")});
    Process second({Orn7, "simulate", "--units", "3", "--version", "106", "--link", newer});
    ASSERT_TRUE(first.WaitForOutput("plugged in", 10s)) << first.Err();
    ASSERT_TRUE(second.WaitForOutput("plugged in", 10s)) << second.Err();
    Process station({Orn7, "station", "--port", stays, "--port", newer, "--file", file}, Process::Terminal{80});
    // The run's time is the machine's: a second or more on a loaded one.
    ASSERT_TRUE(station.WaitForOutput(" done in ", 60s)) << station.Out();
    ASSERT_TRUE(station.WaitForOutput("declined: take it off", 60s)) << station.Out();
    // Several rounds of the station's looking at both units.
    std::this_thread::sleep_for(3s);
    ASSERT_TRUE(station.Type("\x03"));
    EXPECT_EQ(station.Wait(30s), 5) << "a unit was declined" << station.Out();

    const auto screen = Screen(station.Out());
    ASSERT_GE(screen.size(), 4u) << station.Out();
    for (std::size_t row = screen.size() - 3; row < screen.size(); ++row)  // the block: two ports, the totals
        EXPECT_LT(Columns(screen[row]), 80u) << screen[row];
    // A long name gives up its front, never what tells the adapters apart.
    const auto rowOf = [&screen](const std::string& adapter) {
        for (const auto& row : screen) {
            if (row.starts_with("\u2026") && row.find(adapter + "-if00-port0  ") != std::string::npos)
                return row;
        }
        return std::string("no row of " + adapter);
    };
    // The units are numbered in the order their runs began: which came first is chance.
    EXPECT_TRUE(std::regex_search(rowOf("A50285BI"), std::regex("  unit [12] done in 0:[0-9]{2}: take it off$"))) << station.Out();
    EXPECT_TRUE(std::regex_search(rowOf("A50285BJ"), std::regex("  unit [12] declined: take it off$"))) << station.Out();
    // Above the rows, the question and the whole outcome, each on lines of their own (broken
    // between words, the lines after the first indented).
    std::vector<std::string> notes;
    for (const auto& row : screen) {
        if (row.starts_with("  ") && !notes.empty())
            notes.back() += " " + row.substr(2);
        else
            notes.push_back(row);
    }
    const auto noted = [&notes](const std::string& line) {
        return std::any_of(notes.begin(), notes.end(),
                           [&line](const std::string& row) { return std::regex_match(row, std::regex(line)); });
    };
    // The port as its row names it.
    EXPECT_TRUE(noted(R"(\S*A50285BJ-if00-port0: The firmware to load \(1\.05 \) is not newer than the device's )"
                      R"(\(1\.06\)! Program it anyway\? No: the station answers Yes only with --yes)"))
        << station.Out();
    EXPECT_TRUE(noted(R"(\S*A50285BJ-if00-port0: unit [12] declined: The version question was answered No: nothing )"
                      R"(was programmed\. Take the unit off\.)"))
        << station.Out();
    EXPECT_TRUE(screen.back().starts_with("programmed 1, failed 0, declined 1; ")) << screen.back();
    EXPECT_NE(station.Out().find("Ctrl-C: no new units"), std::string::npos) << station.Out();

    // Each unit was programmed, or asked, once: the first one's run is the only one.
    first.Signal(SIGINT);
    second.Signal(SIGINT);
    ASSERT_EQ(first.Wait(10s), 0);
    ASSERT_EQ(second.Wait(10s), 0);
    EXPECT_EQ(LinesOf(first.Err()).size(), 2u) << first.Err();  // plugged in, programmed
    EXPECT_NE(first.Err().find("unit 1 of 3 programmed"), std::string::npos) << first.Err();
    EXPECT_EQ(LinesOf(second.Err()).size(), 1u) << second.Err();  // plugged in, and stays
    ExpectProgrammed("stays-1");
}

// Ctrl-C once: no new unit, the run under way goes on; twice: it is interrupted, recorded as
// such, and the station exits 130.
TEST_F(StationCli, ASecondCtrlCInterruptsTheRunUnderWay)
{
    auto device = Simulate({"--units", "2", "--erase-time", "60000"});
    Process station = Station({"--port", Path("port"), "--report", Path("report.jsonl")});
    ASSERT_TRUE(station.WaitForOutput(": Clearing the memory", 30s)) << station.Err();
    station.Signal(SIGINT);
    ASSERT_TRUE(station.WaitForOutput("Ctrl-C: no new units; the runs under way finish", 10s)) << station.Err();
    EXPECT_EQ(station.Wait(1s), -1) << "the run under way goes on\n" << station.Err();
    station.Signal(SIGINT);
    EXPECT_EQ(station.Wait(30s), 130) << station.Err();
    EXPECT_NE(station.Err().find(Path("port") + ": unit 1 failed: Interrupted: the port is closed."), std::string::npos)
        << station.Err();
    // The totals count it apart: neither failed nor done.
    EXPECT_NE(station.Err().find("programmed 0, failed 0, declined 0, interrupted 1; "), std::string::npos)
        << station.Err();
    const auto report = ReportLines(Path("report.jsonl"));
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(Field(report[0], "outcome"), "interrupted");
    EXPECT_EQ(Field(report[0], "sequence"), "1");
}

// A port that is not there (an adapter not plugged in yet, a name mistyped) is waited for,
// and its row says so, apart from a port that is there with no unit on it.
TEST_F(StationCli, APortThatIsNotThereIsWaitedForAndSaysSo)
{
    Process station = Station({"--port", Path("absent")});
    ASSERT_TRUE(station.WaitForOutput(Path("absent") + ": no such port: waiting for it", 30s)) << station.Err();
    station.Signal(SIGINT);
    EXPECT_EQ(station.Wait(30s), 0) << station.Err();
}

// A closed terminal or a dropped session (SIGHUP) is one Ctrl-C: the unit under way is
// finished and recorded, not left half-programmed with nothing said.
TEST_F(StationCli, AHangUpOfItsTerminalLetsTheRunUnderWayFinish)
{
    auto device = Simulate({"--units", "2", "--erase-time", "2000"});
    Process station = Station({"--port", Path("port"), "--yes", "--report", Path("report.jsonl")});
    ASSERT_TRUE(station.WaitForOutput(": Clearing the memory", 30s)) << station.Err();
    station.Signal(SIGHUP);
    EXPECT_EQ(station.Wait(60s), 0) << station.Err();
    const auto report = ReportLines(Path("report.jsonl"));
    ASSERT_EQ(report.size(), 1u) << station.Err();
    EXPECT_EQ(Field(report[0], "outcome"), "programmed");
}

// Out of threads (a process limit of the user's): the ports that get no thread of their own
// say so and the status says a port could not be served; nothing aborts. The limit counts
// every process of the user, so the station runs as a user that no other test uses (the
// tests' own database server runs as nobody), with a home of the test's.
TEST_F(StationCli, APortWithoutAThreadIsToldAndTheOthersAreServed)
{
    std::vector<std::string> argv{"/usr/bin/env", "-u", "XDG_CONFIG_HOME", "HOME=" + Dir.string(),
                                  "/usr/bin/setpriv", "--reuid=64917", "--regid=64917", "--clear-groups",
                                  "/usr/bin/prlimit", "--nproc=4:4",   Orn7,            "station"};
    for (int port = 0; port < 8; ++port)
        argv.insert(argv.end(), {"--port", Path("absent" + std::to_string(port))});
    Process station(argv);
    ASSERT_TRUE(station.WaitForOutput("cannot", 30s)) << station.Err();
    station.Signal(SIGTERM);
    EXPECT_EQ(station.Wait(30s), 1) << station.Err();
    EXPECT_EQ(station.Err().find("terminate called"), std::string::npos) << station.Err();
    EXPECT_NE(station.Err().find("Resource temporarily unavailable"), std::string::npos) << station.Err();
}

// What ends the station before any unit, with its exit status and first error line.
struct EndCase {
    const char* Name;
    std::vector<std::string> Options;  // PORT: a port that does not exist; REPORT: the report's file
    int Exit;
    std::string Message;  // how the line begins
};

void PrintTo(const EndCase& c, std::ostream* out)
{
    *out << c.Name;
}

class StationEnds : public StationCli, public ::testing::WithParamInterface<EndCase> {};

TEST_P(StationEnds, WithItsExitCodeAndMessage)
{
    const EndCase& c = GetParam();
    std::vector<std::string> options;
    for (const auto& o : c.Options)
        options.push_back(o == "PORT" ? Path("port") : o == "REPORT" ? Path("report.jsonl") : o);
    Process station = Station(options);
    EXPECT_EQ(station.Wait(30s), c.Exit) << station.Err();
    const std::string err = "\n" + station.Err();
    const auto at = err.find("\n" + (c.Message.starts_with("orn7: ") ? std::string("orn7: ") : c.Message));
    ASSERT_NE(at, std::string::npos) << station.Err();
    EXPECT_EQ(err.substr(at + 1, c.Message.size()), c.Message) << station.Err();
    EXPECT_FALSE(fs::exists(Path("report.jsonl"))) << "no unit, no record";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StationEnds,
    ::testing::Values(
        EndCase{"NoPort", {"--yes"}, 2, "orn7: --port is required"},
        EndCase{"SamePortTwice", {"--port", "PORT", "--port", "PORT"}, 2, "orn7: --port "},
        EndCase{"CountZero", {"--port", "PORT", "--count", "0"}, 2, "orn7: --count wants a whole number from 1, not \"0\""},
        EndCase{"CountNotANumber", {"--port", "PORT", "--count", "ten"}, 2,
                "orn7: --count wants a whole number from 1, not \"ten\""},
        EndCase{"EmptyOperator", {"--port", "PORT", "--operator", ""}, 2, "orn7: --operator is empty"},
        EndCase{"AnArgumentTooMany", {"--port", "PORT", "lot.jsonl"}, 2, "orn7: unexpected argument lot.jsonl"},
        EndCase{"SumNotHex", {"--port", "PORT", "--expect-sha256", "abc"}, 2, "orn7: --expect-sha256 "},
        EndCase{"OtherFirmware", {"--port", "PORT", "--expect-sha256", std::string(64, '0')}, 3,
                "orn7: the built-in container is not the firmware expected: --expect-sha256 "},
        EndCase{"MissingFile", {"--port", "PORT", "--file", "/nonexistent/lot.orn"}, 3,
                "orn7: no such file /nonexistent/lot.orn"},
        EndCase{"NoSerialPort", {"--port", "/dev/null", "--report", "REPORT"}, 4,
                "/dev/null: the port cannot be used: "}),
    [](const auto& p) { return std::string(p.param.Name); });


// The report is opened, or made, before any port is watched: one that cannot be is a usage
// error naming the file and why, never a unit programmed only for its line to be lost; and a
// pipe there never keeps the station waiting. The port never comes: a station that went on
// would wait for it.
TEST_F(StationCli, AReportThatCannotBeAddedToIsRefusedBeforeAnyPortIsWatched)
{
    fs::create_directory(Path("closed"));
    if (::geteuid() == 0) {  // root writes anywhere: the station runs as nobody, the folder nobody's
        ASSERT_EQ(::chown(Path("closed").c_str(), 65534, 65534), 0);
    }
    fs::permissions(Path("closed"), fs::perms::owner_read | fs::perms::owner_exec);
    std::ofstream(Path("file")) << "x";
    fs::create_directory(Path("folder"));
    ASSERT_EQ(::mkfifo(Path("pipe").c_str(), 0666), 0);
    const struct {
        const char* Name;
        std::string Report;
        std::string Error;
        bool Unprivileged;
    } cases[] = {
        {"in a folder the user may not write", Path("closed/lot.jsonl"),
         "cannot open " + Path("closed/lot.jsonl") + " to add to it: Permission denied", true},
        {"under a regular file", Path("file/lot.jsonl"), Path("file/lot.jsonl") + ": Not a directory", false},
        {"a folder", Path("folder"), Path("folder") + " is a folder; lines are added to a regular file only", false},
        {"a named pipe", Path("pipe"), Path("pipe") + " is not a regular file; lines are added to a regular file only",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> argv{Orn7, "station", "--port", Path("port"), "--report", c.Report};
        // As nobody, with a home of the test's: root's folder of trusted keys, which nobody
        // cannot read, would be said to keep signatures required.
        if (c.Unprivileged && ::geteuid() == 0)
            argv.insert(argv.begin(), {"/usr/bin/env", "-u", "XDG_CONFIG_HOME", "HOME=" + Dir.string(),
                                       "/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        Process station(argv);
        EXPECT_EQ(station.Wait(30s), 2) << station.Err();
        EXPECT_EQ(station.Err(), "orn7: --report: " + c.Error + "\nSee 'orn7 station --help' for the usage.\n");
    }
    EXPECT_FALSE(fs::exists(Path("closed/lot.jsonl")));
    EXPECT_TRUE(fs::is_fifo(Path("pipe")));
}

// A line that does not fit (a full disk; here a file size limit, which fails the write in the
// middle of the line) is cut back off: the report holds whole lines only, as before the unit,
// and the station stops, saying so on the unit's own row.
TEST_F(StationCli, ALineThatDoesNotFitIsCutBackAndTheUnitsRowSaysSo)
{
    const std::string file = SmallContainer();
    const std::string earlier = "{\"sequence\": 1, \"outcome\": \"programmed\"}\n";
    std::ofstream(Path("lot.jsonl"), std::ios::binary) << earlier;
    auto device = Simulate({});
    // Room for the first hundred bytes of the next line.
    Process station({"/usr/bin/prlimit", "--fsize=" + std::to_string(earlier.size() + 100), Orn7, "station", "--port",
                     Path("absent"), "--port", Path("port"), "--file", file, "--yes", "--report", Path("lot.jsonl")});
    EXPECT_EQ(station.Wait(60s), 1) << station.Err();
    std::ifstream in(Path("lot.jsonl"), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), earlier);
    const std::string err = station.Err();
    EXPECT_NE(err.find("\nThe report " + Path("lot.jsonl") + " already holds 1 line; the station adds its own after it.\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("\n" + Path("port") + ": the report " + Path("lot.jsonl") + " could not be written: cannot write "
                       + Path("lot.jsonl") + ": File too large\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find(Path("absent") + ": the report"), std::string::npos) << err;
}

// The report is kept open from the start: a file put at its name in mid-lot (rm lot.jsonl;
// mkfifo lot.jsonl) is never opened, so nothing waits on it, and the next unit's line is not
// written to what is there now: the station stops at that unit, saying why.
TEST_F(StationCli, AReportReplacedInMidLotIsNeitherWaitedOnNorWrittenTo)
{
    const std::string file = SmallContainer();
    auto line = Simulate({"--units", "2"});
    Process station = Station({"--port", Path("port"), "--file", file, "--yes", "--count", "2", "--gone-after", "1",
                               "--report", Path("lot.jsonl")});
    // The first unit's line on the disk; the second unit comes seconds after.
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (ReportLines(Path("lot.jsonl")).empty() && std::chrono::steady_clock::now() < until)
        station.WaitForOutput("\n\n", 50ms);  // never comes: a pause that reads what the station says
    ASSERT_EQ(ReportLines(Path("lot.jsonl")).size(), 1u) << station.Err();
    fs::remove(Path("lot.jsonl"));
    ASSERT_EQ(::mkfifo(Path("lot.jsonl").c_str(), 0666), 0);
    EXPECT_EQ(station.Wait(60s), 1) << station.Err();
    EXPECT_NE(station.Err().find(Path("port") + ": the report " + Path("lot.jsonl") + " could not be written: "
                                 + Path("lot.jsonl")
                                 + " was removed or replaced after it was opened; nothing is written to what is there now"),
              std::string::npos)
        << station.Err();
    EXPECT_TRUE(fs::is_fifo(Path("lot.jsonl")));
}

}  // namespace
}  // namespace orn7::test
