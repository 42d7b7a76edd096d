// orn7 station against the virtual line of units (orn7 simulate --units): several ports at
// once, units that come, stay, fail and go, the lot, the operator's Ctrl-C, and the record of
// every unit.
#include "CommandTest.h"
#include "Screen.h"

#include <csignal>
#include <map>
#include <regex>
#include <set>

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
    auto line = SimulateMany(3, {"--units", "5", "--away", "1500", "--fault-unit", "3", "--hang-up-after", "2"});
    Process station = Station({"--port", Path("ok1"), "--port", Path("ok2"), "--port", Path("ok3"), "--file", file, "--yes",
                               "--count", "10", "--report", Path("lot.jsonl"), "--operator", "Anna Nowak"});
    ASSERT_EQ(station.Wait(120s), 1) << station.Err() << Events(*line);

    // Out of a pipe: the container, one line per event starting with its port, the totals.
    const auto told = LinesOf(station.Err());
    ASSERT_GE(told.size(), 3u);
    EXPECT_EQ(told.front(), "ORN-7 programmer  1.05  (" + file + ")");
    EXPECT_TRUE(told.back().starts_with("programmed 10, failed 3, declined 0; ")) << told.back();
    for (std::size_t i = 1; i + 1 < told.size(); ++i)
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

}  // namespace
}  // namespace orn7::test
