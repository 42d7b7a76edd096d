#include "ledger/Schema.h"

namespace orn7::ledger {

// Times are milliseconds since 1970 UTC on the ledger's clock (BIGINT); the unit's own
// start and end are the station's ISO 8601 texts, as its report has them. The types are
// spelled so that SQLite and PostgreSQL read them alike (SQLite takes DOUBLE PRECISION as
// REAL and BIGINT as INTEGER).
std::vector<std::string> LayoutStatements(int version, const std::string& key)
{
    std::vector<std::string> statements{
        "CREATE TABLE orn7_meta (name TEXT PRIMARY KEY, value TEXT NOT NULL)",
        "CREATE TABLE orn7_lots ("
        " id " + key + ","
        " name TEXT NOT NULL UNIQUE,"
        " unit_count BIGINT NOT NULL CHECK (unit_count > 0),"
        " image_sha256 TEXT NOT NULL,"
        " container_sha256 TEXT,"
        " container_version TEXT,"
        " created_at BIGINT NOT NULL,"
        " created_by TEXT)",
        // lease_until: the run's claims lapse once the ledger's clock has passed it.
        "CREATE TABLE orn7_station_runs ("
        " id TEXT PRIMARY KEY,"
        " lot_id BIGINT NOT NULL REFERENCES orn7_lots (id),"
        " station TEXT NOT NULL,"
        " started_at BIGINT NOT NULL,"
        " lease_until BIGINT NOT NULL,"
        " ended_at BIGINT)",
        "CREATE INDEX orn7_station_runs_lot ON orn7_station_runs (lot_id, lease_until)",
        // One row per claim: its place, then the unit's record once settled. settled_by:
        // 'station' (its own record), 'lapse' (its run's lease lapsed) or 'end' (its run ended
        // without settling it); the last two the run may still replace with its own.
        "CREATE TABLE orn7_units ("
        " id " + key + ","
        " lot_id BIGINT NOT NULL REFERENCES orn7_lots (id),"
        " station_run TEXT NOT NULL REFERENCES orn7_station_runs (id),"
        " station TEXT NOT NULL,"
        " port TEXT NOT NULL,"
        " port_unit BIGINT NOT NULL,"
        " sequence BIGINT NOT NULL,"
        " state TEXT NOT NULL CHECK (state IN ('claimed', 'programmed', 'failed', 'declined', 'interrupted', 'excess')),"
        " settled_by TEXT,"
        " claimed_at BIGINT NOT NULL,"
        " settled_at BIGINT,"
        " outcome TEXT,"
        " exit_code INTEGER,"
        " version_before TEXT,"
        " container_version TEXT,"
        " seconds DOUBLE PRECISION,"
        " failure TEXT,"
        " frames BIGINT,"
        " resends BIGINT,"
        " version_after TEXT,"
        " container_sha256 TEXT,"
        " image_sha256 TEXT,"
        " unit_start TEXT,"
        " unit_end TEXT,"
        " adapter_vendor TEXT,"
        " adapter_product TEXT,"
        " adapter_serial TEXT,"
        " adapter_description TEXT,"
        " operator TEXT,"
        " host TEXT,"
        " UNIQUE (station_run, port, port_unit))",
        "CREATE INDEX orn7_units_lot_state ON orn7_units (lot_id, state)",
    };
    for (int v = 1; v < version; ++v)
        for (auto& statement : MigrationStatements(v))
            statements.push_back(std::move(statement));
    statements.push_back("INSERT INTO orn7_meta (name, value) VALUES ('schema_version', '" + std::to_string(version)
                         + "')");
    return statements;
}

std::vector<std::string> MigrationStatements(int from)
{
    switch (from) {
    case 1:
        // Version 2: the key that signed a lot's firmware, where the lot was made from a signed
        // container.
        return {"ALTER TABLE orn7_lots ADD COLUMN key_id TEXT"};
    case 2:
        // Version 3: each unit's record names the key that signed its container, as its
        // report line does.
        return {"ALTER TABLE orn7_units ADD COLUMN signed_by TEXT"};
    default:
        return {};
    }
}

}  // namespace orn7::ledger
