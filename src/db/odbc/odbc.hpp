#pragma once
// The database over ODBC: Microsoft's ODBC driver for SQL Server on Windows, FreeTDS's on Linux.
// Statements name their parameters @p1, @p2, ... as SQL Server texts do; each is sent as a call
// of sp_executesql with the parameters declared, so the server runs exactly the text written.
// Bulk rows go as multi-row INSERT statements, one round trip per chunk of rows.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/database.hpp"

namespace korvel::db::odbc {

enum class ParameterStyle {
  // @p1, @p2, ... sent through sp_executesql (SQL Server).
  SqlServerNamed,
  // Plain "?" markers, for other servers behind ODBC (the tests' PostgreSQL).
  Markers,
};

// How a handle connects, beyond its connection string.
struct ConnectOptions {
  int loginTimeoutSeconds = 15;
  // FreeTDS settings its connection string cannot carry (the certificate checks): freetds.conf
  // text, written to a private file that the driver reads (FREETDSCONF) while it connects and
  // removed afterwards. The connection string names its section with Servername=.
  std::string freetdsConfig;
  // Added to the message of a connection that fails (what the settings asked of the server).
  std::string failureNote;
};

// A handle that connects with `connectionString` on first use. The connection string holds the
// password: it is never shown in a message.
std::unique_ptr<Database> Open(std::string connectionString, ConnectOptions options,
                               ParameterStyle style = ParameterStyle::SqlServerNamed);
std::unique_ptr<Database> Open(std::string connectionString, int loginTimeoutSeconds = 15,
                               ParameterStyle style = ParameterStyle::SqlServerNamed);

// How many rows one INSERT carries for a table of `columns` columns: SQL Server takes at most
// 2100 parameters and 1000 rows per statement.
size_t RowsPerChunk(size_t columns);

// The call that runs `sql` (parameters @p1..@pN) through sp_executesql: the ODBC text with "?"
// markers and its parameters (the statement, the declarations, then the values).
std::pair<std::string, std::vector<Value>> SqlServerCall(std::string_view sql,
                                                         const std::vector<Value>& params);

// Texts longer than this many bytes are bound as nvarchar(max) and streamed in pieces.
inline constexpr size_t kLongTextBytes = 4000;

}  // namespace korvel::db::odbc
