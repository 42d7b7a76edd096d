// The ledger's tables, as each layout version had them, and the steps from one to the next.
#pragma once

#include <string>
#include <vector>

namespace orn7::ledger {

// The layout this program keeps. orn7_meta and its row 'schema_version' never change
// shape: that is how any orn7, older or newer, tells which layout a ledger has.
constexpr int CurrentSchema = 3;

// The statements that make the tables of layout version (1 up to CurrentSchema) on an
// empty database, the version's row included; key: the database's numbered key column.
std::vector<std::string> LayoutStatements(int version, const std::string& key);
// The statements that bring layout version from to from + 1.
std::vector<std::string> MigrationStatements(int from);

}  // namespace orn7::ledger
