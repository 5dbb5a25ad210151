#pragma once
// The database over ODBC: Microsoft's ODBC driver for SQL Server on Windows, FreeTDS's on Linux.
// Parameters are "?" markers; bulk rows go as multi-row INSERT statements, one round trip per
// chunk of rows.

#include <memory>
#include <string>

#include "db/database.hpp"

namespace korvel::db::odbc {

// A handle that connects with `connectionString` on first use. The connection string holds the
// password: it is never shown in a message.
std::unique_ptr<Database> Open(std::string connectionString, int loginTimeoutSeconds = 15);

// How many rows one INSERT carries for a table of `columns` columns: SQL Server takes at most
// 2100 parameters and 1000 rows per statement.
size_t RowsPerChunk(size_t columns);

}  // namespace korvel::db::odbc
