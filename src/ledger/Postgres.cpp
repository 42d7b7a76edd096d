// The ledger in a PostgreSQL database, for the stations of a factory. Every transaction that
// changes a lot's units first takes the lot's row lock (SELECT ... FOR UPDATE), so that the
// stations of one lot take their places one after the other, at READ COMMITTED: each
// statement after the lock sees what the transactions before it committed. Times are the
// server's clock, which every station of the lot shares whatever its own says.
#include "ledger/Database.h"

#include "i18n/Messages.h"
#include "ledger/Platform.h"

#include <libpq-fe.h>

#include <charconv>
#include <cstring>

namespace orn7::ledger {

namespace {

// The type numbers of PostgreSQL's built-in types (server/catalog/pg_type.h), fixed since
// they were given out.
constexpr Oid BoolType = 16;
constexpr Oid Int8Type = 20;
constexpr Oid Int2Type = 21;
constexpr Oid Int4Type = 23;
constexpr Oid TextType = 25;
constexpr Oid Float4Type = 700;
constexpr Oid Float8Type = 701;
constexpr Oid NumericType = 1700;

// Before the address, so that whatever the address sets itself wins: a lost network or a
// silent server ends a call within seconds instead of the system's quarter of an hour.
constexpr const char* DefaultKeys[] = {"fallback_application_name", "client_encoding", "connect_timeout",
                                       "keepalives", "keepalives_idle", "keepalives_interval", "keepalives_count",
                                       "tcp_user_timeout"};
constexpr const char* DefaultValues[] = {"orn7", "UTF8", "10", "1", "10", "5", "3", "20000"};

void Quiet(void*, const char*)
{
    // The server's notices ("relation exists, skipping") are not for the user.
}

// libpq's words, on one line.
std::string OneLine(const char* text)
{
    std::string line;
    for (const char* c = text ? text : ""; *c; ++c) {
        if (*c == '\n' || *c == '\t' || *c == '\r') {
            if (!line.empty() && line.back() != ' ')
                line += ' ';
        } else {
            line += *c;
        }
    }
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line;
}

class Postgres final : public Database {
public:
    Postgres(const Location& where, const Options& options)
        : Where(where)
        , Settings(options)
    {
        for (std::size_t i = 0; i < std::size(DefaultKeys); ++i) {
            Keys.push_back(DefaultKeys[i]);
            Values.push_back(DefaultValues[i]);
        }
        Keys.push_back("dbname");
        Values.push_back(Where.Target.c_str());
        Keys.push_back(nullptr);
        Values.push_back(nullptr);
        // The passwords that a message must never carry, should libpq ever quote them.
        char* error = nullptr;
        if (PQconninfoOption* parsed = PQconninfoParse(Where.Target.c_str(), &error)) {
            for (PQconninfoOption* option = parsed; option->keyword; ++option)
                if (std::strcmp(option->keyword, "password") == 0 && option->val && *option->val)
                    Secrets.push_back(option->val);
            PQconninfoFree(parsed);
        }
        PQfreemem(error);
        if (const std::string password = EnvironmentVariable("PGPASSWORD"); !password.empty())
            Secrets.push_back(password);
    }

    ~Postgres() override { PQfinish(Conn); }

    Failure<DbError> Connect(bool& fresh) override
    {
        fresh = false;
        if (Conn && PQstatus(Conn) == CONNECTION_OK && !Broken) {
            if (PQtransactionStatus(Conn) != PQTRANS_IDLE)
                Rollback();
            return {};
        }
        PQfinish(Conn);
        Broken = false;
        Conn = PQconnectdbParams(Keys.data(), Values.data(), 1);
        if (!Conn)
            return DbError{Problem::Unreachable, "out of memory"};
        if (PQstatus(Conn) != CONNECTION_OK) {
            DbError error{Problem::Refused, Scrubbed(OneLine(PQerrorMessage(Conn)))};
            PQfinish(Conn);
            Conn = nullptr;
            // Whether anyone answered: a server that is down, starting or stopping, or out of
            // reach is away for a while; one that answered and said no (a password, a
            // database that is not there) refuses.
            const PGPing ping = PQpingParams(Keys.data(), Values.data(), 1);
            if (ping == PQPING_NO_RESPONSE || ping == PQPING_REJECT)
                error.Kind = Problem::Unreachable;
            return error;
        }
        PQsetNoticeProcessor(Conn, Quiet, nullptr);
        fresh = true;
        return {};
    }

    bool Lost() const override { return !Conn || Broken || PQstatus(Conn) != CONNECTION_OK; }

    Failure<DbError> Begin(bool write) override
    {
        return Run(write ? "BEGIN" : "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", {});
    }

    Failure<DbError> Commit() override { return Run("COMMIT", {}); }

    void Rollback() override
    {
        if (Conn && !Broken && PQstatus(Conn) == CONNECTION_OK && PQtransactionStatus(Conn) != PQTRANS_IDLE)
            PQclear(PQexec(Conn, "ROLLBACK"));
    }

    Failure<DbError> Run(const std::string& sql, const std::vector<Value>& parameters,
                         std::vector<Row>* rows = nullptr) override
    {
        if (rows)
            rows->clear();
        if (!Conn)
            return DbError{Problem::Unreachable, "no connection"};
        std::vector<std::string> texts(parameters.size());
        std::vector<const char*> values(parameters.size());
        std::vector<Oid> types(parameters.size());
        for (std::size_t i = 0; i < parameters.size(); ++i) {
            const Value& value = parameters[i];
            if (const auto* integer = std::get_if<std::int64_t>(&value)) {
                texts[i] = std::to_string(*integer);
                types[i] = Int8Type;
            } else if (const auto* real = std::get_if<double>(&value)) {
                char text[32];
                texts[i].assign(text, std::to_chars(text, text + sizeof text, *real).ptr);
                types[i] = Float8Type;
            } else if (const auto* text = std::get_if<std::string>(&value)) {
                texts[i] = *text;
                types[i] = TextType;
            }
            values[i] = std::holds_alternative<std::monostate>(value) ? nullptr : texts[i].c_str();
        }
        PGresult* result = PQexecParams(Conn, sql.c_str(), static_cast<int>(parameters.size()), types.data(),
                                        values.data(), nullptr, nullptr, 0);
        const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            DbError error = Error(result);
            PQclear(result);
            return error;
        }
        if (rows) {
            const int count = PQntuples(result);
            const int columns = PQnfields(result);
            for (int r = 0; r < count; ++r) {
                Row row;
                for (int c = 0; c < columns; ++c) {
                    if (PQgetisnull(result, r, c)) {
                        row.Cells.emplace_back();
                        continue;
                    }
                    const char* text = PQgetvalue(result, r, c);
                    const auto length = static_cast<std::size_t>(PQgetlength(result, r, c));
                    switch (PQftype(result, c)) {
                    case Int8Type:
                    case Int4Type:
                    case Int2Type: {
                        std::int64_t integer = 0;
                        std::from_chars(text, text + length, integer);
                        row.Cells.emplace_back(integer);
                        break;
                    }
                    case Float8Type:
                    case Float4Type:
                    case NumericType: {
                        double real = 0;
                        std::from_chars(text, text + length, real);
                        row.Cells.emplace_back(real);
                        break;
                    }
                    case BoolType:
                        row.Cells.emplace_back(static_cast<std::int64_t>(text[0] == 't'));
                        break;
                    default:
                        row.Cells.emplace_back(std::string(text, length));
                    }
                }
                rows->push_back(std::move(row));
            }
        }
        PQclear(result);
        return {};
    }

    Failure<DbError> Now(std::int64_t& milliseconds) override
    {
        std::vector<Row> rows;
        if (auto failed = Run("SELECT CAST(floor(extract(epoch FROM clock_timestamp()) * 1000) AS BIGINT)", {}, &rows))
            return failed;
        milliseconds = rows.empty() ? 0 : rows[0].Int(0);
        return {};
    }

    std::string KeyColumn() const override { return "BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY"; }
    std::string LockRow() const override { return " FOR UPDATE"; }
    // Any number of orn7's own; held to the end of the transaction.
    std::string LayoutLock() const override { return "SELECT pg_advisory_xact_lock(7077320101)"; }

    Failure<DbError> HasTable(const std::string& name, bool& exists) override
    {
        std::vector<Row> rows;
        if (auto failed = Run("SELECT COUNT(*) FROM pg_catalog.pg_tables WHERE schemaname = current_schema() AND "
                              "tablename = $1",
                              {Value{name}}, &rows))
            return failed;
        exists = !rows.empty() && rows[0].Int(0) > 0;
        return {};
    }

private:
    DbError Error(const PGresult* result)
    {
        DbError error;
        const char* primary = result ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
        error.Text = Scrubbed(OneLine(primary ? primary : PQerrorMessage(Conn)));
        const char* field = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
        const std::string state = field ? field : "";
        // libpq's own failures carry no SQLSTATE: the connection broke (the server went away
        // while the connection was idle, which libpq learns only when it is next used).
        if (state.empty())
            Broken = true;
        if (Broken || PQstatus(Conn) != CONNECTION_OK || state.rfind("08", 0) == 0 || state == "57P01" || state == "57P02"
            || state == "57P03" || state == "57014" || state == "55P03")
            error.Kind = Problem::Unreachable;
        error.Unique = state == "23505";
        error.Retry = state == "40001" || state == "40P01";
        return error;
    }

    std::string Scrubbed(std::string text) const
    {
        for (const auto& secret : Secrets)
            for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
                text.replace(at, secret.size(), "***");
        return text;
    }

    Location Where;
    Options Settings;
    std::vector<const char*> Keys;
    std::vector<const char*> Values;
    std::vector<std::string> Secrets;
    PGconn* Conn = nullptr;
    bool Broken = false;  // made again at the next Connect
};

}  // namespace

Failure<LedgerFailure> OpenPostgres(const Location& where, const Options& options, std::unique_ptr<Database>& db)
{
    db = std::make_unique<Postgres>(where, options);
    return {};
}

}  // namespace orn7::ledger
