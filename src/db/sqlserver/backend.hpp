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

// Sent as the first batch of every connection: the session options the statements are written
// for, whatever the server's "user options" or the login make the defaults. Row counts are read
// (NOCOUNT OFF); a statement outside a transaction commits by itself (IMPLICIT_TRANSACTIONS
// OFF); a value too long for its column fails instead of being cut (ANSI_WARNINGS ON); the other
// options are those a table with a spatial index needs for its rows to change; a lock is waited
// for as long as the statement's deadline allows (LOCK_TIMEOUT -1), not failed at the server's
// whim.
inline constexpr const char* kSqlServerSessionSetup =
    "SET NOCOUNT OFF; SET IMPLICIT_TRANSACTIONS OFF; SET ANSI_WARNINGS ON; SET ANSI_NULLS ON; "
    "SET ANSI_PADDING ON; SET CONCAT_NULL_YIELDS_NULL ON; SET ARITHABORT ON; "
    "SET QUOTED_IDENTIFIER ON; SET NUMERIC_ROUNDABORT OFF; SET LOCK_TIMEOUT -1;";

// The server's version and engine edition, read by the connection test.
inline constexpr const char* kSqlServerVersionQuery =
    "SELECT CONVERT(nvarchar(128), SERVERPROPERTY('ProductVersion')) AS product_version,\n"
    "       CONVERT(int, SERVERPROPERTY('EngineEdition')) AS engine_edition";

// How a SQL Server schema script is run: as one batch through sp_executesql, its text and the
// EPSG bound as parameters.
inline constexpr const char* kSqlServerApplyScript =
    "EXEC sys.sp_executesql @p1, N'@geometry_epsg int', @geometry_epsg = @p2";

}  // namespace korvel::db
