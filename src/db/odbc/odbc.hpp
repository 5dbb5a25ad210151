#pragma once
// The database over ODBC: Microsoft's ODBC driver for SQL Server on Windows, FreeTDS's on Linux.
// Statements name their parameters @p1, @p2, ... as SQL Server texts do; each is sent as a call
// of sp_executesql with the parameters declared, so the server runs exactly the text written.
// Bulk rows go as multi-row INSERT statements, one round trip per chunk of rows.

#include <chrono>
#include <functional>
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
  // The declared type of a column that rows are sent to in bulk ("bigint", "nvarchar(4000)",
  // "nvarchar(max)", ...), or "" when the server's backend does not know it. Declared by column,
  // every chunk of a table sends one declaration list, so the server compiles one plan for it.
  std::function<std::string(std::string_view table, std::string_view column)> bulkDeclaration;
  // A batch run once when the connection is made, before anything else: the session options
  // the program's statements rely on, whatever the server's or login's defaults are.
  std::string sessionSetup;
  // How long a statement cancelled at its deadline has for the server's acknowledgement before
  // the connection is given up (a silent network never answers).
  std::chrono::milliseconds cancelGrace{5000};
};

// What the driver at hand is, told by its library (never by the name it is registered under,
// which a user chooses): FreeTDS wants its own connection syntax, and Windows' own "SQL Server"
// driver (SQLSRV32.DLL) knows no nvarchar(max) or varbinary(max).
enum class DriverKind {
  FreeTDS,          // libtdsodbc.so, tdsodbc.dll
  LegacySqlServer,  // SQLSRV32.DLL
  Other,            // Microsoft's ODBC Driver 17 and 18, and any other
};
// The kind of the driver library `library` (a file name or path, in any case).
DriverKind KindOfDriverLibrary(std::string_view library);
// The library the ODBC driver manager loads for the driver registered as `name` (its Driver
// entry in odbcinst.ini, or in the registry on Windows); a name that is a path to a library is
// that library. Empty when no driver is registered under the name.
std::string DriverLibrary(std::string_view name);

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
// markers and its parameters (the statement, the declarations, then the values). `declared`,
// when not empty, gives each parameter's declared type; otherwise each is declared by its value.
std::pair<std::string, std::vector<Value>> SqlServerCall(
    std::string_view sql, const std::vector<Value>& params,
    const std::vector<std::string>& declared = {});

// Texts longer than this many bytes are declared nvarchar(max) and streamed in pieces (a
// shorter one is nvarchar(4000), whose 4,000 UTF-16 units always hold 4,000 UTF-8 bytes).
inline constexpr size_t kLongTextBytes = 4000;

}  // namespace korvel::db::odbc
