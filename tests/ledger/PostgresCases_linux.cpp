// The ledger's cases on PostgreSQL: a server of the test program's own, started for the
// first case that needs it and shared by all of them.
#include "PostgresCluster.h"
#include "Stores.h"

#include <gtest/gtest.h>

namespace orn7::test {
namespace {

Store& Postgres()
{
    static const std::unique_ptr<Store> store = [] {
        PostgresCluster& cluster = SharedCluster();
        // No server is a failure, not a reason to skip: the ledger would go untested.
        EXPECT_TRUE(cluster.Ready()) << cluster.Why();
        return MakePostgresStore(cluster.SocketUri());
    }();
    return *store;
}

}  // namespace

std::vector<Backing> Backings()
{
    return {{"postgres", &Postgres}};
}

}  // namespace orn7::test
