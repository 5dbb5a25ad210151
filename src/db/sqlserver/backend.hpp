#pragma once
// The SQL Server backend: its settings, schema scripts and statement texts.

#include <span>
#include <string>
#include <string_view>

#include "db/backend.hpp"

namespace korvel::db {

Backend SqlServerBackend();

std::span<const SchemaScript> SqlServerSchemaScripts();
LayerSql SqlServerLayerSql();
const SyncStatements& SqlServerSyncStatements();

// The declared type of a column the stages send rows to in bulk ("bigint", "bit",
// "nvarchar(4000)", "nvarchar(max)"), or "" for a table or column the stages do not fill.
std::string SqlServerBulkDeclaration(std::string_view table, std::string_view column);

// The server's version and engine edition, read by the connection test.
inline constexpr const char* kSqlServerVersionQuery =
    "SELECT CONVERT(nvarchar(128), SERVERPROPERTY('ProductVersion')) AS product_version,\n"
    "       CONVERT(int, SERVERPROPERTY('EngineEdition')) AS engine_edition";

// How a SQL Server schema script is run: as one batch through sp_executesql, its text and the
// EPSG bound as parameters.
inline constexpr const char* kSqlServerApplyScript =
    "EXEC sys.sp_executesql @p1, N'@geometry_epsg int', @geometry_epsg = @p2";

}  // namespace korvel::db
