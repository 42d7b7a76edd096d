#include "Stores.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <atomic>

namespace orn7::test {
namespace {

class Postgres final : public Store {
public:
    explicit Postgres(std::string base)
        : Base(std::move(base))
    {
    }

    // A schema of its own is a ledger of its own (the ledger's tables go to the first schema
    // of the search path), and costs far less than a database.
    std::string Fresh() override
    {
        static std::atomic<int> made{0};
        const std::string schema = "t" + std::to_string(++made);
        Sql(Base, "CREATE SCHEMA " + schema);
        return Base + (Base.find('?') == std::string::npos ? "?" : "&") + "options=-c%20search_path%3D" + schema;
    }

    std::string Sql(const std::string& address, const std::string& sql) override
    {
        PGconn* conn = PQconnectdb(address.c_str());
        std::string first;
        if (PQstatus(conn) != CONNECTION_OK) {
            ADD_FAILURE() << address << ": " << PQerrorMessage(conn);
            PQfinish(conn);
            return {};
        }
        PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
        PGresult* result = PQexec(conn, sql.c_str());
        const auto status = PQresultStatus(result);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            ADD_FAILURE() << sql << ": " << PQerrorMessage(conn);
        else if (PQntuples(result) > 0 && !PQgetisnull(result, 0, 0))
            first = PQgetvalue(result, 0, 0);
        PQclear(result);
        PQfinish(conn);
        return first;
    }

private:
    std::string Base;
};

}  // namespace

std::unique_ptr<Store> MakePostgresStore(const std::string& base)
{
    return std::make_unique<Postgres>(base);
}

}  // namespace orn7::test
