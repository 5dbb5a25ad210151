#pragma once
// What an ODBC driver says went wrong, read whole and put as a user reads it: the server's own
// message, without the drivers' bracketed names and without the informational records that
// ride along with an error ("The statement has been terminated.").

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::db::odbc {

struct DiagRecord {
  std::string state;    // SQLSTATE, five characters
  int64_t native = 0;   // the server's error number (SQL Server: the message number)
  std::string message;  // as the driver gives it, prefixes included
};

// Every diagnostic record of the handle, each message whole however long.
std::vector<DiagRecord> ReadDiagnostics(short handleType, void* handle);

// The records as one message: "unknown ODBC failure" when there are none. Informational
// records (SQLSTATE class 01) are left out when an error came with them. With `serverNumbers`,
// a message from SQL Server keeps its error number: "... (SQL Server error 2627)".
std::string DiagnosticText(const std::vector<DiagRecord>& records, bool serverNumbers);

// "[Microsoft][ODBC Driver 18 for SQL Server][SQL Server]text" -> "text"; `fromServer` tells
// whether the last bracketed name was "[SQL Server]" (a message of the server itself).
std::string WithoutDriverPrefix(std::string_view message, bool* fromServer = nullptr);

}  // namespace korvel::db::odbc
