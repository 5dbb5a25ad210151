#pragma once
// One ODBC statement of the database over ODBC: its parameters bound as the connection's driver
// takes them, the call of sp_executesql that carries them to SQL Server, and its rows read back.

#include <sql.h>
#include <sqlext.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/utf8.hpp"
#include "db/odbc/odbc.hpp"

namespace korvel::db::odbc {

// What a connection's driver needs to be told differently.
struct Driver {
  ParameterStyle style = ParameterStyle::SqlServerNamed;
  // FreeTDS refuses SQL_WVARCHAR of size 0 ("[HY090] Invalid string or buffer length"), which
  // Microsoft's driver reads as nvarchar(max); FreeTDS sends SQL_WLONGVARCHAR as nvarchar(max)
  // from TDS 7.2 on, where Microsoft's would send the old ntext.
  bool freetds = false;
  bool SqlServer() const { return style == ParameterStyle::SqlServerNamed; }
};

// Text crosses the ODBC API as UTF-16 (the W functions): the narrow ones would take the system's
// code page on Windows, not UTF-8, and garble any name or text outside ASCII.
inline std::u16string Wide(std::string_view text) {
  return ToUtf16(text);
}
inline SQLWCHAR* WideData(std::u16string& text) {
  return reinterpret_cast<SQLWCHAR*>(text.data());
}

inline bool Ok(SQLRETURN rc) {
  return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

// What the driver says went wrong, as the user reads it; `sqlState` gets the first error's state.
std::string Diagnostics(SQLSMALLINT type, SQLHANDLE handle, bool serverNumbers,
                        std::string* sqlState = nullptr);

// sp_executesql's declaration list: each parameter by its declared type when given, else by
// its value.
std::string Declarations(const std::vector<Value>& params,
                         const std::vector<std::string>& declared);

// The ODBC text that calls sp_executesql with `parameters` values after the statement and its
// declarations; `streamed` when a value is sent at execution.
std::string CallText(size_t parameters, bool streamed);

// One statement handle with its bound parameters kept alive until it is freed.
class Statement {
 public:
  Statement(SQLHDBC dbc, Driver driver);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  SQLHSTMT handle() const { return h_; }
  std::string Message(std::string* state = nullptr) const;
  // The statement's failure; a deadline that passed is named.
  Error Failure(const Deadline& deadline) const;

  // Binds `head` then `params` as markers 1, 2, ...; `declared` gives the declared type of
  // each of `params` (a NULL is bound with that type).
  Status Bind(std::span<const Value> head, std::span<const Value> params,
              const std::vector<std::string>& declared);
  // Runs `sql` under the deadline; the driver cancels it when the time is up. `declared` gives
  // the declared type of each parameter (empty: each by its value).
  Status Execute(std::string_view sql, const std::vector<Value>& params, const Deadline& deadline,
                 const std::vector<std::string>& declared = {});

 private:
  SQLRETURN BindLongText(SQLUSMALLINT n, SQLPOINTER value, SQLLEN bytes, size_t i);
  Status PutText(std::string_view text);

  Driver driver_;
  SQLHSTMT h_ = SQL_NULL_HSTMT;
  std::vector<std::u16string> texts_;
  std::vector<std::string_view> streamed_;
  std::vector<int64_t> ints_;
  std::vector<unsigned char> bits_;
  std::vector<SQLLEN> lengths_;
};

// The next row of the statement's result, or nullopt after the last.
Result<std::optional<Row>> FetchRow(Statement& st, const Deadline& deadline);

}  // namespace korvel::db::odbc
