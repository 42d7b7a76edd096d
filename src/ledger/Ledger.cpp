/*
 * Counts firmware units into lots in a database that several stations share, so that their claims
 * together do not pass the size of a lot. A caller opens the ledger, creates a lot and begins a
 * station run on it; for a unit it claims a place, then settles or releases the claim, and at last
 * it ends the run. The methods that touch the tables hand a body to Impl::Transact, which guards
 * the one connection, checks the layout, and commits or runs again. Database errors come back as
 * the body's result; refusals by the ledger's own rules leave through captured variables.
 */
#include "ledger/Ledger.h"

#include "i18n/Messages.h"
#include "i18n/Printable.h"
#include "ledger/Database.h"
#include "ledger/Schema.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <mutex>
#include <random>

namespace orn7::ledger {

using i18n::Format;
using i18n::Printable;
using i18n::Tr;

namespace {

// In bytes, not letters: a Polish letter such as "ł" takes two in UTF-8, so a name of 101 of them
// is 202 bytes and does not fit.
constexpr std::size_t MaxName = 200;

// A name is data, bound as a parameter wherever it goes; it is only kept to what a person
// can type and read back on one line.
bool NameFits(const std::string& name)
{
    if (name.empty() || name.size() > MaxName)
        return false;
    // The cast matters where char is signed: a byte of a Polish letter such as 0xC5 would be
    // negative, fall below 0x20 and be taken for a control character.
    return std::none_of(name.begin(), name.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

// A lot whose firmware was signed takes a container signed with the same key only: a unit
// gets nothing that the lot's release manager did not vouch for.
bool SignedAsTheLot(const Lot& lot, const std::optional<std::string>& signedBy)
{
    // A lot without a key takes any container, signed or not. With a key, an empty signedBy
    // compares unequal, so a container whose signature was not checked is turned away like one
    // signed with another key.
    return !lot.Spec.KeyId || lot.Spec.KeyId == signedBy;
}

// Tests for 64 hexadecimal digits and lowers A to F in place, so that sums can be compared as
// plain text afterwards. When it answers false the text may already be partly lowered, so the
// callers pass a copy of what they were given.
bool IsSha256(std::string& text)
{
    if (text.size() != 64)
        return false;
    for (char& c : text) {
        if (c >= 'A' && c <= 'F')
            c = static_cast<char>(c - 'A' + 'a');
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

Value Text(const std::string& text)
{
    return Value{text};
}

// The ledger's integers are signed 64-bit: a value above 2^63 - 1 would come out negative.
// CreateLot refuses a unit count that large before it gets here.
Value Int(std::uint64_t value)
{
    return Value{static_cast<std::int64_t>(value)};
}

// An empty text is kept as NULL, and Row::Text gives "" back for it, so the round trip loses
// nothing. Where empty and absent must stay apart, MaybeText is used instead.
Value TextOrNull(const std::string& text)
{
    return text.empty() ? Value{} : Value{text};
}

Value MaybeText(const std::optional<std::string>& text)
{
    return text ? Value{*text} : Value{};
}

}  // namespace

// Draws four 32-bit words and writes each as eight hexadecimal digits, low byte first, which makes
// 32 digits: the word 0x1234ABCD becomes "cdab3412". No database is asked, so the id exists before
// the run's row does.
std::string FreshRunId()
{
    std::random_device random;
    std::string id;
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 4; ++i) {
        const std::uint32_t word = random();
        for (int shift = 0; shift < 32; shift += 8) {
            const auto byte = (word >> shift) & 0xFF;
            id += digits[byte >> 4];
            id += digits[byte & 0xF];
        }
    }
    return id;
}

namespace {

// In the order of UnitState, because StateOf and StateName cast between an index here and the
// enumeration. The same words stand in the state column and in the SQL texts below, so changing
// one here means changing those statements and the stored rows too.
constexpr const char* StateNames[] = {"claimed", "programmed", "failed", "declined", "interrupted", "excess"};

// A linear search for the name. A word that is not in the list reads as interrupted, a state that
// holds no place in the lot.
UnitState StateOf(const std::string& name)
{
    for (std::size_t i = 0; i < std::size(StateNames); ++i)
        if (name == StateNames[i])
            return static_cast<UnitState>(i);
    return UnitState::Interrupted;
}

// Adds a group of n units in one state to a tally and widens its time span: first is the group's
// earliest claim, last its latest settlement. Units still claimed have no settlement time, so last
// may be empty and then leaves the span's end alone.
void Count(Tally& tally, UnitState state, std::uint64_t n, std::optional<std::int64_t> first,
           std::optional<std::int64_t> last)
{
    switch (state) {
    case UnitState::Claimed:
        tally.InProgress += n;
        break;
    case UnitState::Programmed:
        tally.Programmed += n;
        break;
    case UnitState::Failed:
        tally.Failed += n;
        break;
    case UnitState::Declined:
        tally.Declined += n;
        break;
    case UnitState::Interrupted:
        tally.Interrupted += n;
        break;
    case UnitState::Excess:
        tally.Excess += n;
        break;
    }
    if (first && (!tally.First || *first < *tally.First))
        tally.First = first;
    if (last && (!tally.Last || *last > *tally.Last))
        tally.Last = last;
}

// Units an hour over the span from the first claim to the last settlement: 30 programmed units in
// 1,800,000 ms give 30 * 3,600,000 / 1,800,000 = 60. Without a span longer than zero or a
// programmed unit the rate stays unset, which also avoids a division by zero. Call it after the
// last Count on the tally, since later units would not be in the rate.
void Rate(Tally& tally)
{
    if (tally.First && tally.Last && *tally.Last > *tally.First && tally.Programmed > 0)
        tally.UnitsAnHour = static_cast<double>(tally.Programmed) * 3600000.0
                            / static_cast<double>(*tally.Last - *tally.First);
}

// LotOf reads these by position, from id in cell 0 to created_by in cell 8: a column added or
// moved here must be added or moved there as well.
const char* const LotColumns = "id, name, unit_count, image_sha256, container_sha256, container_version, key_id, "
                               "created_at, created_by";

Lot LotOf(const Row& row)
{
    Lot lot;
    lot.Id = row.Int(0);
    lot.Spec.Name = row.Text(1);
    lot.Spec.Count = static_cast<std::uint64_t>(row.Int(2));
    lot.Spec.ImageSha256 = row.Text(3);
    lot.Spec.ContainerSha256 = row.Text(4);
    lot.Spec.ContainerVersion = row.Text(5);
    lot.Spec.KeyId = row.MaybeText(6);
    lot.CreatedAt = row.Int(7);
    lot.Spec.CreatedBy = row.Text(8);
    return lot;
}

// The record's columns in the order that RecordValues binds them, from $first on.
const char* const RecordColumns = "outcome, exit_code, version_before, container_version, seconds, failure, frames, "
                                  "resends, version_after, container_sha256, image_sha256, unit_start, unit_end, "
                                  "adapter_vendor, adapter_product, adapter_serial, adapter_description, operator, host, "
                                  "signed_by";
// Must equal the number of names in RecordColumns and of values in RecordValues. Set higher,
// RecordAssignments would go on past the last name and write assignments without a column; set
// lower, it would leave the last columns out.
constexpr int RecordColumnCount = 20;

// One value for each name in RecordColumns, in the same order, since the statement pairs them by
// number alone. Two values swapped here would land in each other's columns, and RecordOf would
// read them back just as wrongly.
std::vector<Value> RecordValues(const UnitRecord& r)
{
    return {Text(r.Outcome), Value{static_cast<std::int64_t>(r.ExitCode)}, MaybeText(r.VersionBefore),
            TextOrNull(r.ContainerVersion), Value{r.Seconds}, TextOrNull(r.Failure), Int(r.Frames), Int(r.Resends),
            MaybeText(r.VersionAfter), TextOrNull(r.ContainerSha256), TextOrNull(r.ImageSha256), TextOrNull(r.Start),
            TextOrNull(r.End), TextOrNull(r.AdapterVendor), TextOrNull(r.AdapterProduct), TextOrNull(r.AdapterSerial),
            TextOrNull(r.AdapterDescription), TextOrNull(r.Operator), TextOrNull(r.Host), MaybeText(r.SignedBy)};
}

// "outcome = $5, exit_code = $6, ...".
std::string RecordAssignments(int first)
{
    std::string columns = RecordColumns;
    std::string assignments;
    std::size_t at = 0;
    for (int i = 0; i < RecordColumnCount; ++i) {
        // The split counts on a comma and exactly one space between names: after "outcome" the
        // comma is at 7, and the next name starts at 9. The last name has no comma after it and
        // runs to the end of the list.
        const std::size_t comma = columns.find(',', at);
        const std::string name = columns.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        if (!assignments.empty())
            assignments += ", ";
        assignments += name + " = $" + std::to_string(first + i);
        at = comma == std::string::npos ? columns.size() : comma + 2;
    }
    return assignments;
}

// Takes its cells from first onwards in the order of RecordColumns; c++ steps through them, so
// these lines must keep that order. Port and Sequence are not among the record's columns, and
// Export fills them in from the unit's own.
UnitRecord RecordOf(const Row& row, std::size_t first)
{
    UnitRecord r;
    std::size_t c = first;
    r.Outcome = row.Text(c++);
    r.ExitCode = static_cast<int>(row.Int(c++));
    r.VersionBefore = row.MaybeText(c++);
    r.ContainerVersion = row.Text(c++);
    r.Seconds = row.Real(c++);
    r.Failure = row.Text(c++);
    r.Frames = static_cast<std::uint64_t>(row.Int(c++));
    r.Resends = static_cast<std::uint64_t>(row.Int(c++));
    r.VersionAfter = row.MaybeText(c++);
    r.ContainerSha256 = row.Text(c++);
    r.ImageSha256 = row.Text(c++);
    r.Start = row.Text(c++);
    r.End = row.Text(c++);
    r.AdapterVendor = row.Text(c++);
    r.AdapterProduct = row.Text(c++);
    r.AdapterSerial = row.Text(c++);
    r.AdapterDescription = row.Text(c++);
    r.Operator = row.Text(c++);
    r.Host = row.Text(c++);
    r.SignedBy = row.MaybeText(c++);
    return r;
}

}  // namespace

// The inverse of StateOf, and also the word that Settle writes to the state column. The index is
// not checked, so state must be one of the named values.
const char* StateName(UnitState state)
{
    return StateNames[static_cast<std::size_t>(state)];
}

// What a ledger keeps between calls, and the steps its methods share. Transact takes Lock, and the
// other helpers run inside it, on its connection. Lock is not recursive: a helper or a body that
// called Transact again would wait for itself.
struct Ledger::Impl {
    Location Where;
    Options Settings;
    std::unique_ptr<Database> Db;
    std::mutex Lock;  // one call at a time on the connection
    bool LayoutSeen = false;  // on this connection: the layout is this program's

    // Puts a database error into the ledger's words and names the ledger. Unique and Retry are
    // dropped on the way, so whoever needs them must look before calling this, as CreateLot and
    // Transact do.
    LedgerFailure Said(const DbError& error) const
    {
        if (error.Kind == Problem::Unreachable)
            return {Problem::Unreachable,
                    Format(Tr("the ledger %s cannot be reached: %s"), Where.Shown.c_str(), error.Text.c_str())};
        return {Problem::Refused, Format(Tr("the ledger %s refused: %s"), Where.Shown.c_str(), error.Text.c_str())};
    }

    LedgerFailure NoSuchLot(const std::string& name) const
    {
        return {Problem::NoSuchLot, Format(Tr("there is no lot \"%s\" in the ledger %s"), Printable(name).c_str(),
                                           Where.Shown.c_str())};
    }

    // The layout's version: 0 for an empty database.
    Failure<LedgerFailure> ReadVersion(int& version)
    {
        Database& db = *Db;
        // Stays 0 when there is no orn7_meta table, which Layout takes as an empty database to be
        // filled. HasTable needs a transaction, so the caller must have begun one.
        version = 0;
        bool exists = false;
        if (const auto failed = db.HasTable("orn7_meta", exists))
            return Said(*failed);
        if (!exists)
            return {};
        std::vector<Row> rows;
        if (const auto failed = db.Run("SELECT value FROM orn7_meta WHERE name = 'schema_version'", {}, &rows))
            return Said(*failed);
        const std::string text = rows.empty() ? std::string() : rows[0].Text(0);
        // The whole text must be a number of 1 or more. "3x" stops before its end, an empty or
        // missing value does not parse, and "0" is refused because 0 already means an empty
        // database.
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), version);
        if (error != std::errc() || end != text.data() + text.size() || version < 1)
            return LedgerFailure{Problem::Refused,
                                 Format(Tr("the ledger %s has a layout this orn7 does not know (version \"%s\")"),
                                        Where.Shown.c_str(), Printable(text).c_str())};
        // Refused before anything is written, since this program cannot know what a later layout
        // expects of its rows.
        if (version > CurrentSchema)
            return LedgerFailure{Problem::SchemaTooNew,
                                 Format(Tr("the ledger %s is kept by a newer orn7 (its layout is version %d, this "
                                           "orn7 knows up to version %d): use that orn7 or a newer one"),
                                        Where.Shown.c_str(), version, CurrentSchema)};
        return {};
    }

    // Creates the tables on an empty database, brings an older layout up to date, refuses a
    // newer one. Looked at first without the write lock, which another station may hold:
    // nearly always there is nothing to do.
    Failure<LedgerFailure> Layout()
    {
        Database& db = *Db;
        int version = 0;
        if (const auto failed = db.Begin(false))
            return Said(*failed);
        auto failed = ReadVersion(version);
        // Ends the reading transaction whatever it found. Nothing was written, so there is nothing
        // to commit, and Begin(true) below needs the connection free of it.
        db.Rollback();
        if (failed)
            return failed;
        if (version == CurrentSchema)
            return {};
        // Under the layout's lock, in one transaction: two programs starting on a fresh
        // ledger do not both make it, and a migration is done whole or not at all.
        if (const auto begun = db.Begin(true))
            return Said(*begun);
        // Undoes what was done so far, then reports. The exits between Begin(true) and Commit must
        // roll back, or the connection would be left inside an open transaction.
        const auto fail = [&](const DbError& error) {
            db.Rollback();
            return Failure<LedgerFailure>(Said(error));
        };
        // An empty text means that Begin(true) already keeps others out, and there is no statement
        // to run.
        if (!db.LayoutLock().empty())
            if (const auto locked = db.Run(db.LayoutLock(), {}))
                return fail(*locked);
        // Read again now that the lock is held: another program may have made or migrated the
        // tables since the first look. If it did, neither branch below applies and the commit
        // closes an empty transaction.
        if ((failed = ReadVersion(version))) {
            db.Rollback();
            return failed;
        }
        if (version == 0) {
            for (const auto& statement : LayoutStatements(CurrentSchema, db.KeyColumn()))
                if (const auto made = db.Run(statement, {}))
                    return fail(*made);
        } else if (version < CurrentSchema) {
            // One step for each version in between: from 1, with CurrentSchema at 3, the
            // statements for 1 run and then those for 2. The new version is noted after the last
            // step, in the same transaction, so a failure on the way leaves the old number with
            // the old tables.
            for (int from = version; from < CurrentSchema; ++from)
                for (const auto& statement : MigrationStatements(from))
                    if (const auto migrated = db.Run(statement, {}))
                        return fail(*migrated);
            if (const auto noted = db.Run("UPDATE orn7_meta SET value = $1 WHERE name = 'schema_version'",
                                          {Value{std::to_string(CurrentSchema)}}))
                return fail(*noted);
        }
        if (const auto committed = db.Commit())
            return fail(*committed);
        return {};
    }

    // Runs body in one transaction, on a connection made again where the last one was lost;
    // a transaction that lost a race (PostgreSQL's serialisation failures) runs again. What
    // body finds (a full lot, say) goes to its own out-parameters: its work is committed.
    template <class Body>
    Failure<LedgerFailure> Transact(bool write, Body body)
    {
        // Held over all attempts, so that threads sharing this ledger cannot mix their statements
        // in one transaction. It also guards LayoutSeen.
        std::lock_guard lock(Lock);
        Database& db = *Db;
        constexpr int Attempts = 8;
        for (int attempt = 1;; ++attempt) {
            bool fresh = false;
            // A failure to connect goes straight to the caller: it is not among the errors that
            // are tried again here.
            if (const auto failed = db.Connect(fresh))
                return Said(*failed);
            // A connection made again may find a ledger that a newer orn7 has taken over since.
            LayoutSeen = LayoutSeen && !fresh;
            // The layout is checked once for each connection, not for each transaction. LayoutSeen
            // is set only after Layout succeeded, so a failed check is repeated by the next call.
            if (!LayoutSeen) {
                if (const auto failed = Layout())
                    return failed;
                LayoutSeen = true;
            }
            if (const auto failed = db.Begin(write)) {
                // A connection that the server dropped while idle is only found out now: one
                // more go, on a new one.
                if (!fresh && attempt == 1 && db.Lost())
                    continue;
                return Said(*failed);
            }
            // The time comes from the database, so stations whose own clocks differ still judge
            // leases by the same one. ClockShift is added once here, and the bodies use the
            // shifted time for whatever they store or compare.
            std::int64_t now = 0;
            auto failed = db.Now(now);
            if (!failed)
                failed = body(db, now + Settings.ClockShift.count());
            if (!failed)
                failed = db.Commit();
            if (!failed)
                return {};
            // Reached when the clock, the body or the commit failed; the connection must be out of
            // the transaction before the next Begin.
            db.Rollback();
            // An error marked Retry runs the body again from the start, up to the eighth attempt.
            // A body must therefore set its results afresh on each pass and not add to what an
            // earlier pass left behind.
            if (!failed->Retry || attempt == Attempts)
                return Said(*failed);
        }
    }

    // Settles as interrupted the claims of the lot's runs whose lease has lapsed.
    Failure<DbError> SettleLapsed(Database& db, std::int64_t lot, std::int64_t now, std::uint64_t* settled)
    {
        // A lease is lapsed when lease_until is less than now, so one that ends at this very
        // millisecond still holds. The rows are marked 'lapse', which lets Settle tell this
        // assumption from a station's own report. The reason is stored already translated, in the
        // language of the program that writes it. Callers hold the lot's lock, since this frees
        // places.
        std::vector<Row> rows;
        if (const auto failed = db.Run(
                "UPDATE orn7_units SET state = 'interrupted', settled_by = 'lapse', settled_at = $2,"
                " outcome = 'interrupted', exit_code = 130, failure = $3"
                " WHERE lot_id = $1 AND state = 'claimed' AND station_run IN"
                " (SELECT id FROM orn7_station_runs WHERE lot_id = $1 AND lease_until < $2) RETURNING id",
                {Value{lot}, Value{now}, Text(Tr("the station stopped during the run: the unit may be half-programmed"))},
                &rows))
            return failed;
        // Added, not set, and the pointer may be null: ClaimPlace has no use for the number,
        // Status reports it.
        if (settled)
            *settled += rows.size();
        return {};
    }

    // The lot's row, locked against other changes to its units until the transaction ends.
    Failure<DbError> LockLot(Database& db, std::int64_t id, std::uint64_t& count)
    {
        // Must come before the places are counted. Without the lock, two stations could both see 9
        // of 10 places taken and both claim the tenth. A missing row gives a count of 0, with
        // which ClaimPlace finds no place to give.
        std::vector<Row> rows;
        if (const auto failed = db.Run("SELECT unit_count FROM orn7_lots WHERE id = $1" + db.LockRow(), {Value{id}}, &rows))
            return failed;
        count = rows.empty() ? 0 : static_cast<std::uint64_t>(rows[0].Int(0));
        return {};
    }

    // Counts the units that take up a place in the lot: those programmed and those under way.
    // Failed, declined, interrupted and excess units take none, so another unit may have their
    // place.
    Failure<DbError> Held(Database& db, std::int64_t lot, std::uint64_t& programmed, std::uint64_t& claimed)
    {
        std::vector<Row> rows;
        if (const auto failed = db.Run("SELECT state, COUNT(*) FROM orn7_units WHERE lot_id = $1 AND state IN "
                                       "('programmed', 'claimed') GROUP BY state",
                                       {Value{lot}}, &rows))
            return failed;
        // Cleared first, because GROUP BY gives no row at all for a state without units.
        programmed = claimed = 0;
        for (const auto& row : rows)
            (row.Text(0) == "programmed" ? programmed : claimed) = static_cast<std::uint64_t>(row.Int(1));
        return {};
    }

    // Moves the end of the lease to now plus the lease's length: at 1,000,000 ms, a lease of
    // 60,000 ms then runs to 1,060,000. A run whose lease has lapsed is renewed too, as long as it
    // has not ended. live turns false when no row matched: the run has ended or is unknown.
    Failure<DbError> RenewIn(Database& db, const std::string& run, std::int64_t now, bool& live)
    {
        std::vector<Row> rows;
        if (const auto failed = db.Run("UPDATE orn7_station_runs SET lease_until = $2 WHERE id = $1 AND ended_at IS "
                                       "NULL RETURNING id",
                                       {Value{run}, Value{now + Settings.Lease.count()}}, &rows))
            return failed;
        live = !rows.empty();
        return {};
    }

    // Said when RenewIn found no run to renew. The id itself is left out of the message.
    LedgerFailure RunGone() const
    {
        return {Problem::Conflict, Format(Tr("the ledger %s has no station run of that id under way (it has ended)"),
                                          Where.Shown.c_str())};
    }
};

Ledger::Ledger(std::unique_ptr<Impl> impl)
    : impl_(std::move(impl))
{
}

// Defined here, where Impl is a complete type: destroying the unique_ptr that holds it needs that.
Ledger::~Ledger() = default;

Failure<LedgerFailure> Ledger::Open(const Location& where, const Options& options, std::unique_ptr<Ledger>& ledger)
{
    auto impl = std::make_unique<Impl>();
    impl->Where = where;
    impl->Settings = options;
    // Only the back end differs by the kind of location; from here on the ledger speaks to both
    // through Database.
    const auto opened = where.Kind == Backend::Sqlite ? OpenSqlite(where, options, impl->Db)
                                                      : OpenPostgres(where, options, impl->Db);
    if (opened)
        return opened;
    std::unique_ptr<Ledger> made(new Ledger(std::move(impl)));
    // Connecting sees to the layout: a ledger that cannot be used is said so now, not at
    // the first unit.
    if (const auto failed = made->impl_->Transact(false, [](Database&, std::int64_t) { return Failure<DbError>(); }))
        return failed;
    // Handed over only after the empty transaction went through. On a failure before this, made is
    // destroyed with its connection and the caller's pointer stays as it was.
    ledger = std::move(made);
    return {};
}

const Location& Ledger::Where() const
{
    return impl_->Where;
}

// The layout this program writes, answered without asking the database. A transaction that got
// past Layout has found or brought the ledger to this same version.
int Ledger::SchemaVersion()
{
    return CurrentSchema;
}

Failure<LedgerFailure> Ledger::CreateLot(const LotSpec& given, Lot& lot)
{
    // A copy, because IsSha256 lowers the digits in place. The copy is what gets stored and
    // returned, so lot may show the sums in lower case where the caller gave capitals.
    LotSpec spec = given;
    if (!NameFits(spec.Name))
        return LedgerFailure{Problem::Invalid,
                             Format(Tr("\"%s\" cannot name a lot: a name is 1 to %d bytes, without control characters"),
                                    Printable(spec.Name).c_str(), static_cast<int>(MaxName))};
    // The upper limit is that of the signed integer the count is stored in. A count of 0 is
    // refused as well, since such a lot would be full from the start.
    if (spec.Count == 0 || spec.Count > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return LedgerFailure{Problem::Invalid, Format(Tr("a lot of %llu units cannot be made: it takes 1 unit or more"),
                                                      static_cast<unsigned long long>(spec.Count))};
    if (!IsSha256(spec.ImageSha256))
        return LedgerFailure{Problem::Invalid, Format(Tr("\"%s\" is not a firmware image's SHA-256 sum (64 hexadecimal "
                                                         "digits)"),
                                                      Printable(spec.ImageSha256).c_str())};
    // The container's sum may be left empty and is then stored as NULL; given, it must be as well
    // formed as the image's.
    if (!spec.ContainerSha256.empty() && !IsSha256(spec.ContainerSha256))
        return LedgerFailure{Problem::Invalid, Format(Tr("\"%s\" is not a container's SHA-256 sum (64 hexadecimal "
                                                         "digits)"),
                                                      Printable(spec.ContainerSha256).c_str())};
    bool exists = false;
    const auto failed = impl_->Transact(true, [&](Database& db, std::int64_t now) -> Failure<DbError> {
        std::vector<Row> rows;
        auto error = db.Run("INSERT INTO orn7_lots (name, unit_count, image_sha256, container_sha256, container_version,"
                            " key_id, created_at, created_by) VALUES ($1, $2, $3, $4, $5, $6, $7, $8) RETURNING id",
                            {Text(spec.Name), Int(spec.Count), Text(spec.ImageSha256), TextOrNull(spec.ContainerSha256),
                             TextOrNull(spec.ContainerVersion), MaybeText(spec.KeyId), Value{now},
                             TextOrNull(spec.CreatedBy)},
                            &rows);
        // There is no look-up beforehand: a program creating the same name at the same moment
        // could slip in between. The insert itself finds out, and the unique constraint's error
        // becomes a plain "exists already" after the transaction.
        if (error && error->Unique) {
            exists = true;
            return {};
        }
        if (error)
            return error;
        // Filled in before the commit, so lot is to be used only when the call returns no failure.
        lot.Id = rows.empty() ? 0 : rows[0].Int(0);
        lot.Spec = spec;
        lot.CreatedAt = now;
        return {};
    });
    if (failed)
        return failed;
    if (exists)
        return LedgerFailure{Problem::LotExists, Format(Tr("the lot \"%s\" exists already in the ledger %s"),
                                                        Printable(spec.Name).c_str(), impl_->Where.Shown.c_str())};
    return {};
}

Failure<LedgerFailure> Ledger::FindLot(const std::string& name, Lot& lot)
{
    bool found = false;
    if (const auto failed = impl_->Transact(false, [&](Database& db, std::int64_t) -> Failure<DbError> {
            std::vector<Row> rows;
            if (auto error = db.Run(std::string("SELECT ") + LotColumns + " FROM orn7_lots WHERE name = $1",
                                    {Text(name)}, &rows))
                return error;
            // Assigned and tested at once, so that a repeated pass sets found anew. lot is left
            // untouched when there is no such name.
            if ((found = !rows.empty()))
                lot = LotOf(rows[0]);
            return {};
        }))
        return failed;
    if (!found)
        return impl_->NoSuchLot(name);
    return {};
}

Failure<LedgerFailure> Ledger::ListLots(std::vector<LotSummary>& lots)
{
    return impl_->Transact(false, [&](Database& db, std::int64_t) -> Failure<DbError> {
        // Emptied on each pass, or a transaction that runs again would list the lots twice.
        lots.clear();
        std::vector<Row> rows;
        if (auto error = db.Run(std::string("SELECT ") + LotColumns + " FROM orn7_lots ORDER BY id", {}, &rows))
            return error;
        // From a lot's id to its index in lots. An index stays right while push_back moves the
        // elements to new memory; a pointer would not.
        std::map<std::int64_t, std::size_t> at;
        for (const auto& row : rows) {
            at[row.Int(0)] = lots.size();
            lots.push_back({LotOf(row), {}});
        }
        // One query for the units of all lots, grouped by state, in place of one query for each
        // lot. A lot without units has no group and keeps its empty tally. Nothing is settled
        // here: claims whose lease has lapsed still count as in progress until a claim or a Status
        // settles them.
        if (auto error = db.Run("SELECT lot_id, state, COUNT(*), MIN(claimed_at), MAX(settled_at) FROM orn7_units"
                                " GROUP BY lot_id, state",
                                {}, &rows))
            return error;
        // A group whose lot is not in the first result is passed over, so a lot that appears
        // between the two queries cannot write past the list.
        for (const auto& row : rows)
            if (const auto found = at.find(row.Int(0)); found != at.end())
                Count(lots[found->second].Units, StateOf(row.Text(1)), static_cast<std::uint64_t>(row.Int(2)),
                      row.MaybeInt(3), row.MaybeInt(4));
        for (auto& lot : lots)
            Rate(lot.Units);
        return {};
    });
}

Failure<LedgerFailure> Ledger::Status(const std::string& name, LotStatus& status)
{
    bool found = false;
    // Read without the write lock, which the stations need for their claims; only where a
    // lease has lapsed is there something to settle, under the lock, and then to read again.
    bool lapsed = false;
    // Makes the body for either pass. The reading pass only counts lapsed claims; the writing pass
    // locks the lot's row and settles them. Both then gather the figures with the same code.
    const auto look = [&](bool write) {
        return [&, write](Database& db, std::int64_t now) -> Failure<DbError> {
            // Starts from nothing on each pass: the tallies and SettledNow are added to, so what
            // an earlier pass left would be counted twice.
            status = LotStatus{};
            std::vector<Row> rows;
            if (auto error = db.Run(std::string("SELECT ") + LotColumns + " FROM orn7_lots WHERE name = $1"
                                        + (write ? db.LockRow() : std::string()),
                                    {Text(name)}, &rows))
                return error;
            if (!(found = !rows.empty()))
                return {};
            status.Lot = LotOf(rows[0]);
            if (write) {
                if (auto error = impl_->SettleLapsed(db, status.Lot.Id, now, &status.SettledNow))
                    return error;
            } else {
                if (auto error = db.Run("SELECT COUNT(*) FROM orn7_units WHERE lot_id = $1 AND state = 'claimed' AND"
                                        " station_run IN (SELECT id FROM orn7_station_runs WHERE lot_id = $1 AND"
                                        " lease_until < $2)",
                                        {Value{status.Lot.Id}, Value{now}}, &rows))
                    return error;
                // No figures are gathered when something has lapsed, because the writing pass will
                // change them and gather them again.
                if ((lapsed = !rows.empty() && rows[0].Int(0) > 0))
                    return {};
            }
            if (auto error = db.Run("SELECT station, port, state, COUNT(*), MIN(claimed_at), MAX(settled_at)"
                                    " FROM orn7_units WHERE lot_id = $1 GROUP BY station, port, state"
                                    " ORDER BY station, port",
                                    {Value{status.Lot.Id}}, &rows))
                return error;
            // The rows come ordered by station and port, so a new entry is due just when the name
            // differs from the last one's. Groups A/1/failed, A/1/programmed, A/2/failed and
            // B/1/failed make two stations and three ports, and each group is counted in the
            // total, its station and its port.
            for (const auto& row : rows) {
                const std::string station = row.Text(0);
                const std::string port = row.Text(1);
                const UnitState state = StateOf(row.Text(2));
                const auto n = static_cast<std::uint64_t>(row.Int(3));
                const auto first = row.MaybeInt(4);
                const auto last = row.MaybeInt(5);
                Count(status.Total, state, n, first, last);
                if (status.Stations.empty() || status.Stations.back().Name != station)
                    status.Stations.push_back({station, {}});
                Count(status.Stations.back().Units, state, n, first, last);
                // The station is compared too: two stations may each have a port of the same name,
                // and these must not share a tally.
                if (status.Ports.empty() || status.Ports.back().Station != station || status.Ports.back().Name != port)
                    status.Ports.push_back({station, port, {}});
                Count(status.Ports.back().Units, state, n, first, last);
            }
            return {};
        };
    };
    if (const auto failed = impl_->Transact(false, look(false)))
        return failed;
    // The second pass does its own look-up under the lock, so it settles what has lapsed by then,
    // even if another station settled some of it in the meantime.
    if (lapsed)
        if (const auto failed = impl_->Transact(true, look(true)))
            return failed;
    if (!found)
        return impl_->NoSuchLot(name);
    Rate(status.Total);
    for (auto& station : status.Stations)
        Rate(station.Units);
    for (auto& port : status.Ports)
        Rate(port.Units);
    // The same places that Held counts. With 100 units, 60 programmed and 5 in progress, 35 are
    // left. The comparison keeps the unsigned subtraction from wrapping round to a huge number
    // should more be held than the lot has.
    const std::uint64_t held = status.Total.Programmed + status.Total.InProgress;
    status.Left = held < status.Lot.Spec.Count ? status.Lot.Spec.Count - held : 0;
    return {};
}

Failure<LedgerFailure> Ledger::Export(const std::string& name, std::vector<StoredUnit>& units)
{
    bool found = false;
    if (const auto failed = impl_->Transact(false, [&](Database& db, std::int64_t) -> Failure<DbError> {
            units.clear();
            std::vector<Row> rows;
            if (auto error = db.Run("SELECT id FROM orn7_lots WHERE name = $1", {Text(name)}, &rows))
                return error;
            if (!(found = !rows.empty()))
                return {};
            const std::int64_t lot = rows[0].Int(0);
            // The unit's own nine columns take cells 0 to 8, so the record starts at cell 9. A
            // column added in front must move the 9 given to RecordOf below.
            if (auto error = db.Run(std::string("SELECT id, station_run, station, port, port_unit, sequence, state, "
                                                "claimed_at, settled_at, ")
                                        + RecordColumns + " FROM orn7_units WHERE lot_id = $1 ORDER BY id",
                                    {Value{lot}}, &rows))
                return error;
            for (const auto& row : rows) {
                StoredUnit unit;
                unit.Id = row.Int(0);
                unit.Lot = name;
                unit.StationRun = row.Text(1);
                unit.Station = row.Text(2);
                unit.PortUnit = static_cast<std::uint64_t>(row.Int(4));
                unit.State = StateOf(row.Text(6));
                unit.ClaimedAt = row.Int(7);
                unit.SettledAt = row.MaybeInt(8);
                // RecordOf returns a whole new record, so Port and Sequence are set after it; set
                // earlier, they would be overwritten.
                unit.Record = RecordOf(row, 9);
                unit.Record.Port = row.Text(3);
                unit.Record.Sequence = static_cast<std::uint64_t>(row.Int(5));
                units.push_back(std::move(unit));
            }
            return {};
        }))
        return failed;
    if (!found)
        return impl_->NoSuchLot(name);
    return {};
}

Failure<LedgerFailure> Ledger::BeginRun(const std::string& lotName, const std::string& imageSha256,
                                        const std::string& station, StationRun& run,
                                        const std::optional<std::string>& signedBy)
{
    // Unlike the lot's name, which need only match a stored one, the station's name is about to be
    // stored, so it is held to the rule for names.
    if (!NameFits(station))
        return LedgerFailure{Problem::Invalid, Format(Tr("\"%s\" cannot name a station: a name is 1 to %d bytes, "
                                                         "without control characters"),
                                                      Printable(station).c_str(), static_cast<int>(MaxName))};
    std::string image = imageSha256;
    IsSha256(image);  // the same digits in lower case, as the lot keeps them
    std::optional<Lot> found;
    // Drawn once, outside the body, so that a transaction that runs again inserts the same id and
    // the one handed back is the one stored.
    const std::string id = FreshRunId();
    if (const auto failed = impl_->Transact(true, [&](Database& db, std::int64_t now) -> Failure<DbError> {
            std::vector<Row> rows;
            if (auto error = db.Run(std::string("SELECT ") + LotColumns + " FROM orn7_lots WHERE name = $1",
                                    {Text(lotName)}, &rows))
                return error;
            if (rows.empty())
                return {};
            found = LotOf(rows[0]);
            // The body ends without an insert and without an error. The same two tests after the
            // transaction then choose the message, as found still holds the lot.
            if (found->Spec.ImageSha256 != image || !SignedAsTheLot(*found, signedBy))
                return {};
            return db.Run("INSERT INTO orn7_station_runs (id, lot_id, station, started_at, lease_until) VALUES "
                          "($1, $2, $3, $4, $5)",
                          {Text(id), Value{found->Id}, Text(station), Value{now}, Value{now + impl_->Settings.Lease.count()}});
        }))
        return failed;
    if (!found)
        return impl_->NoSuchLot(lotName);
    // Tested before the key, so that a container with both another image and another key is
    // reported by its image.
    if (found->Spec.ImageSha256 != image)
        return LedgerFailure{Problem::OtherFirmware,
                             Format(Tr("the lot \"%s\" is for the firmware image %s, not for %s"),
                                    Printable(lotName).c_str(), found->Spec.ImageSha256.c_str(), Printable(image).c_str())};
    if (!SignedAsTheLot(*found, signedBy))
        return LedgerFailure{
            // Both cases are refused for the same reason but worded apart: signed with another
            // key, or no signature checked at all. KeyId is set here, as SignedAsTheLot would
            // otherwise have answered true.
            Problem::OtherFirmware,
            signedBy ? Format(Tr("the lot \"%s\" is for firmware signed with the key %s, and this container is signed "
                                 "with the key %s"),
                              Printable(lotName).c_str(), found->Spec.KeyId->c_str(), signedBy->c_str())
                     : Format(Tr("the lot \"%s\" is for firmware signed with the key %s, and no signature of this "
                                 "container was checked (trust that key with --trust KEY.pub)"),
                              Printable(lotName).c_str(), found->Spec.KeyId->c_str())};
    // Filled in only after the commit, so a failed call leaves run as it was. The later calls rely
    // on this copy of the lot's id and station name and do not look the lot up by name again.
    run.Id = id;
    run.LotId = found->Id;
    run.LotName = found->Spec.Name;
    run.Count = found->Spec.Count;
    run.Station = station;
    return {};
}

// Keeps a run's claims from lapsing while no other call does it; ClaimPlace and Settle renew as
// well. Renewing late does not bring back claims that were settled as interrupted meanwhile,
// though Settle may still overrule that.
Failure<LedgerFailure> Ledger::Renew(const StationRun& run)
{
    bool live = false;
    if (const auto failed = impl_->Transact(true, [&](Database& db, std::int64_t now) {
            return impl_->RenewIn(db, run.Id, now, live);
        }))
        return failed;
    if (!live)
        return impl_->RunGone();
    return {};
}

// Reserves a place before the unit is programmed, so that the stations together cannot start more
// units than the lot has room for. The order of steps matters: lock the lot, renew this run, look
// for an earlier claim, settle lapsed ones, and only then count.
Failure<LedgerFailure> Ledger::ClaimPlace(const StationRun& run, const std::string& port, std::uint64_t portUnit,
                                          std::uint64_t sequence, Claim& claim)
{
    std::optional<LedgerFailure> refused;
    const auto failed = impl_->Transact(true, [&](Database& db, std::int64_t now) -> Failure<DbError> {
        // Cleared for a body that runs again: a refusal from an earlier pass may no longer hold.
        refused.reset();
        std::uint64_t count = 0;
        if (auto error = impl_->LockLot(db, run.LotId, count))
            return error;
        bool live = false;
        // Before SettleLapsed, so that a run which is late with its renewal does not have its own
        // claims on other ports settled as interrupted by its own call.
        if (auto error = impl_->RenewIn(db, run.Id, now, live))
            return error;
        if (!live) {
            refused = impl_->RunGone();
            return {};
        }
        std::vector<Row> rows;
        // Asked again after an answer that was lost on the way: the claim made then.
        if (auto error = db.Run("SELECT id, state FROM orn7_units WHERE station_run = $1 AND port = $2 AND port_unit = $3",
                                {Text(run.Id), Text(port), Int(portUnit)}, &rows))
            return error;
        // The run, the port and the port's unit number together identify a claim. Asking twice
        // therefore gives the same id and takes one place, not two. The row is found before the
        // count, so a repeat succeeds even when that claim took the last place.
        if (!rows.empty()) {
            if (rows[0].Text(1) != "claimed")
                refused = LedgerFailure{Problem::Conflict,
                                        Format(Tr("unit %llu on port %s of this station run was settled already (%s)"),
                                               static_cast<unsigned long long>(portUnit), Printable(port).c_str(),
                                               rows[0].Text(1).c_str())};
            claim.Id = rows[0].Int(0);
            return {};
        }
        // Frees places held by stations that stopped without a word; otherwise their claims would
        // count against the lot below.
        if (auto error = impl_->SettleLapsed(db, run.LotId, now, nullptr))
            return error;
        std::uint64_t programmed = 0;
        std::uint64_t claimed = 0;
        if (auto error = impl_->Held(db, run.LotId, programmed, claimed))
            return error;
        // Returns no error, so the transaction is committed: the renewed lease and the lapsed
        // claims settled above stay, though the claim itself is refused.
        if (programmed >= count) {
            refused = LedgerFailure{Problem::LotFull,
                                    Format(Tr("the lot \"%s\" is full: all its %llu units are programmed"),
                                           Printable(run.LotName).c_str(), static_cast<unsigned long long>(count))};
            return {};
        }
        // Kept apart from a full lot because it may pass: with 10 units, 8 programmed and 2
        // claimed, a place comes free again if one of the two fails or is released.
        if (programmed + claimed >= count) {
            refused = LedgerFailure{Problem::PlacesHeld,
                                    Format(Tr("every place left in the lot \"%s\" is held by a unit under way (%llu of "
                                              "%llu programmed)"),
                                           Printable(run.LotName).c_str(), static_cast<unsigned long long>(programmed),
                                           static_cast<unsigned long long>(count))};
            return {};
        }
        if (auto error = db.Run("INSERT INTO orn7_units (lot_id, station_run, station, port, port_unit, sequence, state,"
                                " claimed_at) VALUES ($1, $2, $3, $4, $5, $6, 'claimed', $7) RETURNING id",
                                {Value{run.LotId}, Text(run.Id), Text(run.Station), Text(port), Int(portUnit),
                                 Int(sequence), Value{now}},
                                &rows))
            return error;
        claim.Id = rows.empty() ? 0 : rows[0].Int(0);
        return {};
    });
    if (failed)
        return failed;
    if (refused)
        return refused;
    claim.StationRun = run.Id;
    claim.LotId = run.LotId;
    claim.Port = port;
    claim.PortUnit = portUnit;
    claim.Sequence = sequence;
    return {};
}

// Records what became of a claimed unit and gives the state that was kept in stored, which may
// differ from the one asked for: a late report of a programmed unit can turn into excess.
Failure<LedgerFailure> Ledger::Settle(const Claim& claim, UnitState state, const UnitRecord& record, UnitState& stored)
{
    // Claimed is no outcome, and excess is not the station's to say: the ledger decides it below
    // from the places that are left.
    if (state == UnitState::Claimed || state == UnitState::Excess)
        return LedgerFailure{Problem::Invalid, Tr("a claim is settled as programmed, failed, declined or interrupted")};
    std::optional<LedgerFailure> refused;
    const auto failed = impl_->Transact(true, [&](Database& db, std::int64_t now) -> Failure<DbError> {
        refused.reset();
        std::uint64_t count = 0;
        if (auto error = impl_->LockLot(db, claim.LotId, count))
            return error;
        std::vector<Row> rows;
        // The run's id is part of the search, so a station cannot settle a claim that belongs to
        // another run.
        if (auto error = db.Run("SELECT state, settled_by FROM orn7_units WHERE id = $1 AND station_run = $2",
                                {Value{claim.Id}, Text(claim.StationRun)}, &rows))
            return error;
        if (rows.empty()) {
            refused = LedgerFailure{Problem::Conflict, Format(Tr("the ledger %s has no such claim of this station run"),
                                                              impl_->Where.Shown.c_str())};
            return {};
        }
        const UnitState was = StateOf(rows[0].Text(0));
        const std::string by = rows[0].Text(1);
        bool live = false;
        // Settling is a sign of life and renews the lease. The answer in live is not looked at: a
        // run that has ended may still report how its units came out.
        if (auto error = impl_->RenewIn(db, claim.StationRun, now, live))
            return error;
        // What the station itself said is final. A state set by 'lapse' or 'end' is only the
        // ledger's assumption that the unit was interrupted, and the station's report below
        // replaces it.
        if (was != UnitState::Claimed && by == "station") {
            // Said again, maybe after an answer that was lost: what the ledger has stays.
            if (was == state || (was == UnitState::Excess && state == UnitState::Programmed)) {
                stored = was;
                return {};
            }
            refused = LedgerFailure{Problem::Conflict,
                                    Format(Tr("the claim of unit %llu on port %s was settled as %s already, not as %s"),
                                           static_cast<unsigned long long>(claim.PortUnit), Printable(claim.Port).c_str(),
                                           StateName(was), StateName(state))};
            return {};
        }
        stored = state;
        // The unit's row is not claimed now, so Held does not count it. In a lot of 10 with 9
        // programmed and 1 claimed elsewhere, 9 + 1 >= 10 makes it excess; with no other claim it
        // takes the tenth place and is stored as programmed. Other outcomes need no place and skip
        // this.
        if (was != UnitState::Claimed && state == UnitState::Programmed) {
            // The ledger gave the place back when the run's lease lapsed; the unit was
            // programmed all the same. It takes a place again where one is free.
            std::uint64_t programmed = 0;
            std::uint64_t claimed = 0;
            if (auto error = impl_->Held(db, claim.LotId, programmed, claimed))
                return error;
            if (programmed + claimed >= count)
                stored = UnitState::Excess;
        }
        // $1 to $3 are the id, the state and the time, so the record's 20 values are $4 to $23.
        // The 4 given to RecordAssignments must follow the number of values put in front.
        std::vector<Value> values{Value{claim.Id}, Text(StateName(stored)), Value{now}};
        for (auto& value : RecordValues(record))
            values.push_back(std::move(value));
        return db.Run("UPDATE orn7_units SET state = $2, settled_by = 'station', settled_at = $3, " + RecordAssignments(4)
                          + " WHERE id = $1",
                      values);
    });
    if (failed)
        return failed;
    if (refused)
        return refused;
    return {};
}

// Gives a claim's place back by deleting its row, so the unit leaves no trace in the counts or the
// export. Only a row that is still claimed is deleted: a settled unit stays on record, and
// releasing the same claim a second time is a conflict.
Failure<LedgerFailure> Ledger::Release(const Claim& claim)
{
    bool released = false;
    if (const auto failed = impl_->Transact(true, [&](Database& db, std::int64_t) -> Failure<DbError> {
            std::vector<Row> rows;
            if (auto error = db.Run("DELETE FROM orn7_units WHERE id = $1 AND station_run = $2 AND state = 'claimed'"
                                    " RETURNING id",
                                    {Value{claim.Id}, Text(claim.StationRun)}, &rows))
                return error;
            released = !rows.empty();
            return {};
        }))
        return failed;
    if (!released)
        return LedgerFailure{Problem::Conflict,
                             Format(Tr("the claim of unit %llu on port %s is not this station run's to release"),
                                    static_cast<unsigned long long>(claim.PortUnit), Printable(claim.Port).c_str())};
    return {};
}

// Reads how full the lot is, without a lock and without settling anything. The numbers may be out
// of date as soon as they arrive, and claims whose lease has lapsed are still among Claimed, so
// only ClaimPlace can tell whether a place is to be had.
Failure<LedgerFailure> Ledger::Fill(const StationRun& run, LotFill& fill)
{
    return impl_->Transact(false, [&](Database& db, std::int64_t) -> Failure<DbError> {
        std::vector<Row> rows;
        if (auto error = db.Run("SELECT unit_count FROM orn7_lots WHERE id = $1", {Value{run.LotId}}, &rows))
            return error;
        fill.Count = rows.empty() ? 0 : static_cast<std::uint64_t>(rows[0].Int(0));
        return impl_->Held(db, run.LotId, fill.Programmed, fill.Claimed);
    });
}

// Closes a run: claims it still holds become interrupted and their places free at once, without
// waiting for the lease to lapse. Ending it a second time matches no rows, changes nothing and
// still succeeds.
Failure<LedgerFailure> Ledger::EndRun(const StationRun& run)
{
    return impl_->Transact(true, [&](Database& db, std::int64_t now) -> Failure<DbError> {
        std::uint64_t count = 0;
        if (auto error = impl_->LockLot(db, run.LotId, count))
            return error;
        // Marked 'end', not 'station', so a report that arrives later for one of these units is
        // still accepted by Settle.
        if (auto error = db.Run("UPDATE orn7_units SET state = 'interrupted', settled_by = 'end', settled_at = $2,"
                                " outcome = 'interrupted', exit_code = 130, failure = $3"
                                " WHERE station_run = $1 AND state = 'claimed'",
                                {Text(run.Id), Value{now},
                                 Text(Tr("the station stopped during the run: the unit may be half-programmed"))}))
            return error;
        // From here on RenewIn finds no row for this run, which is what stops new claims on it.
        return db.Run("UPDATE orn7_station_runs SET ended_at = $2, lease_until = $2 WHERE id = $1 AND ended_at IS NULL",
                      {Text(run.Id), Value{now}});
    });
}

// ---- rows ----

bool Row::Null(std::size_t column) const
{
    // A column past the end of the row counts as NULL, so the readers below never index outside
    // Cells.
    return column >= Cells.size() || std::holds_alternative<std::monostate>(Cells[column]);
}

// Converts from whichever kind of value the back end delivered, so the ledger's code need not
// know. A real number loses its fraction, 2.9 giving 2, and NULL gives 0; where NULL must be told
// from 0, use MaybeInt.
std::int64_t Row::Int(std::size_t column) const
{
    if (column >= Cells.size())
        return 0;
    if (const auto* value = std::get_if<std::int64_t>(&Cells[column]))
        return *value;
    if (const auto* value = std::get_if<double>(&Cells[column]))
        return static_cast<std::int64_t>(*value);
    if (const auto* value = std::get_if<std::string>(&Cells[column])) {
        // Text that does not start with a number leaves the 0, and what follows a number is
        // ignored: "42x" gives 42. ReadVersion therefore reads its text itself and checks where
        // the number ended.
        std::int64_t parsed = 0;
        std::from_chars(value->data(), value->data() + value->size(), parsed);
        return parsed;
    }
    return 0;
}

// Works as Int does, but asks for a real number first, so that a stored fraction is not cut off on
// the way.
double Row::Real(std::size_t column) const
{
    if (column >= Cells.size())
        return 0;
    if (const auto* value = std::get_if<double>(&Cells[column]))
        return *value;
    if (const auto* value = std::get_if<std::int64_t>(&Cells[column]))
        return static_cast<double>(*value);
    if (const auto* value = std::get_if<std::string>(&Cells[column])) {
        double parsed = 0;
        std::from_chars(value->data(), value->data() + value->size(), parsed);
        return parsed;
    }
    return 0;
}

std::string Row::Text(std::size_t column) const
{
    return MaybeText(column).value_or(std::string());
}

// Empty for NULL and for a column past the end, while a stored "" comes back as "". Numbers are
// written out as text, so a column can be read this way whatever kind the back end gave it.
std::optional<std::string> Row::MaybeText(std::size_t column) const
{
    if (column >= Cells.size())
        return std::nullopt;
    if (const auto* value = std::get_if<std::string>(&Cells[column]))
        return *value;
    if (const auto* value = std::get_if<std::int64_t>(&Cells[column]))
        return std::to_string(*value);
    if (const auto* value = std::get_if<double>(&Cells[column])) {
        char text[32];
        // Writes the shortest form that reads back as the same number, 0.1 as "0.1", independent
        // of the locale. The longest such form of a double fits in the 32 bytes, and no terminator
        // is written, hence the range from text to end.
        const auto end = std::to_chars(text, text + sizeof text, *value).ptr;
        return std::string(text, end);
    }
    return std::nullopt;
}

std::optional<std::int64_t> Row::MaybeInt(std::size_t column) const
{
    // Asks Null first, since Int would turn a missing value into 0: a unit that was never settled
    // must not appear as settled in 1970.
    if (Null(column))
        return std::nullopt;
    return Int(column);
}

}  // namespace orn7::ledger
