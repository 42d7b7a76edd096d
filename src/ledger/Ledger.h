// The lot ledger: how many units of a lot are done, which failed and why, and which firmware
// each got, kept in a database that outlives any one station and that several stations
// share: a SQLite file on one machine, a PostgreSQL database across a factory.
//
// A station takes a place of the lot (a claim, committed in the ledger) before the first
// byte goes to a unit, and settles it when the unit's run ends: programmed counts; failed,
// declined and interrupted give the place back. At every moment, over every station and
// port, programmed + claimed <= count.
//
// Each station run renews a lease while it runs (Renew, every LeaseRenewal; claiming and
// settling renew it too). The claims of a run whose lease has lapsed (the station was killed,
// lost its power or its machine) are settled as interrupted by whoever looks next: a claim,
// a status. A run that comes back later may still settle them with its own record.
//
// When the database cannot be reached, a call fails with Problem::Unreachable and nothing
// is lost: claiming the same port unit again and settling the same claim again with the
// same record are harmless, so a station keeps its settlements and repeats them later.
//
// A Ledger is safe to use from several threads (one call at a time goes to its database).
// It prints nothing: every failure comes back in the user's words, a password never among
// them.
#pragma once

#include "base/Failure.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orn7::ledger {

using namespace std::chrono_literals;

// A unit's run takes a minute and a half at 9600 baud; a lease outlives a ledger that is
// away for about a minute in the middle of it (a server restart, a network switch's
// reboot), while a station killed on the last places holds them back for two minutes at
// most.
constexpr std::chrono::milliseconds DefaultLease = 120s;
constexpr std::chrono::milliseconds LeaseRenewal = 30s;

// Where a caller branches on what went wrong.
enum class Problem {
    Unreachable,    // the database cannot be reached now (down, restarting, network, busy): try again later
    Refused,        // the database answered with an error (permissions, a damaged file, a bad address)
    Invalid,        // what was asked is wrong in itself (an empty name, a count of 0, an unknown kind of address)
    SchemaTooNew,   // a newer orn7 keeps this ledger
    LotExists,
    NoSuchLot,
    LotFull,        // every place is programmed
    PlacesHeld,     // every place not programmed is claimed by a run under way: one may come back
    OtherFirmware,  // the lot is bound to another firmware image
    Conflict,       // the claim or the station run does not allow it (settled otherwise, ended, not this run's)
};

struct LedgerFailure {
    Problem Kind;
    std::string Text;  // one line, in the user's language
};

// ---- where the ledger is ----

enum class Backend { Sqlite, Postgres };

struct Location {
    Backend Kind = Backend::Sqlite;
    std::string Target;  // the SQLite file's path, or the libpq URI as given
    std::string Shown;   // for messages: a URI's password replaced
    bool Default = false;  // the user's own data folder, made when missing
};

// given: --ledger's value; empty: the environment's ORN7_LEDGER, else the SQLite file in
// the user's data folder. A file path or sqlite:PATH is SQLite; postgresql://... or
// postgres://... is PostgreSQL.
[[nodiscard]] Failure<LedgerFailure> Locate(const std::string& given, Location& location);
// $XDG_DATA_HOME/orn7/ledger.sqlite, ~/.local/share/orn7/ledger.sqlite, or on Windows
// %LOCALAPPDATA%\orn7\ledger.sqlite; empty when the system names no such folder.
std::string DefaultLedgerPath();
// The address with any password in it replaced by "***".
std::string Redacted(const std::string& address);

// ---- what the ledger keeps ----

// The report's fields of one unit, as the station made them.
struct UnitRecord {
    std::string Port;
    std::string Outcome;  // the report's outcome code ("programmed", "declined", ...)
    int ExitCode = 0;
    std::optional<std::string> VersionBefore;
    std::string ContainerVersion;
    double Seconds = 0;
    std::string Failure;
    std::uint64_t Frames = 0;
    std::uint64_t Resends = 0;
    std::optional<std::string> VersionAfter;
    std::string ContainerSha256;
    std::string ImageSha256;
    std::uint64_t Sequence = 0;  // the station-wide number of the unit in its run
    std::string Start;           // ISO 8601 UTC, as the station took them
    std::string End;
    std::string AdapterVendor;
    std::string AdapterProduct;
    std::string AdapterSerial;
    std::string AdapterDescription;
    std::string Operator;
    std::string Host;
    std::optional<std::string> SignedBy;  // the key id of its container's good signature
};

// How a claim ended. Excess is the ledger's own: a unit programmed after its claim had
// lapsed and its place had gone to another unit; it is kept, and counted apart.
enum class UnitState { Claimed, Programmed, Failed, Declined, Interrupted, Excess };
const char* StateName(UnitState state);  // "claimed", "programmed", ... (never translated)

struct LotSpec {
    std::string Name;
    std::uint64_t Count = 0;
    std::string ImageSha256;                // the firmware every unit must get (64 hex digits)
    std::string ContainerSha256;            // may be empty
    std::string ContainerVersion;           // may be empty
    std::optional<std::string> KeyId;       // the key that signed the firmware, when known
    std::string CreatedBy;                  // the operator, may be empty
};

// Times are the ledger's clock (the database server's for PostgreSQL), milliseconds since
// 1970 UTC: every station of a lot reads the same clock.
struct Lot {
    std::int64_t Id = 0;
    LotSpec Spec;
    std::int64_t CreatedAt = 0;
};

struct Tally {
    std::uint64_t Programmed = 0;
    std::uint64_t Failed = 0;
    std::uint64_t Declined = 0;
    std::uint64_t Interrupted = 0;
    std::uint64_t InProgress = 0;
    std::uint64_t Excess = 0;
    std::optional<std::int64_t> First;  // the first unit's claim
    std::optional<std::int64_t> Last;   // the last unit's settlement
    double UnitsAnHour = 0;             // programmed units over [First, Last]; 0 before there is a span
};

struct LotStatus {
    ledger::Lot Lot;
    Tally Total;
    std::uint64_t Left = 0;  // count - programmed - in progress
    struct Station {
        std::string Name;
        Tally Units;
    };
    struct Port {
        std::string Station;
        std::string Name;
        Tally Units;
    };
    std::vector<Station> Stations;  // by name
    std::vector<Port> Ports;        // by station, then port
    std::uint64_t SettledNow = 0;   // lapsed claims that this status settled as interrupted
};

struct LotSummary {
    ledger::Lot Lot;
    Tally Units;
};

// One unit as the ledger holds it, for an export.
struct StoredUnit {
    std::int64_t Id = 0;  // the ledger's order of claims
    std::string Lot;
    std::string StationRun;
    std::string Station;
    std::uint64_t PortUnit = 0;  // first, second, ... unit on its port in its station run
    UnitState State = UnitState::Claimed;
    std::int64_t ClaimedAt = 0;
    std::optional<std::int64_t> SettledAt;
    UnitRecord Record;  // as settled; a claim under way has its port and sequence alone
};

// An export's columns, in order, and one unit's values in them: the caller renders JSON
// lines or CSV.
using Field = std::variant<std::monostate, std::string, std::int64_t, double, bool>;
const std::vector<std::string>& ExportColumns();
std::vector<Field> ExportFields(const StoredUnit& unit);

// ---- a station run and its claims ----

struct StationRun {
    std::string Id;  // fresh for every run: 32 hexadecimal digits
    std::int64_t LotId = 0;
    std::string LotName;
    std::uint64_t Count = 0;
    std::string Station;
};

struct Claim {
    std::int64_t Id = 0;
    std::string StationRun;
    std::int64_t LotId = 0;
    std::string Port;
    std::uint64_t PortUnit = 0;
    std::uint64_t Sequence = 0;
};

struct LotFill {
    std::uint64_t Count = 0;
    std::uint64_t Programmed = 0;
    std::uint64_t Claimed = 0;
    bool Full() const { return Programmed >= Count; }
};

// A station run's id: 32 hexadecimal digits, fresh every time (BeginRun makes one; a station
// without a lot makes its own).
std::string FreshRunId();

struct Options {
    std::chrono::milliseconds Lease = DefaultLease;
    // How long a SQLite call waits for another process's transaction before it says the
    // ledger is busy (Problem::Unreachable).
    std::chrono::milliseconds BusyWait = 10s;
    // Added to the ledger's clock: lets a test move time on past a lease without waiting.
    std::chrono::milliseconds ClockShift{0};
};

class Database;

class Ledger {
public:
    // Opens the ledger, creating its tables on first use and bringing an older one's up to
    // date; a ledger kept by a newer orn7 is refused (Problem::SchemaTooNew).
    [[nodiscard]] static Failure<LedgerFailure> Open(const Location& where, const Options& options,
                                                     std::unique_ptr<Ledger>& ledger);
    ~Ledger();
    Ledger(const Ledger&) = delete;
    Ledger& operator=(const Ledger&) = delete;

    const Location& Where() const;
    // The ledger's layout version that this program keeps.
    static int SchemaVersion();

    [[nodiscard]] Failure<LedgerFailure> CreateLot(const LotSpec& spec, Lot& lot);
    [[nodiscard]] Failure<LedgerFailure> FindLot(const std::string& name, Lot& lot);
    [[nodiscard]] Failure<LedgerFailure> ListLots(std::vector<LotSummary>& lots);
    // Settles the lot's lapsed claims first.
    [[nodiscard]] Failure<LedgerFailure> Status(const std::string& name, LotStatus& status);
    // Every unit of the lot, in the order of their claims.
    [[nodiscard]] Failure<LedgerFailure> Export(const std::string& name, std::vector<StoredUnit>& units);

    // A station run on the lot, for a container whose image has imageSha256 and that carries
    // a good signature by the key signedBy (none: no trusted key checked one). Another firmware
    // than the lot's is refused (Problem::OtherFirmware), and so is, on a lot whose firmware
    // was signed, a container that its key did not sign.
    [[nodiscard]] Failure<LedgerFailure> BeginRun(const std::string& lot, const std::string& imageSha256,
                                                  const std::string& station, StationRun& run,
                                                  const std::optional<std::string>& signedBy = std::nullopt);
    [[nodiscard]] Failure<LedgerFailure> Renew(const StationRun& run);
    // A place for the portUnit-th unit on port (sequence: its number station-wide), before
    // the unit is touched. Problem::LotFull, Problem::PlacesHeld when there is none. The same
    // run, port and port unit again gives the same claim back.
    [[nodiscard]] Failure<LedgerFailure> ClaimPlace(const StationRun& run, const std::string& port,
                                                    std::uint64_t portUnit, std::uint64_t sequence, Claim& claim);
    // How the unit's run ended (not Claimed, not Excess), with its record. Settling again as
    // before is harmless; stored says what the ledger holds afterwards (Excess for a unit
    // programmed after its place had gone to another).
    [[nodiscard]] Failure<LedgerFailure> Settle(const Claim& claim, UnitState state, const UnitRecord& record,
                                                UnitState& stored);
    // Nothing reached the unit (another program took its port first): the claim goes, as if
    // it had never been made. Only a claim of this run that is not settled.
    [[nodiscard]] Failure<LedgerFailure> Release(const Claim& claim);
    // How full the run's lot is now: its count, the units programmed and the claims under way.
    [[nodiscard]] Failure<LedgerFailure> Fill(const StationRun& run, LotFill& fill);
    // The run is over: claims it left unsettled are settled as interrupted.
    [[nodiscard]] Failure<LedgerFailure> EndRun(const StationRun& run);

private:
    struct Impl;
    explicit Ledger(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace orn7::ledger
