#include "db/odbc/diagnostics.hpp"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <limits>

#include "core/utf8.hpp"

namespace korvel::db::odbc {

std::vector<DiagRecord> ReadDiagnostics(short handleType, void* handle) {
  std::vector<DiagRecord> records;
  std::u16string state(6, u'\0');
  std::u16string message(1024, u'\0');
  for (SQLSMALLINT i = 1;; ++i) {
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    auto read = [&] {
      return SQLGetDiagRecW(handleType, handle, i, reinterpret_cast<SQLWCHAR*>(state.data()),
                            &native, reinterpret_cast<SQLWCHAR*>(message.data()),
                            static_cast<SQLSMALLINT>(message.size()), &length);
    };
    SQLRETURN rc = read();
    // A message longer than the buffer comes back cut, with SQL_SUCCESS_WITH_INFO and its whole
    // length: read it again into a buffer that holds it all (as far as the API can count).
    constexpr size_t kLongest = std::numeric_limits<SQLSMALLINT>::max();
    if (rc == SQL_SUCCESS_WITH_INFO && length >= 0 &&
        static_cast<size_t>(length) >= message.size() && message.size() < kLongest) {
      message.assign(std::min(static_cast<size_t>(length) + 1, kLongest), u'\0');
      rc = read();
    }
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) break;
    const size_t units = std::min<size_t>(std::max<SQLSMALLINT>(length, 0), message.size() - 1);
    records.push_back({FromUtf16(std::u16string_view(state.data(), 5)), native,
                       FromUtf16(std::u16string_view(message.data(), units))});
  }
  return records;
}

std::string WithoutDriverPrefix(std::string_view message, bool* fromServer) {
  std::string_view last;
  while (message.starts_with('[')) {
    const size_t close = message.find(']');
    if (close == std::string_view::npos) break;
    last = message.substr(0, close + 1);
    message.remove_prefix(close + 1);
  }
  if (fromServer != nullptr) *fromServer = last == "[SQL Server]";
  return std::string(message);
}

std::string DiagnosticText(const std::vector<DiagRecord>& records, bool serverNumbers) {
  const bool anyError = std::any_of(records.begin(), records.end(),
                                    [](const DiagRecord& r) { return !r.state.starts_with("01"); });
  std::string out;
  for (const DiagRecord& r : records) {
    if (anyError && r.state.starts_with("01")) continue;
    bool fromServer = false;
    std::string text = WithoutDriverPrefix(r.message, &fromServer);
    // The number tells a user what to look up; the program's own errors (50000 and above) say
    // everything in their text, and FreeTDS numbers its own messages from 20000 ("Unexpected
    // EOF from the server", 20017) under the same "[SQL Server]" name.
    const bool freetdsOwn = r.native >= 20000 && r.native < 21000;
    if (serverNumbers && fromServer && r.native > 0 && r.native < 50000 && !freetdsOwn) {
      text += " (SQL Server error " + std::to_string(r.native) + ")";
    }
    if (text.empty()) continue;
    if (!out.empty()) out += "; ";
    out += text;
  }
  return out.empty() ? "unknown ODBC failure" : out;
}

}  // namespace korvel::db::odbc
