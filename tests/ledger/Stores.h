// The databases that the ledger's tests run on, one table of cases for both.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace orn7::test {

class Store {
public:
    virtual ~Store() = default;
    // An empty ledger of the test's own: its address as --ledger takes it. Empty, with the
    // test failed, when the store cannot give one.
    virtual std::string Fresh() = 0;
    // sql (one or more statements) run on the database at address directly, not through the
    // ledger: to make a ledger of an older layout or to look inside one. The first cell of
    // the first row that a statement gives; a failure fails the test.
    virtual std::string Sql(const std::string& address, const std::string& sql) = 0;
};

// A SQLite file in a temporary folder of the test program's own.
Store& SqliteStore();
// A schema of its own in a database of a server; base: that database's libpq address.
std::unique_ptr<Store> MakePostgresStore(const std::string& base);

// What a parameterised case runs on.
struct Backing {
    const char* Name;
    Store& (*Get)();
};
inline void PrintTo(const Backing& backing, std::ostream* out)
{
    *out << backing.Name;
}
// The databases of this test program (each program's own file says which).
std::vector<Backing> Backings();

}  // namespace orn7::test
