// orn7 lot as scripts and production engineers call it: the real binary on real ledgers,
// SQLite files and a PostgreSQL server of the test program's own, the lots filled with units
// through the ledger library as stations fill them.
#include "CommandTest.h"
#include "PostgresCluster.h"
#include "Stores.h"

#include "ledger/Ledger.h"

#include <cctype>
#include <map>
#include <regex>

#include <netinet/in.h>
#include <sys/socket.h>

namespace orn7::test {
namespace {

using ledger::UnitState;

// Hands out the one PostgreSQL store that the tests of this program share, made on the first call.
// The static is initialised once, so the server is asked for and checked a single time however
// many tests come here, and the reference stays good until the program ends.
Store& Postgres()
{
    static const std::unique_ptr<Store> store = [] {
        // EXPECT rather than ASSERT, because ASSERT returns without a value and so does not
        // compile in a lambda that returns one. The store is therefore made even after a failed
        // check, and the failure is recorded against the test that came here first.
        PostgresCluster& cluster = SharedCluster();
        // No server is a failure, not a reason to skip: the command would go untested on it.
        EXPECT_TRUE(cluster.Ready()) << cluster.Why();
        return MakePostgresStore(cluster.SocketUri());
    }();
    return *store;
}

// The store functions are stored, not called: Get runs in the fixture's SetUp, so listing the
// parameters starts no server. Name becomes the ending of the test names below, so it may hold
// only letters, digits and underscores, as GoogleTest requires.
const Backing Databases[] = {{"sqlite", &SqliteStore}, {"postgres", &Postgres}};

struct Result {
    int Code = -1;
    std::string Out;
    std::string Err;
};

// Runs one command to its end and keeps what it left: exit status and both streams, apart from
// each other, since the tests check which stream a message goes to. lang is the language the
// process runs under; the default keeps the messages English and the characters UTF-8.
Result Execute(const std::vector<std::string>& argv, const std::string& lang = "C.UTF-8")
{
    Process process(argv, lang);
    Result result;
    result.Code = process.Wait(60s);
    result.Out = process.Out();
    result.Err = process.Err();
    return result;
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The ledger's own times (its clock's, to the millisecond) as "<time>", each checked to be
// one: what a lot's status and export say of them is compared word for word around them.
const std::regex LedgerTime("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z");

// Only times with three decimals are replaced. A record's own "2026-12-16T12:00:00Z" has none, so
// it stays as it is and is still compared exactly; a ledger time written in another form would
// stay too and make the comparison fail.
std::string Timeless(const std::string& text)
{
    return std::regex_replace(text, LedgerTime, "<time>");
}

// The value of a key of a JSON line: a text without its quotes, otherwise as written.
std::string Field(const std::string& line, const std::string& key)
{
    // Group 1 is the whole value, group 2 the inside of a quoted text with its escapes left
    // undecoded. The quote before the key keeps "sha256" from matching within "image_sha256", and
    // the colon keeps a value such as "programmed" from being taken for the key. The first match
    // wins, so in a status line a tally key gives the lot's own figure, which stands before those
    // of the stations and ports.
    const std::regex value("\"" + key + "\": (\"((\\\\.|[^\"\\\\])*)\"|[^,}]*)");
    std::smatch match;
    if (!std::regex_search(line, match, value)) {
        ADD_FAILURE() << key << " not in " << line;
        return {};
    }
    // Group 2 takes part only when the value is quoted. Asking whether it matched, not whether it
    // is empty, makes an empty text come back as nothing instead of as its two quotes.
    return match[2].matched ? match[2].str() : match[1].str();
}

// A unit's record as a station settles it.
ledger::UnitRecord Record(const ledger::Claim& claim, const std::string& outcome, const std::string& image,
                          const std::string& failure = {})
{
    ledger::UnitRecord record;
    record.Port = claim.Port;
    record.Outcome = outcome;
    // The exit status follows the outcome: 0 for programmed, 5 for declined, 130 for interrupted
    // and 1 for anything else, which is how a failed unit gets the 1 that the export test expects.
    record.ExitCode = outcome == "programmed" ? 0 : outcome == "declined" ? 5 : outcome == "interrupted" ? 130 : 1;
    record.Failure = failure;
    record.Sequence = claim.Sequence;
    record.ContainerVersion = "1.05";
    record.ImageSha256 = image;
    record.Seconds = 91.25;
    record.Frames = 530;
    record.Resends = 2;
    record.VersionBefore = "1.04";
    // The version afterwards is set for a programmed unit only. For other outcomes it stays unset
    // and is exported as an empty CSV field, as the failed unit's row shows.
    if (outcome == "programmed")
        record.VersionAfter = "1.05";
    record.Start = "2026-12-16T12:00:00Z";
    record.End = "2026-12-16T12:01:31Z";
    record.Operator = "Ann";
    record.Host = "bench";
    return record;
}

// What the lot tests share. A derived fixture's SetUp gives Address; MakeLot then makes a lot with
// the command and fills in Image and ContainerSum. Begin hands Image to the ledger, so MakeLot has
// to come before it. After that Station, Begin, Claim and Settle play the stations through the
// library, and Lot reads the result with the binary.
class LotCli : public CommandTest {
protected:
    // orn7 lot with args, on the test's ledger unless the arguments name one.
    Result Lot(std::vector<std::string> args, const std::string& lang = "C.UTF-8")
    {
        // Only the exact word "--ledger" counts as naming a ledger. Empty arguments stay empty, so
        // that the case of no command at all reaches the binary as just "orn7 lot".
        if (std::find(args.begin(), args.end(), "--ledger") == args.end() && !args.empty())
            args.insert(args.end(), {"--ledger", Address});
        // This goes in after the check above: put in first, it would make args never empty, and
        // the bare command would get a ledger too.
        args.insert(args.begin(), {Orn7, "lot"});
        return Execute(args, lang);
    }
    // The same under the environment's variables ("NAME=VALUE", or "-NAME" to unset one).
    Result LotIn(const std::vector<std::string>& environment, std::vector<std::string> args)
    {
        // env changes the named variables and passes the rest of the environment on. It stops
        // reading options at the first "NAME=VALUE", so the "-NAME" entries must come before the
        // assignments in the list. No --ledger is added here, unlike in Lot, because these tests
        // are about where the ledger comes from without it.
        std::vector<std::string> argv{"/usr/bin/env"};
        for (const std::string& variable : environment) {
            if (variable.starts_with('-'))
                argv.insert(argv.end(), {"-u", variable.substr(1)});
            else
                argv.push_back(variable);
        }
        argv.insert(argv.end(), {Orn7, "lot"});
        argv.insert(argv.end(), args.begin(), args.end());
        return Execute(argv);
    }

    // The ledger as a station reaches it; shift moves its clock, as a station whose lease is
    // long past (back) or the end of a long lot (on) sees it.
    std::unique_ptr<ledger::Ledger> Station(std::chrono::milliseconds shift = 0ms)
    {
        // Each call opens the ledger anew at the same address, so two stations with different
        // shifts work on the same lots, and a claim made through one can be settled through the
        // other. Open is tried only when Locate has understood the address.
        ledger::Location where;
        std::unique_ptr<ledger::Ledger> opened;
        ledger::Options options;
        options.ClockShift = shift;
        if (const auto failed = ledger::Locate(Address, where))
            ADD_FAILURE() << failed->Text;
        else if (const auto refused = ledger::Ledger::Open(where, options, opened))
            ADD_FAILURE() << refused->Text;
        return opened;
    }
    ledger::StationRun Begin(ledger::Ledger& on, const std::string& lot, const std::string& station)
    {
        ledger::StationRun run;
        const auto failed = on.BeginRun(lot, Image, station, run);
        // The text after << is built only when the expectation fails, so failed is looked into
        // only when there is an error in it. Claim and Settle rely on the same.
        EXPECT_FALSE(failed) << failed->Text;
        return run;
    }
    ledger::Claim Claim(ledger::Ledger& on, const ledger::StationRun& run, const std::string& port,
                        std::uint64_t portUnit)
    {
        ledger::Claim claim;
        // The sequence number counts the claims of a run across its ports. The map starts a new
        // run at 0, so its first claim gets 1: claims on A, B and A again get 1, 2 and 3. portUnit
        // is the caller's count on the one port, 1, 1 and 2 for the same claims.
        const auto failed = on.ClaimPlace(run, port, portUnit, ++Sequences[run.Id], claim);
        EXPECT_FALSE(failed) << failed->Text;
        return claim;
    }
    // Returns the state that the ledger stored, which need not be the one asked for: a unit
    // programmed after the lot is full comes back as Excess.
    UnitState Settle(ledger::Ledger& on, const ledger::Claim& claim, UnitState state,
                     const std::string& failure = {}, ledger::UnitRecord record = {})
    {
        // An empty Outcome means that the caller gave no record, so one is made from the state's
        // name. A record that is given goes in as it is, and failure is then not used.
        if (record.Outcome.empty())
            record = Record(claim, ledger::StateName(state), Image, failure);
        UnitState stored = UnitState::Claimed;
        const auto failed = on.Settle(claim, state, record, stored);
        EXPECT_FALSE(failed) << failed->Text;
        return stored;
    }

    // A lot of count units of SmallContainer()'s firmware, made by the command; its sums.
    void MakeLot(const std::string& name, std::uint64_t count)
    {
        // The ASSERTs below leave only this function, not the test that called it. Callers wrap
        // the call in ASSERT_NO_FATAL_FAILURE so that a lot that was not made ends the test there.
        const std::string file = SmallContainer();
        const Result made = Lot({"create", name, "--count", std::to_string(count), "--file", file});
        ASSERT_EQ(made.Code, 0) << made.Err;
        // The expected sums come from orn7 info on the same file, not from the answer of lot
        // create, so a lot bound to the wrong image shows up in the comparisons.
        const Result info = Execute({Orn7, "info", "--json", file});
        ASSERT_EQ(info.Code, 0) << info.Err;
        Image = Field(info.Out, "image_sha256");
        ContainerSum = Field(info.Out, "sha256");
    }

    std::string Address;
    std::string Image;
    std::string ContainerSum;
    // The last sequence number given out, by the id of the station run.
    std::map<std::string, std::uint64_t> Sequences;
};

// ---- on either database ----

class LotOnALedger : public LotCli, public ::testing::WithParamInterface<Backing> {
protected:
    void SetUp() override
    {
        // Each test gets an address from Fresh, as the tests count on a ledger without other lots:
        // the list test expects it to be empty at the start.
        Address = GetParam().Get().Fresh();
        ASSERT_FALSE(Address.empty());
    }
};

// A tally's JSON fields, its first claim's and last settlement's times "<time>" where there
// are such (or null).
std::string TallyJson(int programmed, int failed, int declined, int interrupted, int inProgress, const char* rate,
                      bool first = true, bool last = true)
{
    // A time that is known is written with its quotes, a missing one as a bare null. excess is
    // fixed at 0 in the text below, so a ledger with excess units has to be checked field by
    // field, as the test of lapsed claims does.
    const auto time = [](bool known) { return std::string(known ? "\"<time>\"" : "null"); };
    return "\"programmed\": " + std::to_string(programmed) + ", \"failed\": " + std::to_string(failed)
           + ", \"declined\": " + std::to_string(declined) + ", \"interrupted\": " + std::to_string(interrupted)
           + ", \"in_progress\": " + std::to_string(inProgress) + ", \"excess\": 0, \"units_an_hour\": " + rate
           + ", \"first_claimed_at\": " + time(first) + ", \"last_settled_at\": " + time(last);
}

// Two stations, three ports, a unit of every kind: each unit claimed at the ledger's clock
// and settled ten hours later (so that the test's own seconds do not show in the rates).
TEST_P(LotOnALedger, StatusCountsEveryUnitPerStationAndPort)
{
    ASSERT_NO_FATAL_FAILURE(MakeLot("L-7", 6));
    auto now = Station();
    // The same ledger seen ten hours ahead. Claims at the present and settlements through this one
    // put ten hours between a tally's first claim and last settlement, so 3 programmed units give
    // 0.3 an hour, and the few seconds that the test takes vanish in the rounding.
    auto later = Station(10h);
    const auto bench1 = Begin(*now, "L-7", "bench-1");
    const auto bench2 = Begin(*now, "L-7", "bench-2");
    const auto a1 = Claim(*now, bench1, "A", 1);
    const auto a2 = Claim(*now, bench1, "A", 2);
    const auto b1 = Claim(*now, bench1, "B", 1);
    const auto b2 = Claim(*now, bench1, "B", 2);
    const auto c1 = Claim(*now, bench2, "C", 1);
    const auto c2 = Claim(*now, bench2, "C", 2);
    // The six claims above have taken all 6 places. The failed, the declined and the interrupted
    // unit each give theirs back, so these settlements must come before the seventh claim.
    Settle(*later, b1, UnitState::Failed, "The connection to the device was lost at record 11 of 154.");
    Settle(*later, b2, UnitState::Declined);
    Settle(*later, c1, UnitState::Interrupted);
    Claim(*now, bench2, "C", 3);  // in the place the failed one gave back; under way
    for (const auto& claim : {a1, a2, c2})
        Settle(*later, claim, UnitState::Programmed);

    const Result text = Lot({"status", "L-7"});
    ASSERT_EQ(text.Code, 0) << text.Err;
    EXPECT_EQ(text.Err, "");
    // Left is the count less the programmed units and those in progress: 6 - 3 - 1 = 2. The
    // failed, declined and interrupted units take nothing from it. With no excess unit the text
    // has neither an Excess line nor an EXCESS column, while the JSON below still says "excess":
    // 0.
    const std::string status =
        "Lot:             L-7\n"
        "Ledger:          " + Address + "\n"
        "Firmware:        1.05\n"
        "Image SHA-256:   " + Image + "\n"
        "SHA-256:         " + ContainerSum + "\n"
        "Created:         <time>\n"
        "Count:           6\n"
        "Programmed:      3\n"
        "Failed:          1\n"
        "Declined:        1\n"
        "Interrupted:     1\n"
        "In progress:     1\n"
        "Left:            2\n"
        "Units an hour:   0.3\n"
        "First claim:     <time>\n"
        "Last settlement: <time>\n"
        "\n"
        "STATION  PROGRAMMED  FAILED  DECLINED  INTERRUPTED  IN PROGRESS  UNITS AN HOUR\n"
        "bench-1           2       1         1            0            0            0.2\n"
        "bench-2           1       0         0            1            1            0.1\n"
        "\n"
        "STATION  PORT  PROGRAMMED  FAILED  DECLINED  INTERRUPTED  IN PROGRESS  UNITS AN HOUR\n"
        "bench-1  A              2       0         0            0            0            0.2\n"
        "bench-1  B              0       1         1            0            0            0.0\n"
        "bench-2  C              1       0         0            1            1            0.1\n";
    EXPECT_EQ(Timeless(text.Out), status);

    const Result json = Lot({"status", "L-7", "--json"});
    ASSERT_EQ(json.Code, 0) << json.Err;
    EXPECT_EQ(Timeless(json.Out),
              "{\"lot\": \"L-7\", \"count\": 6, \"container_version\": \"1.05\", \"container_sha256\": \""
                  + ContainerSum
                  + "\", \"image_sha256\": \"" + Image + "\", \"signed_by\": null, \"created_at\": \"<time>\", "
                  "\"created_by\": null, \"ledger\": \"" + Address + "\", " + TallyJson(3, 1, 1, 1, 1, "0.300")
                  + ", \"left\": 2, \"settled_now\": 0, \"stations\": [{\"station\": \"bench-1\", "
                  + TallyJson(2, 1, 1, 0, 0, "0.200") + "}, {\"station\": \"bench-2\", "
                  + TallyJson(1, 0, 0, 1, 1, "0.100") + "}], \"ports\": [{\"station\": \"bench-1\", \"port\": \"A\", "
                  + TallyJson(2, 0, 0, 0, 0, "0.200") + "}, {\"station\": \"bench-1\", \"port\": \"B\", "
                  + TallyJson(0, 1, 1, 0, 0, "0.000") + "}, {\"station\": \"bench-2\", \"port\": \"C\", "
                  + TallyJson(1, 0, 0, 1, 1, "0.100") + "}]}\n");
    // Compared on the output as it came, not after Timeless, which would make both times the same
    // word. Times of this fixed width sort as text in the order of time. Both fields are the lot's
    // own, the first in the line.
    EXPECT_LT(Field(json.Out, "first_claimed_at"), Field(json.Out, "last_settled_at"));
}

// Every unit in the order of its claims, as a station's report line has it and as CSV, the
// text that came from outside intact in JSON, printable in CSV, quoted as RFC 4180 says.
TEST_P(LotOnALedger, ExportGivesEveryUnitInClaimOrderAsJsonLinesAndCsv)
{
    ASSERT_NO_FATAL_FAILURE(MakeLot("L-8", 3));
    auto now = Station();
    const auto run = Begin(*now, "L-8", "bench-1");
    const auto a1 = Claim(*now, run, "A", 1);
    const auto b1 = Claim(*now, run, "B", 1);
    // Left unsettled on purpose: the third row shows which fields a unit has before it ends.
    Claim(*now, run, "A", 2);  // under way
    ledger::UnitRecord record = Record(a1, "programmed", Image);
    record.ContainerSha256 = ContainerSum;
    record.AdapterVendor = "FTDI";
    record.AdapterProduct = "FT232R USB UART";
    record.AdapterSerial = "A50285BI";
    record.AdapterDescription = "Zoë's \x1b[31mred\x1b[0m cable";
    // The quotes and the comma make CSV put the field in quotes and double the inner ones. JSON
    // escapes the quotes with a backslash and leaves the comma alone.
    record.Operator = "Anna \"Ania\" Nowak, line 2";
    record.SignedBy = "A1B2C3D4E5F60718";
    Settle(*now, a1, UnitState::Programmed, {}, record);
    Settle(*now, b1, UnitState::Failed, "No device was detected.");

    const Result json = Lot({"export", "L-8"});
    ASSERT_EQ(json.Code, 0) << json.Err;
    EXPECT_EQ(json.Err, "");
    const auto lines = LinesOf(json.Out);
    ASSERT_EQ(lines.size(), 3u) << json.Out;
    EXPECT_EQ(Timeless(lines[0]),
              "{\"port\": \"A\", \"outcome\": \"programmed\", \"programmed\": true, \"version_before\": \"1.04\", "
              "\"container_version\": \"1.05\", \"exit_code\": 0, \"seconds\": 91.250, \"frames\": 530, "
              "\"resends\": 2, "
              "\"failure\": null, \"version_after\": \"1.05\", \"container_sha256\": \"" + ContainerSum
                  + "\", \"image_sha256\": \"" + Image + "\", \"sequence\": 1, \"start\": \"2026-12-16T12:00:00Z\", "
                  "\"end\": \"2026-12-16T12:01:31Z\", \"adapter\": {\"vendor\": \"FTDI\", \"product\": "
                  "\"FT232R USB UART\", \"serial\": \"A50285BI\", \"description\": "
                  "\"Zoë's \\u001B[31mred\\u001B[0m cable\"}, \"operator\": \"Anna \\\"Ania\\\" Nowak, line 2\", "
                  "\"host\": \"bench\", \"signed_by\": \"A1B2C3D4E5F60718\", \"lot\": \"L-8\", \"station_run\": \"" + run.Id
                  + "\", \"station\": \"bench-1\", \"port_unit\": 1, \"state\": \"programmed\", \"claimed_at\": "
                  "\"<time>\", \"settled_at\": \"<time>\"}");
    // Under way: where it is and when it was claimed, nothing of how it ends.
    EXPECT_EQ(Timeless(lines[2]),
              "{\"port\": \"A\", \"outcome\": null, \"programmed\": null, \"version_before\": null, "
              "\"container_version\": null, \"exit_code\": null, \"seconds\": null, \"frames\": null, "
              "\"resends\": null, "
              "\"failure\": null, \"version_after\": null, \"container_sha256\": null, \"image_sha256\": null, "
              "\"sequence\": 3, \"start\": null, \"end\": null, \"adapter\": {\"vendor\": null, \"product\": null, "
              "\"serial\": null, \"description\": null}, \"operator\": null, \"host\": null, \"signed_by\": null, "
              "\"lot\": \"L-8\", \"station_run\": \"" + run.Id + "\", \"station\": \"bench-1\", \"port_unit\": 2, "
              "\"state\": \"claimed\", \"claimed_at\": \"<time>\", \"settled_at\": null}");
    const struct {
        const char* Key;
        const char* Value;
    } failed[] = {{"port", "B"}, {"outcome", "failed"}, {"programmed", "false"}, {"exit_code", "1"},
                  {"failure", "No device was detected."}, {"sequence", "2"}, {"port_unit", "1"}, {"state", "failed"}};
    // The values are compared as Field returns them: texts without quotes, numbers and booleans as
    // written. The exit status 1 is what Record gives for a failed outcome.
    for (const auto& [key, value] : failed)
        EXPECT_EQ(Field(lines[1], key), value) << key;

    const Result csv = Lot({"export", "L-8", "--csv"});
    ASSERT_EQ(csv.Code, 0) << csv.Err;
    // Thirty columns, with the adapter's four fields flattened into names of their own where JSON
    // nests them. Lines end in CR LF, as RFC 4180 has it. The header is kept apart because the
    // export of an empty lot must consist of exactly this.
    const std::string header =
        "port,outcome,programmed,version_before,container_version,exit_code,seconds,frames,resends,failure,"
        "version_after,container_sha256,image_sha256,sequence,start,end,adapter_vendor,adapter_product,"
        "adapter_serial,adapter_description,operator,host,signed_by,lot,station_run,station,port_unit,state,claimed_at,"
        "settled_at\r\n";
    // A missing value is an empty field, never the word null. In the last row twelve empty fields
    // follow the port, then comes sequence 3, then nine more empty ones up to the lot's name, and
    // the row ends in a comma because settled_at is empty.
    EXPECT_EQ(Timeless(csv.Out),
              header + "A,programmed,true,1.04,1.05,0,91.250,530,2,,1.05," + ContainerSum + "," + Image
                  + ",1,2026-12-16T12:00:00Z,2026-12-16T12:01:31Z,FTDI,FT232R USB UART,A50285BI,"
                    "Zoë's \\x1B[31mred\\x1B[0m cable,\"Anna \"\"Ania\"\" Nowak, line 2\",bench,A1B2C3D4E5F60718,L-8," + run.Id
                  + ",bench-1,1,programmed,<time>,<time>\r\n"
                    "B,failed,false,1.04,1.05,1,91.250,530,2,No device was detected.,,," + Image
                  + ",2,2026-12-16T12:00:00Z,2026-12-16T12:01:31Z,,,,,Ann,bench,,L-8," + run.Id
                  + ",bench-1,1,failed,<time>,<time>\r\n"
                    "A,,,,,,,,,,,,,3,,,,,,,,,,L-8," + run.Id + ",bench-1,2,claimed,<time>,\r\n");

    // A lot without units gives no JSON lines at all, but its CSV still has the header, so that a
    // reader finds the columns either way.
    const Result empty = Lot({"create", "empty", "--count", "1"});
    ASSERT_EQ(empty.Code, 0) << empty.Err;
    EXPECT_EQ(Lot({"export", "empty"}).Out, "");
    EXPECT_EQ(Lot({"export", "empty", "--csv"}).Out, header);
}

// A station killed during a unit: the first status after its lease has lapsed settles the
// claim as interrupted, says so once, and gives its place back; the station, back after all,
// programs the unit after another took the place: excess, counted apart.
TEST_P(LotOnALedger, StatusSettlesLapsedClaimsAndSaysHowMany)
{
    ASSERT_NO_FATAL_FAILURE(MakeLot("L-9", 1));
    auto gone = Station(-1h);  // its lease ran out long ago
    const auto killed = Begin(*gone, "L-9", "bench-1");
    const auto claim = Claim(*gone, killed, "A", 1);

    // This status changes the ledger as well as reading it. What it settled is told in words on
    // standard error and as settled_now in the JSON, so standard output stays parseable.
    const Result first = Lot({"status", "L-9", "--json"});
    ASSERT_EQ(first.Code, 0) << first.Err;
    EXPECT_EQ(first.Err, "1 claim whose station had stopped during its run was settled as interrupted; its place is "
                         "back in the lot.\n");
    EXPECT_EQ(Field(first.Out, "settled_now"), "1");
    EXPECT_EQ(Field(first.Out, "interrupted"), "1");
    EXPECT_EQ(Field(first.Out, "in_progress"), "0");
    EXPECT_EQ(Field(first.Out, "left"), "1");
    // The second call finds nothing left to settle and must be silent, which shows that the first
    // one stored the settlement instead of only displaying it.
    const Result again = Lot({"status", "L-9"});
    ASSERT_EQ(again.Code, 0) << again.Err;
    EXPECT_EQ(again.Err, "");
    const Result exported = Lot({"export", "L-9"});
    EXPECT_EQ(Field(exported.Out, "state"), "interrupted");
    EXPECT_EQ(Field(exported.Out, "exit_code"), "130");
    EXPECT_EQ(Field(exported.Out, "failure"), "the station stopped during the run: the unit may be half-programmed");

    auto now = Station();
    const auto next = Begin(*now, "L-9", "bench-2");
    // The replacement has to be programmed before the late settlement that follows. The lot has a
    // single place, and only once it is used up is the unit of the first station one too many.
    Settle(*now, Claim(*now, next, "B", 1), UnitState::Programmed);
    // The claim is the one that status had settled as interrupted. Its late result replaces that
    // state: the table below shows bench-1 with 0 interrupted and 1 excess, so the unit is not
    // counted twice.
    EXPECT_EQ(Settle(*now, claim, UnitState::Programmed), UnitState::Excess);
    const Result excess = Lot({"status", "L-9"});
    ASSERT_EQ(excess.Code, 0) << excess.Err;
    // Left is 1 - 1 = 0: the excess unit neither counts as programmed nor takes Left below zero.
    // The EXCESS column appears in the tables now that there is something to put in it.
    EXPECT_TRUE(Contains(excess.Out, "\nExcess:          1\nLeft:            0\n")) << excess.Out;
    EXPECT_TRUE(Contains(excess.Out, "STATION  PORT  PROGRAMMED  FAILED  DECLINED  INTERRUPTED  IN PROGRESS  EXCESS  "
                                     "UNITS AN HOUR\n"
                                     "bench-1  A              0       0         0            0            0       1  "
                                     "          0.0\n"))
        << excess.Out;
    EXPECT_EQ(Field(Lot({"list", "--json"}).Out, "excess"), "1");
}

TEST_P(LotOnALedger, ListGivesEveryLotWithItsTallies)
{
    const Result none = Lot({"list"});
    ASSERT_EQ(none.Code, 0) << none.Err;
    EXPECT_EQ(none.Out, "");
    // That the ledger is empty is a remark, not data: it goes to standard error with exit status
    // 0, and a script reading the list sees no lines, or [] with --json.
    EXPECT_EQ(none.Err, "The ledger " + Address + " holds no lot yet.\n");
    EXPECT_EQ(Lot({"list", "--json"}).Out, "[]\n");

    ASSERT_NO_FATAL_FAILURE(MakeLot("first", 3));
    // The file is the one that MakeLot has just written, so this call must follow it. Both lots
    // then have the same firmware, and one expected text serves for both in the JSON.
    ASSERT_EQ(Lot({"create", "the second lot", "--count", "2", "--file", Path("small.orn")}).Code, 0);
    auto now = Station();
    auto later = Station(10h);
    const auto one = Begin(*now, "first", "bench-1");
    Claim(*now, one, "A", 1);
    const auto two = Begin(*now, "the second lot", "bench-1");
    const auto programmed = Claim(*now, two, "A", 1);
    const auto declined = Claim(*now, two, "A", 2);
    Settle(*later, programmed, UnitState::Programmed);
    Settle(*later, declined, UnitState::Declined);

    const Result text = Lot({"list"});
    ASSERT_EQ(text.Code, 0) << text.Err;
    // The first column is as wide as its longest name, "the second lot", and the numbers are
    // aligned to the right. The claim under way takes a place, so "first" has 3 - 1 = 2 left; the
    // declined unit gave its place back, so the other has 2 - 1 = 1.
    EXPECT_EQ(text.Out, "LOT             COUNT  PROGRAMMED  FAILED  DECLINED  INTERRUPTED  IN PROGRESS  LEFT\n"
                        "first               3           0       0         0            0            1     2\n"
                        "the second lot      2           1       0         1            0            0     1\n");
    const Result json = Lot({"list", "--json"});
    ASSERT_EQ(json.Code, 0) << json.Err;
    const std::string firmware = "\"container_version\": \"1.05\", \"container_sha256\": \"" + ContainerSum
                                 + "\", \"image_sha256\": \"" + Image + "\", \"signed_by\": null, \"created_at\": "
                                 "\"<time>\", \"created_by\": null, ";
    // "first" has a claim but no settlement yet, hence a first time, a null for the last and a
    // rate of 0.000. The other programmed 1 unit over ten hours, hence 0.100.
    EXPECT_EQ(Timeless(json.Out), "[\n  {\"lot\": \"first\", \"count\": 3, " + firmware
                                      + TallyJson(0, 0, 0, 0, 1, "0.000", true, false)
                                      + ", \"left\": 2},\n  {\"lot\": \"the second lot\", \"count\": 2, " + firmware
                                      + TallyJson(1, 0, 1, 0, 0, "0.100") + ", \"left\": 1}\n]\n");
}

TEST_P(LotOnALedger, ALotThatIsNotThereIsExitEight)
{
    // Another lot is there, so the exit status 8 is about the name asked for and not about an
    // empty ledger.
    ASSERT_NO_FATAL_FAILURE(MakeLot("there", 1));
    const std::vector<std::vector<std::string>> commands{
        {"status", "gone"}, {"status", "gone", "--json"}, {"export", "gone"}, {"export", "gone", "--csv"}};
    for (const auto& args : commands) {
        const Result r = Lot(args);
        EXPECT_EQ(r.Code, 8) << args[0] << ": " << r.Err;
        // Nothing at all on standard output, not even the CSV header: a script can tell a missing
        // lot from an empty one, which does give the header.
        EXPECT_EQ(r.Out, "");
        EXPECT_EQ(r.Err, "orn7: there is no lot \"gone\" in the ledger " + Address + "\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Databases, LotOnALedger, ::testing::ValuesIn(Databases),
                         [](const ::testing::TestParamInfo<Backing>& param) { return std::string(param.param.Name); });

// ---- what does not depend on the database: on a SQLite file of the test's own ----

class LotOnAFile : public LotCli {
protected:
    void SetUp() override { Address = Path("lots.sqlite"); }
};

// Each case's command on the test's ledger; the lots that the ledger holds afterwards are the
// ones the cases with exit status 0 made, and no other.
TEST_F(LotOnAFile, CreateBindsTheContainersImageAndRefusesWhatItCannotMake)
{
    const std::string file = SmallContainer();
    const Result info = Execute({Orn7, "info", "--json", file});
    const std::string image = Field(info.Out, "image_sha256");
    const std::string sum = Field(info.Out, "sha256");
    const std::string builtIn = Field(Execute({Orn7, "info", "--json"}).Out, "image_sha256");
    std::ofstream(Path("garbage.orn"), std::ios::binary) << "not a container at all";
    std::string upper = sum;
    // The lambda takes an unsigned char because std::toupper is undefined for negative values,
    // which a plain char may have.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    const std::string unpinned = "orn7: warning: nothing proves " + file + " whole";
    // The cases run in order on one ledger: the exit status 7 for "from-file" needs the lot that
    // the first case made. Exit status 2 is a usage error, 3 a container that cannot be used. A
    // pin may be the image's sum or the whole file's, in capitals too. Of the two huge counts,
    // 18446744073709551616 is 2^64 and no 64-bit number; 9223372036854775808 is 2^63, which is
    // read as a number and then refused as a size.
    const struct {
        std::vector<std::string> Args;
        int Code;
        std::string Out;  // the start of standard output
        std::string Err;  // in standard error; empty: it is empty
    } cases[] = {
        {{"create", "from-file", "--count", "3", "--file", file}, 0,
         "Made the lot \"from-file\" of 3 units in the ledger " + Address + ".\nIts firmware: 1.05 (" + file
             + "), image SHA-256 " + image + "\n",
         unpinned},
        {{"create", "built-in", "--count", "1"}, 0,
         "Made the lot \"built-in\" of 1 unit in the ledger " + Address
             + ".\nIts firmware: 1.05 A2 (built-in container), image SHA-256 " + builtIn + "\n",
         ""},
        {{"create", "pinned", "--count=2", "--file", file, "--expect-sha256", image}, 0, "Made the lot \"pinned\"", ""},
        {{"create", "pinned by the file", "--count", "2", "--file", file, "--expect-sha256", upper}, 0, "Made", ""},
        {{"create", "other", "--count", "2", "--file", file, "--expect-sha256", std::string(64, '0')}, 3, "",
         "its memory image's SHA-256 is " + image},
        {{"create", "broken", "--count", "2", "--file", Path("garbage.orn")}, 3, "", Path("garbage.orn")},
        {{"create", "missing", "--count", "2", "--file", Path("none.orn")}, 3, "", Path("none.orn")},
        {{"create", "from-file", "--count", "9"}, 7, "",
         "orn7: the lot \"from-file\" exists already in the ledger " + Address + "\n"},
        {{"create", "--count", "3"}, 2, "", "orn7: the lot's NAME is missing\nSee 'orn7 lot --help' for the usage.\n"},
        {{"create", "a", "b", "--count", "3"}, 2, "", "unexpected argument b"},
        {{"create", "a"}, 2, "", "--count is required"},
        {{"create", "a", "--count", "0"}, 2, "", "--count wants a whole number from 1, not \"0\""},
        {{"create", "a", "--count", "-1"}, 2, "", "--count wants a whole number from 1"},
        {{"create", "a", "--count", "1.5"}, 2, "", "--count wants a whole number from 1"},
        {{"create", "a", "--count", "18446744073709551616"}, 2, "", "--count wants a whole number from 1"},
        {{"create", "a", "--count", "9223372036854775808"}, 2, "", "cannot be made"},
        {{"create", "a", "--count", ""}, 2, "", "--count is empty"},
        {{"create", "a", "--count", "3", "--file", ""}, 2, "", "--file is empty"},
        {{"create", "a", "--count", "3", "--expect-sha256", "abc"}, 2, "", "--expect-sha256"},
        {{"create", "a", "--count", "3", "--colour"}, 2, "", "unknown option --colour"},
        {{"create", "", "--count", "3"}, 2, "", "the lot's NAME is empty"},
        {{"create", "tab\there", "--count", "3"}, 2, "", "\"tab\\x09here\" cannot name a lot"},
        {{"create", std::string(201, 'n'), "--count", "3"}, 2, "", "cannot name a lot"},
        {{"status"}, 2, "", "the lot's NAME is missing"},
        {{"list", "extra"}, 2, "", "unexpected argument extra"},
        {{"export", "from-file", "--json"}, 2, "", "unknown option --json"},
        {{"status", "from-file", "--ledger", ""}, 2, "", "--ledger is empty"},
        {{"status", "from-file", "--ledger", "ftp://host/lots"}, 2, "", "\"ftp://host/lots\" is not a ledger"},
        {{"status", "from-file", "--ledger", "sqlite:"}, 2, "", "sqlite: wants the path"},
        {{"frob"}, 2, "", "orn7: unknown lot command 'frob'\n"},
        {{}, 2, "", "orn7: lot wants a command: create, status, list or export\n"},
    };
    for (const auto& c : cases) {
        // Names the case in failure messages. Some cases have one argument or none, so both
        // accesses are guarded.
        SCOPED_TRACE(c.Args.empty() ? std::string("(none)") : c.Args[0] + " " + (c.Args.size() > 1 ? c.Args[1] : ""));
        const Result r = Lot(c.Args);
        EXPECT_EQ(r.Code, c.Code) << r.Err;
        EXPECT_TRUE(r.Out.starts_with(c.Out)) << r.Out;
        EXPECT_TRUE(c.Code == 0 || r.Out.empty()) << r.Out;
        // An empty Err is a check too: it demands that standard error is empty. That is how the
        // pinned and the built-in lots are shown to give no warning.
        EXPECT_TRUE(c.Err.empty() ? r.Err.empty() : Contains(r.Err, c.Err)) << r.Err;
        EXPECT_TRUE(c.Code != 2 || r.Err.ends_with("See 'orn7 lot --help' for the usage.\n")) << r.Err;
    }
    const Result list = Lot({"list", "--json"});
    ASSERT_EQ(list.Code, 0) << list.Err;
    std::vector<std::string> lots;
    for (const std::string& line : LinesOf(list.Out))
        if (line.starts_with("  {"))
            lots.push_back(Field(line, "lot"));
    EXPECT_EQ(lots, (std::vector<std::string>{"from-file", "built-in", "pinned", "pinned by the file"}));
    EXPECT_EQ(Field(LinesOf(list.Out)[1], "image_sha256"), image);
    EXPECT_EQ(Field(LinesOf(list.Out)[1], "container_sha256"), sum);
}

TEST_F(LotOnAFile, HelpDescribesEveryCommand)
{
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"}, {"-h"}, {"create", "--help"},
                                                {"status", "x", "-h"}, {"list", "--help"}, {"export", "--help"}}) {
        // Built by hand and not through Lot, which would add --ledger: help has to work without a
        // ledger being named, also after a command and a lot's name.
        std::vector<std::string> argv{Orn7, "lot"};
        argv.insert(argv.end(), args.begin(), args.end());
        const Result r = Execute(argv);
        EXPECT_EQ(r.Code, 0) << args[0];
        EXPECT_TRUE(r.Out.starts_with("usage: orn7 lot create NAME --count N ")) << r.Out;
        for (const char* part : {"\n       orn7 lot status NAME", "\n  --ledger URL ", "\n  --csv ", "8 no such lot"})
            EXPECT_TRUE(Contains(r.Out, part)) << part;
    }
    EXPECT_EQ(Execute({Orn7, "help", "lot"}).Out, Execute({Orn7, "lot", "--help"}).Out);
    EXPECT_TRUE(Execute({Orn7, "--help"}).Out.find("\n  lot ") != std::string::npos);
    EXPECT_TRUE(Execute({Orn7, "lot", "--help"}, "pl_PL.UTF-8").Out.starts_with("użycie: orn7 lot create NAZWA"));
}

// Without --ledger: ORN7_LEDGER, else the SQLite file in the user's data folder, made with its
// folders when missing; --ledger before either.
TEST_F(LotOnAFile, WithoutLedgerTheEnvironmentOrTheUsersDataFolderIsTheLedger)
{
    const std::string data = Path("data");
    const std::string inData = data + "/orn7/ledger.sqlite";
    const std::string inHome = Path("home") + "/.local/share/orn7/ledger.sqlite";
    const std::string named = Path("named.sqlite");
    // The cases build on each other. The first makes "in-data" in the data folder. The fifth does
    // not find it, because ORN7_LEDGER leads to the other file; the last finds it, because
    // --ledger goes before ORN7_LEDGER. The lot's presence thus shows which ledger was opened,
    // besides the address in the messages.
    const struct {
        std::vector<std::string> Environment;
        std::vector<std::string> Args;
        int Code;
        std::string Out;
        std::string Err;
    } cases[] = {
        {{"-ORN7_LEDGER", "XDG_DATA_HOME=" + data}, {"create", "in-data", "--count", "2"}, 0,
         "Made the lot \"in-data\" of 2 units in the ledger " + inData + ".\n", ""},
        {{"-ORN7_LEDGER", "-XDG_DATA_HOME", "HOME=" + Path("home")}, {"list"}, 0, "",
         "The ledger " + inHome + " holds no lot yet.\n"},
        // A relative XDG_DATA_HOME is not one, as the XDG rules say.
        {{"-ORN7_LEDGER", "XDG_DATA_HOME=relative", "HOME=" + Path("home")}, {"list"}, 0, "",
         "The ledger " + inHome + " holds no lot yet.\n"},
        {{"ORN7_LEDGER=" + named, "XDG_DATA_HOME=" + data}, {"create", "named", "--count", "1"}, 0,
         "Made the lot \"named\" of 1 unit in the ledger " + named + ".\n", ""},
        {{"ORN7_LEDGER=sqlite:" + named}, {"status", "in-data"}, 8, "",
         "orn7: there is no lot \"in-data\" in the ledger " + named + "\n"},
        {{"ORN7_LEDGER=" + named}, {"status", "in-data", "--ledger", inData}, 0, "Lot:             in-data\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Args[0] + " " + c.Environment[0]);
        const Result r = LotIn(c.Environment, c.Args);
        EXPECT_EQ(r.Code, c.Code) << r.Err;
        EXPECT_TRUE(r.Out.starts_with(c.Out)) << r.Out;
        EXPECT_TRUE(c.Err.empty() ? r.Err.empty() : Contains(r.Err, c.Err)) << r.Err;
    }
    // Neither file nor its folders were made by the test. The one under the home folder came from
    // nothing more than a list, so reading commands create a missing default ledger too.
    EXPECT_TRUE(fs::is_regular_file(inData));
    EXPECT_TRUE(fs::is_regular_file(inHome));
}

// A port on 127.0.0.1 that nothing listens on (bound, so that nothing else takes it meanwhile).
class ClosedPort {
public:
    // The port in the address is 0, so the kernel picks a free one on bind and getsockname says
    // which. listen is never called, so a connection to it is refused. If a step fails, Number
    // stays 0, which the user of the class has to check.
    ClosedPort()
    {
        Socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Both the size given and, after getsockname, the size filled in, hence a variable and not
        // a constant.
        socklen_t size = sizeof address;
        if (bind(Socket, reinterpret_cast<sockaddr*>(&address), size) == 0
            && getsockname(Socket, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            Number = ntohs(address.sin_port);
    }
    ~ClosedPort() { close(Socket); }
    // A copy would close the same descriptor a second time, and by then the number might belong to
    // something else.
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    int Number = 0;

private:
    int Socket = -1;
};

// A PostgreSQL ledger that is not there, or that says no: exit 6, the address shown without
// its password, wherever the password was given.
TEST_F(LotOnAFile, ALedgerThatCannotBeReachedOrRefusesIsExitSixAndNoPasswordIsShown)
{
    // Lives to the end of the test, so the port stays taken and closed during every command below.
    const ClosedPort port;
    ASSERT_NE(port.Number, 0);
    const std::string closed = "127.0.0.1:" + std::to_string(port.Number);
    PostgresCluster& cluster = SharedCluster();
    ASSERT_TRUE(cluster.Ready()) << cluster.Why();
    const std::string socket = cluster.SocketUri();
    const std::string host = socket.substr(socket.find('@') + 1, socket.rfind('/') - socket.find('@') - 1);
    // The password stands before the host or among the parameters, and both forms must be masked
    // with the rest of the address unchanged. The first two addresses find nobody listening; the
    // third is answered with a refusal, so the text of the server's answer is covered as well.
    const struct {
        std::string Address;
        std::string Shown;
        const char* Said;
    } ledgers[] = {
        {"postgresql://orn7:s3cret-w0rd@" + closed + "/postgres", "postgresql://orn7:***@" + closed + "/postgres",
         "cannot be reached"},
        {"postgres://orn7@" + closed + "/postgres?password=s3cret-w0rd&connect_timeout=10",
         "postgres://orn7@" + closed + "/postgres?password=***&connect_timeout=10", "cannot be reached"},
        {"postgresql://orn7:s3cret-w0rd@" + host + "/no_such_database",
         "postgresql://orn7:***@" + host + "/no_such_database",
         "refused"},
    };
    const std::vector<std::vector<std::string>> commands{
        {"create", "L", "--count", "1"}, {"status", "L"}, {"list", "--json"}, {"export", "L", "--csv"}};
    for (const auto& ledger : ledgers)
        for (auto args : commands) {
            SCOPED_TRACE(args[0] + " on " + ledger.Shown);
            // args is a copy made for each round, so the address added here does not pile up in
            // the shared list of commands.
            args.insert(args.end(), {"--ledger", ledger.Address});
            const Result r = Lot(args);
            EXPECT_EQ(r.Code, 6) << r.Err;
            EXPECT_EQ(r.Out, "");
            EXPECT_TRUE(Contains(r.Err, "orn7: the ledger " + ledger.Shown + " " + ledger.Said)) << r.Err;
            // Only the beginning of the password is looked for, so a message that shows it cut
            // short fails as well.
            EXPECT_FALSE(Contains(r.Err, "s3cret")) << r.Err;
        }
    // From the environment too.
    const Result r = LotIn({"ORN7_LEDGER=" + ledgers[0].Address}, {"list"});
    EXPECT_EQ(r.Code, 6) << r.Err;
    EXPECT_FALSE(Contains(r.Err, "s3cret")) << r.Err;
}

// The words are the user's language, the columns as wide as their longest, counted in
// characters: the Polish headings have letters of two bytes.
TEST_F(LotOnAFile, TheTablesSpeakTheUsersLanguageInAlignedColumns)
{
    ASSERT_NO_FATAL_FAILURE(MakeLot("łódź", 2));
    auto now = Station();
    Settle(*now, Claim(*now, Begin(*now, "łódź", "stanowisko-1"), "A", 1), UnitState::Programmed);
    const Result list = Lot({"list"}, "pl_PL.UTF-8");
    ASSERT_EQ(list.Code, 0) << list.Err;
    const auto lines = LinesOf(list.Out);
    ASSERT_EQ(lines.size(), 2u) << list.Out;
    EXPECT_TRUE(lines[0].starts_with("PARTIA")) << lines[0];
    // Counts characters in UTF-8 by skipping the continuation bytes, those of the form 10xxxxxx.
    // "łódź" has 7 bytes but 4 characters; padding by bytes would leave the row and its heading
    // unequal here.
    const auto columns = [](const std::string& line) {
        std::size_t n = 0;
        for (const char c : line)
            n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        return n;
    };
    // The last column is aligned to the right, so heading and row end at the same character when
    // the widths are right.
    EXPECT_EQ(columns(lines[0]), columns(lines[1])) << list.Out;
    const Result status = Lot({"status", "łódź"}, "pl_PL.UTF-8");
    ASSERT_EQ(status.Code, 0) << status.Err;
    EXPECT_TRUE(status.Out.starts_with("Partia:")) << status.Out;
    // The error messages are translated too, down to the Polish quotation marks, while the exit
    // status stays 8 for scripts in any language.
    const Result gone = Lot({"status", "nie ma"}, "pl_PL.UTF-8");
    EXPECT_EQ(gone.Code, 8);
    EXPECT_TRUE(Contains(gone.Err, "partii „nie ma” nie ma w rejestrze")) << gone.Err;
}

}  // namespace
}  // namespace orn7::test
