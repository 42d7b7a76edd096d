// orn7 lot: the lots of a ledger that stations share, made, looked at and exported: what a
// production engineer asks of a lot, and what a script reads of it.
#include "cli/Args.h"
#include "cli/Commands.h"
#include "cli/Terminal.h"
#include "cli/TrustOptions.h"
#include "firmware/Firmware.h"
#include "i18n/IsoTime.h"
#include "i18n/Messages.h"
#include "i18n/Printable.h"
#include "ledger/Ledger.h"
#include "runs/Container.h"
#include "runs/FileOut.h"
#include "runs/Json.h"
#include "runs/Outcome.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace orn7::cli {
namespace {

using i18n::Format;
using i18n::Printable;
using i18n::Tr;
using ledger::Problem;
using runs::ExitCode;
using runs::JsonString;

// Makes, shows, lists and exports the lots of a ledger. CmdLot picks the subcommand by name.
// Create checks the command line, loads the container and only then opens the ledger and stores
// the lot with the container's sums and signing key; Status, List and Export share OnTheLedger,
// which parses, opens the ledger and runs their body on it. A failure of the ledger goes through
// Refused, which turns its kind into an exit status. Results go to standard output and end in
// Written, save for the CSV, which is written as bytes and checked on its own.
constexpr const char* LotUsage = i18n::TrLater(
    "usage: orn7 lot create NAME --count N [--file FILE] [--expect-sha256 HEX] [--ledger URL]\n"
    "                       [--trust KEY.pub...] [--signature FILE]\n"
    "       orn7 lot status NAME [--ledger URL] [--json]\n"
    "       orn7 lot list [--ledger URL] [--json]\n"
    "       orn7 lot export NAME [--ledger URL] [--csv]\n"
    "\n"
    "A lot is a number of units to be programmed with one firmware, kept in a ledger that\n"
    "outlives any one station and that several stations share (orn7 station --lot NAME): how\n"
    "many units are programmed, which failed and why, and which firmware each got. NAME is the\n"
    "lot's own text, 1 to 200 bytes without control characters.\n"
    "\n"
    "  create   make the lot NAME of N units for the firmware of the container FILE (the\n"
    "           built-in one without --file): the SHA-256 of the memory image it gives a unit\n"
    "           is bound to the lot, and a station with another container is refused;\n"
    "           with trusted keys known, the container must carry a good signature by one of\n"
    "           them, and that key is bound to the lot too\n"
    "  status   how far the lot is: its count; the units programmed, failed, declined,\n"
    "           interrupted and in progress (claimed by a run under way), and the places\n"
    "           left; the same per station and per port; units an hour (the units programmed\n"
    "           over the time from the first claim to the last settlement); the first claim's\n"
    "           time and the last settlement's (UTC). A claim whose station stopped during its\n"
    "           run (its lease of 2 minutes has lapsed) is settled as interrupted first, and\n"
    "           its place goes back to the lot; standard error says how many were\n"
    "  list     every lot of the ledger, with its count and the same totals\n"
    "  export   every unit of the lot, in the order of the claims: one JSON object a line,\n"
    "           with the fields of orn7 station --report (lot, station_run, station and\n"
    "           port_unit among them), and state (claimed, programmed, failed, declined,\n"
    "           interrupted, or excess: programmed after its claim had lapsed and its place\n"
    "           had gone to another unit), claimed_at and settled_at\n"
    "\n"
    "  --count N       the number of units of the lot, from 1\n"
    "  --file FILE     the firmware container\n"
    "  --expect-sha256 HEX\n"
    "                  make the lot only if HEX (64 hexadecimal digits) is the container's\n"
    "                  SHA-256 or its image's, as orn7 info shows them\n"
    "  --trust KEY.pub trust the release manager's minisign public key KEY.pub (again for more),\n"
    "                  beside the keys installed in the trusted-keys folders\n"
    "  --signature FILE\n"
    "                  the container's minisign signature file (default: FILE.minisig)\n"
    "  --ledger URL    the ledger: a SQLite file on a local disk (its path, or sqlite:PATH),\n"
    "                  or a PostgreSQL database that stations on several machines share\n"
    "                  (postgresql://USER@HOST:PORT/DATABASE, as libpq takes it; a password\n"
    "                  from the URL, PGPASSWORD or the password file is never shown). Without\n"
    "                  it: the environment variable ORN7_LEDGER, else orn7/ledger.sqlite in\n"
    "                  the user's data folder ($XDG_DATA_HOME or ~/.local/share;\n"
    "                  %LOCALAPPDATA% on Windows), made when missing\n"
    "  --json          one JSON object instead of the text (list: a JSON list of them), the\n"
    "                  times in ISO 8601 UTC\n"
    "  --csv           CSV (RFC 4180) instead of JSON lines: a header row, then a row per\n"
    "                  unit; adapter_vendor, adapter_product, adapter_serial and\n"
    "                  adapter_description in place of the adapter object; control\n"
    "                  characters shown as \\xNN\n"
    "\n"
    "Exit status: 0 done; 1 the output could not be written; 2 usage; 3 container invalid or\n"
    "missing, not the one --expect-sha256 names, or not signed by a trusted key; 6 the ledger\n"
    "cannot be reached or refused; 7 the lot exists already; 8 no such lot.\n");

// Asking for help is a success: the text goes to standard output and the status is Ok, unlike the
// usage errors.
int Help()
{
    std::fputs(Tr(LotUsage), stdout);
    return Code(ExitCode::Ok);
}

// ---- the command line ----

// What every lot command is given: the lot's name, where it takes one, and the ledger.
struct LotCommand {
    // Stays empty for a command that takes no name, such as list.
    std::string Name;
    // Without a value when --ledger was not given; an empty value has been refused by ReadCommand,
    // so the two are not confused.
    std::optional<std::string> Ledger;
};

// The command line checked: no unknown option, no value empty (what a script passes for a
// variable that is not set is never taken for a default), and the lot's NAME where the
// command takes one. Nothing when so; otherwise the usage error.
Failure<> ReadCommand(const Args& args, std::initializer_list<std::string_view> valued, bool named,
                      LotCommand& command)
{
    if (!args.Error().empty())
        return args.Error();
    // Goes through every value of a repeated option, so that in two --trust options an empty
    // second one is found too.
    for (const std::string_view option : valued)
        for (const auto& value : args.Values(option))
            if (value.empty())
                return Format(Tr("%s is empty"), std::string(option).c_str());
    const auto& rest = args.Positionals();
    if (named && rest.empty())
        return std::string(Tr("the lot's NAME is missing"));
    // One argument is allowed with a name and none without, so the first surplus one is rest[1] or
    // rest[0]: "lot status A B" complains of B, "lot list A" of A.
    if (rest.size() > (named ? 1u : 0u))
        return Format(Tr("unexpected argument %s"), rest[named ? 1 : 0].c_str());
    if (named && rest[0].empty())
        return std::string(Tr("the lot's NAME is empty"));
    if (named)
        command.Name = rest[0];
    // Command is filled only after the checks have passed; on a usage error it is left as it came.
    command.Ledger = args.Value("--ledger");
    return std::nullopt;
}

// ---- the ledger ----

// A failure of the ledger, said, and the exit status it gives: what was asked that cannot
// be (a name no lot can have, an address that names no ledger) is a usage error.
int Refused(const ledger::LedgerFailure& failure)
{
    // Just the usage error goes through UsageError; the others are stated with Error and a status
    // of their own, so that a script can tell an existing lot from a missing one without reading
    // the text.
    switch (failure.Kind) {
    case Problem::Invalid:
        return UsageError("lot", failure.Text);
    case Problem::LotExists:
        Error(failure.Text);
        return Code(ExitCode::LotExists);
    case Problem::NoSuchLot:
        Error(failure.Text);
        return Code(ExitCode::NoSuchLot);
    // Any other kind, such as a ledger that cannot be reached, shares the one ledger status.
    default:
        Error(failure.Text);
        return Code(ExitCode::Ledger);
    }
}

// Opens the ledger that --ledger, ORN7_LEDGER or the user's data folder names. Nothing when it
// is open; otherwise the exit status, its reason said (never a password: the ledger's texts
// show the address without it).
std::optional<int> OpenLedger(const LotCommand& command, std::unique_ptr<ledger::Ledger>& opened)
{
    ledger::Location where;
    // The empty text stands for "not given" and leaves the choice to Locate: the environment
    // variable, then the user's data folder. Locating comes first and touches where alone; opening
    // needs its result.
    if (const auto failed = ledger::Locate(command.Ledger.value_or(""), where))
        return Refused(*failed);
    if (const auto failed = ledger::Ledger::Open(where, {}, opened))
        return Refused(*failed);
    return std::nullopt;
}

// 0, or the exit status of an output that did not get out (a full disk, a reader gone).
// A command that reads the ledger: its command line checked (flag its one flag; named: it
// takes the lot's NAME), the ledger opened, then body with them.
template <class Body>
int OnTheLedger(int argc, char** argv, std::string_view flag, bool named, Body body)
{
    // The flag is passed in because each command knows just one: --json for status and list, --csv
    // for export. The other is thus no known option there.
    const Args args(argc, argv, {"--ledger"}, {flag});
    if (args.Has("--help"))
        return Help();
    LotCommand command;
    if (auto problem = ReadCommand(args, {"--ledger"}, named, command))
        return UsageError("lot", *problem);
    // The ledger is owned by this frame and lent to body by reference, so body must not keep it
    // beyond its return. The exit status of the command is what body returns.
    std::unique_ptr<ledger::Ledger> ledger;
    if (const auto failed = OpenLedger(command, ledger))
        return *failed;
    return body(args, command, *ledger);
}

// Last step of a command that prints through stdio, since printf only fills a buffer and a full
// disk may show up no earlier than the flush. The flush alone is not enough: ferror also tells of
// a write that failed before it. Without this call a cut output would end with status 0.
int Written()
{
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return Code(ExitCode::Ok);
    Error(Format(Tr("cannot write to standard output: %s"), i18n::SystemErrorText(errno).c_str()));
    return Code(ExitCode::Failed);
}

// ---- what is printed ----

// A time of the ledger (milliseconds since 1970) for a person, or "-" where there is none.
std::string TimeText(const std::optional<std::int64_t>& time)
{
    return time ? i18n::IsoUtcMillis(*time) : std::string("-");
}

// The JSON counterpart of TimeText: a missing time is null, not "-", so that a script need not
// know a placeholder.
std::string JsonTime(const std::optional<std::int64_t>& time)
{
    return time ? JsonString(i18n::IsoUtcMillis(*time)) : std::string("null");
}

// Turns an empty text into null, for fields where empty means not known. Fields that are there in
// any lot, such as its name, go through JsonString directly.
std::string JsonText(const std::string& text)
{
    return text.empty() ? std::string("null") : JsonString(text);
}

// Digits alone, without grouping, so the same text serves the tables and the JSON.
std::string Number(std::uint64_t n)
{
    return std::to_string(n);
}

// A heading and rows in columns two blanks apart: the first `texts` columns are text, left
// aligned; the others numbers, right aligned. Every cell is printable already.
struct Table {
    // Sets the number of columns: Print takes one width per heading cell, so no row may have more
    // cells than this.
    std::vector<std::string> Heading;
    // Counted from the left; one for a table that starts with a name, two where station and port
    // both lead.
    std::size_t Texts = 1;
    std::vector<std::vector<std::string>> Rows;
};

// Works in two passes: the first finds the widest cell of each column, heading included, the
// second pads to it. All rows must therefore be in the table before it is printed.
void Print(const Table& table)
{
    std::vector<std::size_t> widths(table.Heading.size(), 0);
    const auto measure = [&](const std::vector<std::string>& row) {
        // Measured by width on the screen, not in bytes, as translated headings and names may hold
        // characters of several bytes.
        for (std::size_t c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], term::DisplayLength(row[c]));
    };
    measure(table.Heading);
    for (const auto& row : table.Rows)
        measure(row);
    const auto line = [&](const std::vector<std::string>& row) {
        std::string text;
        for (std::size_t c = 0; c < row.size(); ++c) {
            // Cannot go below zero, as measure has seen this same cell. Under the heading FAILED,
            // six wide, the number 12 gets four blanks before it.
            const std::string padding(widths[c] - term::DisplayLength(row[c]), ' ');
            const bool last = c + 1 == row.size();
            if (c < table.Texts)
                text += row[c] + (last ? std::string() : padding);
            else
                text += padding + row[c];
            text += last ? "" : "  ";
        }
        std::printf("%s\n", text.c_str());
    };
    line(table.Heading);
    for (const auto& row : table.Rows)
        line(row);
}

// The tally's columns: excess only in a lot that has such units.
std::vector<std::string> TallyHeading(bool excess)
{
    // The order here and in TallyCells must stay the same, and both must be given the same value
    // of excess; otherwise figures would stand under the wrong heading.
    std::vector<std::string> heading{Tr("PROGRAMMED"), Tr("FAILED"), Tr("DECLINED"), Tr("INTERRUPTED"),
                                     Tr("IN PROGRESS")};
    if (excess)
        heading.emplace_back(Tr("EXCESS"));
    return heading;
}

std::vector<std::string> TallyCells(const ledger::Tally& tally, bool excess)
{
    std::vector<std::string> cells{Number(tally.Programmed), Number(tally.Failed), Number(tally.Declined),
                                   Number(tally.Interrupted), Number(tally.InProgress)};
    if (excess)
        cells.push_back(Number(tally.Excess));
    return cells;
}

// Appends the lists in the order given to a copy of the first and returns it; the fold over the
// comma runs from left to right. Used to put name columns before a tally and further columns after
// it.
template <class... Lists>
std::vector<std::string> Joined(std::vector<std::string> first, const Lists&... more)
{
    (first.insert(first.end(), more.begin(), more.end()), ...);
    return first;
}

std::string Rate(const ledger::Tally& tally)
{
    return Format("%.1f", tally.UnitsAnHour);
}

// Gives fields without the braces around them, so that the caller can set them beside others: the
// lot as a whole, a station or a port. Excess is given even when 0, unlike in the tables, so that
// the keys do not vary.
std::string JsonTally(const ledger::Tally& t)
{
    using Count = unsigned long long;
    // The casts make the counts fit %llu, since the 64-bit type is unsigned long on some platforms
    // and unsigned long long on others.
    return Format("\"programmed\": %llu, \"failed\": %llu, \"declined\": %llu, \"interrupted\": %llu, "
                  "\"in_progress\": %llu, \"excess\": %llu, \"units_an_hour\": %.3f, \"first_claimed_at\": %s, "
                  "\"last_settled_at\": %s",
                  static_cast<Count>(t.Programmed), static_cast<Count>(t.Failed), static_cast<Count>(t.Declined),
                  static_cast<Count>(t.Interrupted), static_cast<Count>(t.InProgress), static_cast<Count>(t.Excess),
                  t.UnitsAnHour, JsonTime(t.First).c_str(), JsonTime(t.Last).c_str());
}

// What the lot is bound to and when it was made, as JSON fields.
std::string JsonLot(const ledger::Lot& lot)
{
    // Fields without braces, as JsonTally gives them. The container's version and sum and the
    // creator may be unknown and then are null; the image's sum is what binds the lot and is
    // written as it is.
    const ledger::LotSpec& spec = lot.Spec;
    return "\"lot\": " + JsonString(spec.Name) + ", \"count\": " + Number(spec.Count)
           + ", \"container_version\": " + JsonText(spec.ContainerVersion) + ", \"container_sha256\": "
           + JsonText(spec.ContainerSha256) + ", \"image_sha256\": " + JsonString(spec.ImageSha256)
           + ", \"signed_by\": " + (spec.KeyId ? JsonString(*spec.KeyId) : std::string("null"))
           + ", \"created_at\": " + JsonString(i18n::IsoUtcMillis(lot.CreatedAt))
           + ", \"created_by\": " + JsonText(spec.CreatedBy);
}

// The places still open in a lot. Units programmed or under way hold a place; failed, declined,
// interrupted and excess ones do not. With a count of 100, 97 programmed, 2 in progress and 5
// failed, 1 is left. The comparison comes first because the numbers are unsigned: 101 held of 100
// would otherwise wrap to a huge number instead of giving 0.
std::uint64_t Left(const ledger::LotSummary& summary)
{
    const std::uint64_t held = summary.Units.Programmed + summary.Units.InProgress;
    return held < summary.Lot.Spec.Count ? summary.Lot.Spec.Count - held : 0;
}

// ---- orn7 lot create ----

// The version as the records of the lot's units name it: "1.05", without a suffix's blank.
std::string VersionAlone(const TFirmWare& container)
{
    std::string version = VersionText(container.Header().Version);
    // Cuts trailing blanks alone: "1.05 " has its last other character at 3, so erasing starts at
    // 4. For a text of blanks alone, or an empty one, npos + 1 is 0 and nothing remains.
    version.erase(version.find_last_not_of(' ') + 1);
    return version;
}

// The lot's spec from the command line and the container it names: the number of units, or
// the usage error, checked before the container is loaded.
Failure<> ReadCreate(const Args& args, ledger::LotSpec& spec)
{
    // Sets nothing but the count in the spec; the rest comes from the container once it is loaded.
    const auto count = args.Value("--count");
    if (!count)
        return std::string(Tr("--count is required"));
    const auto value = ParseCount(*count);
    if (!value)
        return Format(Tr("--count wants a whole number from 1, not \"%s\""), count->c_str());
    spec.Count = *value;
    // No container is at hand yet, so only the text given can be judged here, not whether it names
    // the right container.
    if (const auto expected = args.Value("--expect-sha256"))
        if (auto problem = runs::ExpectedSha256Problem(*expected))
            return problem;
    return std::nullopt;
}

// Says what was bound, from the lot as the ledger gave it back. One unit and several have whole
// sentences of their own, so that each can be translated; names and paths go through Printable
// before they reach the terminal.
void SayMade(const ledger::Ledger& ledger, const ledger::Lot& lot, const std::optional<std::string>& file,
             const runs::ContainerSigner& signer)
{
    const ledger::LotSpec& spec = lot.Spec;
    const std::string name = Printable(spec.Name);
    const char* shown = ledger.Where().Shown.c_str();
    const std::string made =
        spec.Count == 1 ? Format(Tr("Made the lot \"%s\" of 1 unit in the ledger %s."), name.c_str(), shown)
                        : Format(Tr("Made the lot \"%s\" of %llu units in the ledger %s."), name.c_str(),
                                 static_cast<unsigned long long>(spec.Count), shown);
    std::printf("%s\n", made.c_str());
    std::printf("%s\n", Format(Tr("Its firmware: %s (%s), image SHA-256 %s"), Printable(spec.ContainerVersion).c_str(),
                               file ? Printable(*file).c_str() : Tr("built-in container"), spec.ImageSha256.c_str())
                            .c_str());
    // An empty line means there is no signer to name, and then nothing is printed.
    if (const std::string signedBy = SignerLine(signer); !signedBy.empty())
        std::printf("%s\n", signedBy.c_str());
}

int Create(int argc, char** argv)
{
    const Args args(argc, argv, {"--count", "--file", "--expect-sha256", "--ledger", "--trust", "--signature"}, {});
    if (args.Has("--help"))
        return Help();
    LotCommand command;
    ledger::LotSpec spec;
    // The same options as given to Args above, so that none of them can be passed with an empty
    // value; an option added to one list belongs in the other.
    if (auto problem = ReadCommand(args, {"--count", "--file", "--expect-sha256", "--ledger", "--trust", "--signature"}, true,
                               command))
        return UsageError("lot", *problem);
    if (auto problem = ReadCreate(args, spec))
        return UsageError("lot", *problem);
    runs::ContainerChoice choice;
    if (auto problem = ReadContainerChoice(args, choice))
        return UsageError("lot", *problem);

    TFirmWare container;
    runs::ContainerSums sums;
    runs::ContainerSigner signer;
    // Comes before the ledger is opened, so a container that is refused leaves no trace there. The
    // exit status follows from the kind of refusal, by the table that RowOf looks up.
    if (const auto refused = runs::LoadForRun(choice, container, sums, &signer)) {
        Error(refused->Text);
        return Code(runs::RowOf(refused->Kind).Exit);
    }
    // The name and the count come from the command line, the rest from the container just loaded.
    // KeyId stays without a value for an unsigned container, which the output then shows as null
    // or leaves out.
    spec.Name = command.Name;
    spec.ImageSha256 = sums.Image;
    spec.ContainerSha256 = sums.Container;
    spec.ContainerVersion = VersionAlone(container);
    spec.KeyId = signer.KeyId;

    std::unique_ptr<ledger::Ledger> ledger;
    if (const auto failed = OpenLedger(command, ledger))
        return *failed;
    ledger::Lot lot;
    // CreateLot is the step that decides whether the name is free: an existing lot comes back as a
    // failure, and Refused gives it its own exit status.
    if (const auto failed = ledger->CreateLot(spec, lot))
        return Refused(*failed);
    // The lot is bound to what the file held now: one cut at the end of a record would bind
    // a partial image.
    if (choice.File && !choice.Expected && !signer.KeyId)
        Error(Format(Tr("warning: %s"), runs::UnpinnedNote(*choice.File, sums).c_str()));
    SayMade(*ledger, lot, choice.File, signer);
    return Written();
}

// ---- orn7 lot status ----

void SaySettled(std::uint64_t settled)
{
    // Silent when nothing was settled, which keeps standard error empty for the ordinary case. The
    // notice never goes to standard output, where it would spoil the JSON.
    if (settled == 0)
        return;
    std::fprintf(stderr, "%s\n",
                 settled == 1 ? Tr("1 claim whose station had stopped during its run was settled as interrupted; its "
                                   "place is back in the lot.")
                              : Format(Tr("%llu claims whose stations had stopped during their runs were settled as "
                                          "interrupted; their places are back in the lot."),
                                       static_cast<unsigned long long>(settled))
                                    .c_str());
}

// The fields in the order shown. The container's sum, the signer, the creator and the excess are
// left out when there is nothing to say; the main counts stay even at 0, so that their absence is
// not mistaken for zero.
std::vector<std::pair<std::string, std::string>> StatusFields(const ledger::LotStatus& status,
                                                              const std::string& shown)
{
    const ledger::LotSpec& spec = status.Lot.Spec;
    const ledger::Tally& total = status.Total;
    std::vector<std::pair<std::string, std::string>> fields{
        {Tr("Lot:"), Printable(spec.Name)},
        {Tr("Ledger:"), shown},
        {Tr("Firmware:"), spec.ContainerVersion.empty() ? std::string("-") : Printable(spec.ContainerVersion)},
        {Tr("Image SHA-256:"), spec.ImageSha256},
    };
    if (!spec.ContainerSha256.empty())
        fields.emplace_back(Tr("SHA-256:"), spec.ContainerSha256);
    if (spec.KeyId)
        fields.emplace_back(Tr("Signed by:"), Printable(*spec.KeyId));
    fields.emplace_back(Tr("Created:"), i18n::IsoUtcMillis(status.Lot.CreatedAt));
    if (!spec.CreatedBy.empty())
        fields.emplace_back(Tr("Created by:"), Printable(spec.CreatedBy));
    fields.emplace_back(Tr("Count:"), Number(spec.Count));
    fields.emplace_back(Tr("Programmed:"), Number(total.Programmed));
    fields.emplace_back(Tr("Failed:"), Number(total.Failed));
    fields.emplace_back(Tr("Declined:"), Number(total.Declined));
    fields.emplace_back(Tr("Interrupted:"), Number(total.Interrupted));
    fields.emplace_back(Tr("In progress:"), Number(total.InProgress));
    if (total.Excess > 0)
        fields.emplace_back(Tr("Excess:"), Number(total.Excess));
    fields.emplace_back(Tr("Left:"), Number(status.Left));
    fields.emplace_back(Tr("Units an hour:"), Rate(total));
    fields.emplace_back(Tr("First claim:"), TimeText(total.First));
    fields.emplace_back(Tr("Last settlement:"), TimeText(total.Last));
    return fields;
}

// Prints the fields, then one table per station and one per port. A lot that no station has worked
// on has neither, and ends after the fields.
void PrintStatus(const ledger::LotStatus& status, const std::string& shown)
{
    term::PrintFields(StatusFields(status, shown));
    if (status.Stations.empty())
        return;
    // Taken from the total, not from each row, so that every row of both tables has the same
    // columns; a station without such units shows 0.
    const bool excess = status.Total.Excess > 0;
    const std::vector<std::string> rate{Tr("UNITS AN HOUR")};
    Table stations{Joined({Tr("STATION")}, TallyHeading(excess), rate), 1, {}};
    for (const auto& station : status.Stations)
        stations.Rows.push_back(Joined({Printable(station.Name)}, TallyCells(station.Units, excess),
                                       std::vector<std::string>{Rate(station.Units)}));
    // The same tally as above, split further by port. Both leading columns are text, hence the 2,
    // since a port's name alone may occur at several stations.
    Table ports{Joined({Tr("STATION"), Tr("PORT")}, TallyHeading(excess), rate), 2, {}};
    for (const auto& port : status.Ports)
        ports.Rows.push_back(Joined({Printable(port.Station), Printable(port.Name)}, TallyCells(port.Units, excess),
                                    std::vector<std::string>{Rate(port.Units)}));
    std::printf("\n");
    Print(stations);
    std::printf("\n");
    Print(ports);
}

// Builds the whole object as one string and prints it at the end. It carries settled_now too, so a
// script learns of settled claims without reading standard error.
void PrintStatusJson(const ledger::LotStatus& status, const std::string& shown)
{
    std::string json = "{" + JsonLot(status.Lot) + ", \"ledger\": " + JsonString(shown) + ", "
                       + JsonTally(status.Total) + ", \"left\": " + Number(status.Left)
                       + ", \"settled_now\": " + Number(status.SettledNow) + ", \"stations\": [";
    // The comma goes before each item but the first, so a lot without stations gives an empty
    // list.
    for (std::size_t i = 0; i < status.Stations.size(); ++i)
        json += (i ? ", " : "") + std::string("{\"station\": ") + JsonString(status.Stations[i].Name) + ", "
                + JsonTally(status.Stations[i].Units) + "}";
    json += "], \"ports\": [";
    for (std::size_t i = 0; i < status.Ports.size(); ++i)
        json += (i ? ", " : "") + std::string("{\"station\": ") + JsonString(status.Ports[i].Station)
                + ", \"port\": " + JsonString(status.Ports[i].Name) + ", " + JsonTally(status.Ports[i].Units) + "}";
    std::printf("%s]}\n", json.c_str());
}

int Status(int argc, char** argv)
{
    // Settling lapsed claims happens within ledger.Status, so this command may change the ledger
    // although it only shows it; SettledNow tells how many claims this call settled.
    const auto body = [](const Args& args, const LotCommand& command, ledger::Ledger& ledger) {
        ledger::LotStatus status;
        if (const auto failed = ledger.Status(command.Name, status))
            return Refused(*failed);
        SaySettled(status.SettledNow);
        if (args.Has("--json"))
            PrintStatusJson(status, ledger.Where().Shown);
        else
            PrintStatus(status, ledger.Where().Shown);
        return Written();
    };
    return OnTheLedger(argc, argv, "--json", true, body);
}

// ---- orn7 lot list ----

void PrintList(const std::vector<ledger::LotSummary>& lots)
{
    // One lot with excess units is enough to give the column to the whole table, as all rows share
    // one heading.
    bool excess = false;
    for (const auto& lot : lots)
        excess = excess || lot.Units.Excess > 0;
    // Only the name is a text column here; the count is a number and is right aligned with the
    // tally.
    Table table{Joined({Tr("LOT"), Tr("COUNT")}, TallyHeading(excess), std::vector<std::string>{Tr("LEFT")}), 1, {}};
    for (const auto& lot : lots)
        table.Rows.push_back(Joined({Printable(lot.Lot.Spec.Name), Number(lot.Lot.Spec.Count)},
                                    TallyCells(lot.Units, excess), std::vector<std::string>{Number(Left(lot))}));
    Print(table);
}

// Prints as it goes, one lot a line and indented by two blanks. The line break belongs to the
// start of each item, so the closing bracket needs its own only when there were items; an empty
// ledger gives [] on one line.
void PrintListJson(const std::vector<ledger::LotSummary>& lots)
{
    std::fputs("[", stdout);
    for (std::size_t i = 0; i < lots.size(); ++i)
        std::printf("%s\n  {%s, %s, \"left\": %llu}", i ? "," : "", JsonLot(lots[i].Lot).c_str(),
                    JsonTally(lots[i].Units).c_str(), static_cast<unsigned long long>(Left(lots[i])));
    std::fputs(lots.empty() ? "]\n" : "\n]\n", stdout);
}

int List(int argc, char** argv)
{
    const auto body = [](const Args& args, const LotCommand&, ledger::Ledger& ledger) {
        std::vector<ledger::LotSummary> lots;
        if (const auto failed = ledger.ListLots(lots))
            return Refused(*failed);
        // JSON is asked about first, so a script gets an empty list for an empty ledger. In the
        // text form the remark goes to standard error and standard output stays empty, and the
        // status is still 0.
        if (args.Has("--json"))
            PrintListJson(lots);
        else if (lots.empty())
            std::fprintf(stderr, "%s\n",
                         Format(Tr("The ledger %s holds no lot yet."), ledger.Where().Shown.c_str()).c_str());
        else
            PrintList(lots);
        return Written();
    };
    return OnTheLedger(argc, argv, "--json", false, body);
}

// ---- orn7 lot export ----

std::string JsonValue(const ledger::Field& field)
{
    // One overload for each kind of value a field can hold. std::visit needs them all, so a new
    // kind in ledger::Field has to be given its JSON form here. An absent value is null, and a
    // fraction has three decimals: 1.5 becomes 1.500.
    struct Json {
        std::string operator()(std::monostate) const { return "null"; }
        std::string operator()(const std::string& text) const { return JsonString(text); }
        std::string operator()(std::int64_t n) const { return std::to_string(n); }
        std::string operator()(double x) const { return Format("%.3f", x); }
        std::string operator()(bool yes) const { return yes ? "true" : "false"; }
    };
    return std::visit(Json{}, field);
}

// A unit as a station's --report line has it: the adapter's fields in an object of their
// own; then what the ledger made of the unit.
std::string ExportLine(const ledger::StoredUnit& unit)
{
    const std::string_view adapterPrefix = "adapter_";
    // Columns and fields are matched by position, so both must have the same length and order.
    const auto& columns = ledger::ExportColumns();
    const auto fields = ledger::ExportFields(unit);
    std::string line;
    std::string adapter;
    const auto add = [&line](const std::string& name, const std::string& value) {
        line += (line.empty() ? "{" : ", ") + JsonString(name) + ": " + value;
    };
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const std::string& name = columns[i];
        // Such a column is held back and goes into the inner object without its prefix:
        // adapter_vendor becomes the key vendor.
        if (name.starts_with(adapterPrefix)) {
            adapter += (adapter.empty() ? "{" : ", ") + JsonString(name.substr(adapterPrefix.size())) + ": "
                       + JsonValue(fields[i]);
            // The inner object is closed when the next column is no adapter column or there is
            // none, and so takes the place of the run of columns in the line. This counts on the
            // adapter columns standing side by side; in two groups they would give the key
            // "adapter" twice.
            if (i + 1 == columns.size() || !columns[i + 1].starts_with(adapterPrefix))
                add("adapter", adapter + "}");
            continue;
        }
        add(name, JsonValue(fields[i]));
    }
    // The opening brace came with the first field, in add, so only the closing one is missing.
    return line + "}";
}

// RFC 4180: a field with a comma or a quote is quoted, its quotes doubled. A text is made
// printable first, so that a field is one line and nothing in it acts on a terminal.
std::string CsvValue(const ledger::Field& field)
{
    // An absent value is an empty cell; an empty text gives the same, so CSV does not tell the two
    // apart as JSON does.
    if (std::holds_alternative<std::monostate>(field))
        return {};
    // Numbers and booleans are written as in JSON, which needs no quotes: their text holds neither
    // a comma nor a quote.
    if (!std::holds_alternative<std::string>(field))
        return JsonValue(field);
    const std::string text = Printable(std::get<std::string>(field));
    if (text.find_first_of(",\"") == std::string::npos)
        return text;
    std::string quoted = "\"";
    // The text 5" plug, red thus becomes "5"" plug, red", while a text without comma or quote goes
    // out bare.
    for (const char c : text)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// Joins cells that are ready to write: quoting is the caller's work, done by CsvValue for the
// units. The header's column names go in as they are and so must hold no comma or quote.
std::string CsvRow(const std::vector<std::string>& cells)
{
    std::string row;
    for (std::size_t i = 0; i < cells.size(); ++i)
        row += (i ? "," : "") + cells[i];
    return row + "\r\n";
}

// The rows end in CR LF, as RFC 4180 has them, on every system: written as bytes.
int PrintCsv(const std::vector<ledger::StoredUnit>& units)
{
    std::string text = CsvRow(ledger::ExportColumns());
    // Hands over what has gathered and empties the buffer whether or not the write worked; that is
    // enough because both callers stop at a failure.
    const auto flush = [&text]() -> Failure<> {
        const auto failed = runs::WriteStandardOutput(
            {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
        text.clear();
        return failed;
    };
    for (const auto& unit : units) {
        std::vector<std::string> cells;
        for (const auto& field : ledger::ExportFields(unit))
            cells.push_back(CsvValue(field));
        text += CsvRow(cells);
        // Writes in pieces of about 64 KiB (1 << 16 is 65536 bytes), so the text of a large lot is
        // not held in memory as a whole. Checked after whole rows, so a piece can run over by part
        // of a row but does not split one.
        if (text.size() >= 1 << 16)
            if (const auto failed = flush()) {
                Error(*failed);
                return Code(ExitCode::Failed);
            }
    }
    // Sends the rest, below the limit. For a lot without units this is the header row alone, so a
    // reader finds the columns in any case.
    if (const auto failed = flush()) {
        Error(*failed);
        return Code(ExitCode::Failed);
    }
    return Code(ExitCode::Ok);
}

int Export(int argc, char** argv)
{
    const auto body = [](const Args& args, const LotCommand& command, ledger::Ledger& ledger) {
        std::vector<ledger::StoredUnit> units;
        // The units are all fetched before the first line is printed, so a failure of the ledger
        // leaves standard output empty instead of cut short.
        if (const auto failed = ledger.Export(command.Name, units))
            return Refused(*failed);
        // Returns straight away, without Written: PrintCsv does not use stdio's buffer and has
        // reported its own write errors.
        if (args.Has("--csv"))
            return PrintCsv(units);
        // One object a line with no list around them, so a reader can take the units one at a
        // time; a lot without units prints nothing.
        for (const auto& unit : units)
            std::printf("%s\n", ExportLine(unit).c_str());
        return Written();
    };
    return OnTheLedger(argc, argv, "--csv", true, body);
}

}  // namespace

int CmdLot(int argc, char** argv)
{
    using Run = int (*)(int, char**);
    // A new subcommand needs its entry here, its text in LotUsage and its name in the message
    // below, which is not made from this table.
    constexpr std::pair<std::string_view, Run> commands[] = {
        {"create", Create}, {"status", Status}, {"list", List}, {"export", Export}};
    // argv[0] is the word before the subcommand, so fewer than two entries mean that none was
    // given. This must be settled before argv[1] is read.
    if (argc < 2)
        return UsageError("lot", Tr("lot wants a command: create, status, list or export"));
    const std::string_view name = argv[1];
    if (name == "--help" || name == "-h")
        return Help();
    for (const auto& [command, run] : commands)
        if (command == name)
            return run(argc - 1, argv + 1);
    return UsageError("lot", Format(Tr("unknown lot command '%s'"), std::string(name).c_str()));
}

}  // namespace orn7::cli
