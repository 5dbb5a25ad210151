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
#include "db/odbc/watchdog.hpp"

namespace korvel::db::odbc {

// The pace, in bytes a second, below which a statement's values going up the link may be cut
// off by the driver's query timeout (4 KB/s: slower than any uplink a server sits behind).
inline constexpr double kSlowestLinkBytesPerSecond = 4096;

// What a connection's driver needs to be told differently.
struct Driver {
  ParameterStyle style = ParameterStyle::SqlServerNamed;
  // FreeTDS refuses SQL_WVARCHAR of size 0 ("[HY090] Invalid string or buffer length"), which
  // Microsoft's driver reads as nvarchar(max); FreeTDS sends SQL_WLONGVARCHAR as nvarchar(max)
  // from TDS 7.2 on, where Microsoft's would send the old ntext.
  bool freetds = false;
  // How long a statement cancelled at its deadline has for the server's answer.
  std::chrono::milliseconds cancelGrace{5000};
  // The sockets the driver opened for the connection, shut down when the server never
  // answers the cancel (watchdog.hpp); empty where they cannot be known.
  std::vector<intptr_t> sockets;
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
  // The statement's failure; a deadline that passed is named, a connection closed because the
  // server did not answer the cancel is a lost connection.
  Error Failure(const Deadline& deadline) const;
  // Runs one driver call that waits on the server; its connection is shut down if it is still
  // running a grace after the deadline (watchdog.hpp).
  template <class Call>
  SQLRETURN Watched(const Deadline& deadline, Call call) {
    if (driver_.sockets.empty()) return call();
    // A call begun after its deadline still gets the driver's shortest timeout, 1 s.
    const auto due =
        std::max(deadline.at, std::chrono::steady_clock::now() + std::chrono::seconds(1));
    ShutDownAt watch(driver_.sockets, due + driver_.cancelGrace, driver_.cancelGrace);
    const SQLRETURN rc = call();
    stopped_ = stopped_ || watch.Fired();
    return rc;
  }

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
  SQLHDBC dbc_;
  bool stopped_ = false;  // the server never answered the cancel
  std::vector<std::u16string> texts_;
  std::vector<std::string_view> streamed_;
  std::vector<int64_t> ints_;
  std::vector<unsigned char> bits_;
  std::vector<SQLLEN> lengths_;
};

// The next row of the statement's result, or nullopt after the last.
Result<std::optional<Row>> FetchRow(Statement& st, const Deadline& deadline);

}  // namespace korvel::db::odbc
