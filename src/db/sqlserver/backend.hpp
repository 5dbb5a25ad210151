#pragma once
// The SQL Server backend: its settings, schema scripts and statement texts.

#include <span>

#include "db/backend.hpp"

namespace korvel::db {

Backend SqlServerBackend();

std::span<const SchemaScript> SqlServerSchemaScripts();
LayerSql SqlServerLayerSql();
const SyncStatements& SqlServerSyncStatements();

// How a SQL Server schema script is run: as one batch through sp_executesql, its text and the
// EPSG bound as parameters.
inline constexpr const char* kSqlServerApplyScript =
    "EXEC sys.sp_executesql @p1, N'@geometry_epsg int', @geometry_epsg = @p2";

}  // namespace korvel::db
