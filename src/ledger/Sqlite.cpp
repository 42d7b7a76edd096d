// The ledger in a SQLite file, for the stations of one machine: WAL, so that readers never
// wait for a writer and several processes share the file; every transaction that writes
// takes the write lock at its start (BEGIN IMMEDIATE), so that two of them never both read
// a free place and then both take it; a busy wait instead of an instant "locked".
#include "ledger/Database.h"

#include "i18n/Messages.h"
#include "ledger/Platform.h"

#include <sqlite3.h>

#include <map>

namespace orn7::ledger {

using i18n::Format;
using i18n::Tr;

namespace {

// $1, $2, ... as SQLite's numbered parameters ?1, ?2, ... (the ledger's statements hold no
// '$' in a literal).
std::string SqliteForm(const std::string& sql)
{
    std::string text = sql;
    for (std::size_t at = text.find('$'); at != std::string::npos; at = text.find('$', at + 1))
        if (at + 1 < text.size() && text[at + 1] >= '0' && text[at + 1] <= '9')
            text[at] = '?';
    return text;
}

class Sqlite final : public Database {
public:
    Sqlite(const Location& where, const Options& options)
        : Where(where)
        , Settings(options)
    {
    }

    ~Sqlite() override { Close(); }

    Failure<DbError> Connect(bool& fresh) override
    {
        fresh = false;
        if (Db)
            return {};
        if (Where.Default) {
            std::string why;
            if (!MakeFolderFor(Where.Target, why))
                return DbError{Problem::Refused, Format(Tr("its folder cannot be made: %s"), why.c_str())};
        }
        sqlite3* db = nullptr;
        const int opened = sqlite3_open_v2(Where.Target.c_str(), &db,
                                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
        if (opened != SQLITE_OK) {
            DbError error{Problem::Refused, db ? sqlite3_errmsg(db) : sqlite3_errstr(opened)};
            sqlite3_close(db);
            return error;
        }
        sqlite3_extended_result_codes(db, 1);
        sqlite3_busy_timeout(db, static_cast<int>(Settings.BusyWait.count()));
        Db = db;
        // WAL needs the shared memory of one machine's processes: the file must be on a
        // local disk. FULL: a committed settlement survives a power cut.
        std::vector<Row> mode;
        auto failed = Run("PRAGMA journal_mode = WAL", {}, &mode);
        if (!failed && (mode.empty() || mode[0].Text(0) != "wal"))
            failed = DbError{Problem::Refused,
                             Format(Tr("the file cannot be shared in WAL mode (journal mode \"%s\"): keep it on a "
                                       "local disk"),
                                    mode.empty() ? "" : mode[0].Text(0).c_str())};
        if (!failed)
            failed = Run("PRAGMA synchronous = FULL", {});
        if (!failed)
            failed = Run("PRAGMA foreign_keys = ON", {});
        if (failed) {
            Close();
            return failed;
        }
        fresh = true;
        return {};
    }

    bool Lost() const override { return false; }

    Failure<DbError> Begin(bool write) override { return Run(write ? "BEGIN IMMEDIATE" : "BEGIN", {}); }

    Failure<DbError> Commit() override { return Run("COMMIT", {}); }

    void Rollback() override
    {
        if (Db && !sqlite3_get_autocommit(Db))
            sqlite3_exec(Db, "ROLLBACK", nullptr, nullptr, nullptr);
    }

    Failure<DbError> Run(const std::string& sql, const std::vector<Value>& parameters,
                         std::vector<Row>* rows = nullptr) override
    {
        if (rows)
            rows->clear();
        sqlite3_stmt* statement = nullptr;
        if (const auto cached = Statements.find(sql); cached != Statements.end()) {
            statement = cached->second;
        } else {
            if (sqlite3_prepare_v3(Db, SqliteForm(sql).c_str(), -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr)
                != SQLITE_OK)
                return Error(sqlite3_extended_errcode(Db));
            Statements.emplace(sql, statement);
        }
        for (std::size_t i = 0; i < parameters.size(); ++i) {
            const int n = static_cast<int>(i + 1);
            const Value& value = parameters[i];
            int bound = SQLITE_OK;
            if (const auto* integer = std::get_if<std::int64_t>(&value))
                bound = sqlite3_bind_int64(statement, n, *integer);
            else if (const auto* real = std::get_if<double>(&value))
                bound = sqlite3_bind_double(statement, n, *real);
            else if (const auto* text = std::get_if<std::string>(&value))
                bound = sqlite3_bind_text(statement, n, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
            else
                bound = sqlite3_bind_null(statement, n);
            if (bound != SQLITE_OK) {
                sqlite3_reset(statement);
                sqlite3_clear_bindings(statement);
                return Error(bound);
            }
        }
        int stepped = SQLITE_OK;
        while ((stepped = sqlite3_step(statement)) == SQLITE_ROW) {
            if (!rows)
                continue;
            Row row;
            const int columns = sqlite3_column_count(statement);
            for (int c = 0; c < columns; ++c) {
                switch (sqlite3_column_type(statement, c)) {
                case SQLITE_INTEGER:
                    row.Cells.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(statement, c)));
                    break;
                case SQLITE_FLOAT:
                    row.Cells.emplace_back(sqlite3_column_double(statement, c));
                    break;
                case SQLITE_NULL:
                    row.Cells.emplace_back();
                    break;
                default: {
                    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
                    row.Cells.emplace_back(std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(statement, c))));
                }
                }
            }
            rows->push_back(std::move(row));
        }
        // The error's text is the connection's until the statement is reset.
        Failure<DbError> failed;
        if (stepped != SQLITE_DONE)
            failed = Error(sqlite3_extended_errcode(Db));
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        return failed;
    }

    Failure<DbError> Now(std::int64_t& milliseconds) override
    {
        // One machine: its clock is every station's.
        milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
        return {};
    }

    std::string KeyColumn() const override { return "INTEGER PRIMARY KEY"; }
    std::string LockRow() const override { return ""; }
    std::string LayoutLock() const override { return ""; }

    Failure<DbError> HasTable(const std::string& name, bool& exists) override
    {
        std::vector<Row> rows;
        if (auto failed = Run("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = $1", {Value{name}}, &rows))
            return failed;
        exists = !rows.empty();
        return {};
    }

private:
    DbError Error(int code) const
    {
        DbError error;
        error.Text = Db ? sqlite3_errmsg(Db) : sqlite3_errstr(code);
        const int primary = code & 0xFF;
        // Another process holds the file past the busy wait: try again later.
        error.Kind = primary == SQLITE_BUSY || primary == SQLITE_LOCKED ? Problem::Unreachable : Problem::Refused;
        error.Unique = code == SQLITE_CONSTRAINT_UNIQUE || code == SQLITE_CONSTRAINT_PRIMARYKEY;
        return error;
    }

    void Close()
    {
        for (auto& [sql, statement] : Statements)
            sqlite3_finalize(statement);
        Statements.clear();
        sqlite3_close(Db);
        Db = nullptr;
    }

    Location Where;
    Options Settings;
    sqlite3* Db = nullptr;
    std::map<std::string, sqlite3_stmt*> Statements;
};

}  // namespace

Failure<LedgerFailure> OpenSqlite(const Location& where, const Options& options, std::unique_ptr<Database>& db)
{
    db = std::make_unique<Sqlite>(where, options);
    return {};
}

}  // namespace orn7::ledger
