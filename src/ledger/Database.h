// What the ledger needs of a database, so that one ledger runs on SQLite and on PostgreSQL:
// a connection that can be made again, transactions, and statements with bound parameters.
// Statements are written once, in PostgreSQL's form ($1, $2, ...); SQLite reads them as ?1,
// ?2, ... Only the few things the two databases spell differently are asked of the back end.
#pragma once

#include "base/Failure.h"
#include "ledger/Ledger.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace orn7::ledger {

// A parameter or a result's cell: NULL, an integer, a real number or text.
using Value = std::variant<std::monostate, std::int64_t, double, std::string>;

struct Row {
    std::vector<Value> Cells;
    bool Null(std::size_t column) const;
    std::int64_t Int(std::size_t column) const;  // 0 for NULL
    double Real(std::size_t column) const;
    std::string Text(std::size_t column) const;  // "" for NULL
    std::optional<std::string> MaybeText(std::size_t column) const;
    std::optional<std::int64_t> MaybeInt(std::size_t column) const;
};

struct DbError {
    Problem Kind = Problem::Refused;  // Unreachable or Refused
    std::string Text;                 // the database's own words
    bool Unique = false;              // a unique constraint stopped it
    bool Retry = false;               // the transaction lost a race and may simply run again
};

class Database {
public:
    virtual ~Database() = default;
    // Connects when there is no usable connection; fresh: a connection was made now.
    virtual Failure<DbError> Connect(bool& fresh) = 0;
    // The connection broke (the server went away): the next Connect makes a new one.
    virtual bool Lost() const = 0;
    // write: the transaction will write, and takes the database's write lock at once where
    // the database has one (SQLite), so that it never fails half way for want of it.
    virtual Failure<DbError> Begin(bool write) = 0;
    virtual Failure<DbError> Commit() = 0;
    virtual void Rollback() = 0;
    virtual Failure<DbError> Run(const std::string& sql, const std::vector<Value>& parameters,
                                 std::vector<Row>* rows = nullptr) = 0;
    // The ledger's clock, in milliseconds since 1970 UTC.
    virtual Failure<DbError> Now(std::int64_t& milliseconds) = 0;

    // A table's integer key, numbered by the database.
    virtual std::string KeyColumn() const = 0;
    // Appended to the query that reads a lot's row when a transaction changes its units:
    // the lot's row lock for PostgreSQL; SQLite's write lock is already the transaction's.
    virtual std::string LockRow() const = 0;
    // Taken before the layout is looked at or changed, so that two programs starting on a
    // fresh ledger do not both make it. Empty where Begin(true) is already enough.
    virtual std::string LayoutLock() const = 0;
    // Whether the table exists, from inside a transaction.
    virtual Failure<DbError> HasTable(const std::string& name, bool& exists) = 0;
};

Failure<LedgerFailure> OpenSqlite(const Location& where, const Options& options, std::unique_ptr<Database>& db);
Failure<LedgerFailure> OpenPostgres(const Location& where, const Options& options, std::unique_ptr<Database>& db);

}  // namespace orn7::ledger
