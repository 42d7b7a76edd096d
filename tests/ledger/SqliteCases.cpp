// The ledger's cases on SQLite, which needs no server: they run on Linux and under Wine.
#include "Stores.h"

namespace orn7::test {

std::vector<Backing> Backings()
{
    return {{"sqlite", &SqliteStore}};
}

}  // namespace orn7::test
