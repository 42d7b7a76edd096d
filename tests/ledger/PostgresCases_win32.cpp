// The ledger's cases on PostgreSQL from Windows: orn7.exe's own libpq, under Wine, against a
// server on 127.0.0.1 that the Linux side runs for the test program (PostgresPeer).
#include "Stores.h"
#include "WineSupport.h"

#include <gtest/gtest.h>

namespace orn7::test {
namespace {

Store& Postgres()
{
    static PostgresPeer server;
    static const std::unique_ptr<Store> store = [] {
        // No server is a failure, not a reason to skip: the ledger would go untested.
        EXPECT_EQ(server.Uri().rfind("postgresql://", 0), 0u) << server.Uri();
        return MakePostgresStore(server.Uri());
    }();
    return *store;
}

}  // namespace

std::vector<Backing> Backings()
{
    return {{"postgres", &Postgres}};
}

}  // namespace orn7::test
