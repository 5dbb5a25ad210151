#include "db/odbc/statement.hpp"

#include <algorithm>
#include <cmath>

#include "core/duration.hpp"
#include "core/utf8.hpp"
#include "db/odbc/diagnostics.hpp"

namespace korvel::db::odbc {
namespace {

// The size every short text is bound with: the driver declares what it sends by the bound size,
// and one size for all keeps those declarations the same from call to call.
constexpr SQLULEN kShortTextSize = 4000;

// A parameter's declaration from its value: texts as nvarchar(4000) or, when longer, as
// nvarchar(max); NULL as nvarchar(4000), which converts to any column type.
std::string DeclarationOf(const Value& p) {
  if (const auto text = TextOf(p))
    return text->size() > kLongTextBytes ? "nvarchar(max)" : "nvarchar(4000)";
  if (std::holds_alternative<int64_t>(p)) return "bigint";
  if (std::holds_alternative<bool>(p)) return "bit";
  return "nvarchar(4000)";
}

}  // namespace

// What the driver says went wrong, as the user reads it.
std::string Diagnostics(SQLSMALLINT type, SQLHANDLE handle, bool serverNumbers,
                        std::string* sqlState) {
  const std::vector<DiagRecord> records = ReadDiagnostics(type, handle);
  if (sqlState != nullptr && !records.empty()) *sqlState = records.front().state;
  if (sqlState != nullptr) {
    // The first error's state: a timeout's HYT00 may follow an informational record.
    for (const DiagRecord& r : records) {
      if (!r.state.starts_with("01")) {
        *sqlState = r.state;
        break;
      }
    }
  }
  return DiagnosticText(records, serverNumbers);
}

// sp_executesql's declaration list: each parameter by its declared type when given, else by
// its value.
std::string Declarations(const std::vector<Value>& params,
                         const std::vector<std::string>& declared) {
  std::string declarations;
  for (size_t i = 0; i < params.size(); ++i) {
    if (i > 0) declarations += ", ";
    declarations += "@p" + std::to_string(i + 1) + " ";
    declarations +=
        i < declared.size() && !declared[i].empty() ? declared[i] : DeclarationOf(params[i]);
  }
  return declarations;
}

// The call of sp_executesql with one marker per parameter. The ODBC call syntax ("{call
// sys.sp_executesql(?, ?, ...)}") has the driver send it as the RPC itself, our statement and
// declarations as they are. FreeTDS 1.3 loses its place among the markers of such a call after
// a value sent at execution, though, so a call with a value that long goes as "EXEC
// sys.sp_executesql ?, ?, ...", which the driver wraps in an sp_executesql of its own: its
// declarations follow the types and sizes bound below, which depend on the kinds of the values
// alone, so they repeat from call to call as ours do.
std::string CallText(size_t parameters, bool streamed) {
  std::string call = streamed ? "EXEC sys.sp_executesql ?, ?" : "{call sys.sp_executesql(?, ?";
  for (size_t i = 0; i < parameters; ++i) call += ", ?";
  return streamed ? call : call + ")}";
}

Statement::Statement(SQLHDBC dbc, Driver driver) : driver_(driver), dbc_(dbc) {
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h_);
}

Statement::~Statement() {
  if (h_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, h_);
}

std::string Statement::Message(std::string* state) const {
  return Diagnostics(SQL_HANDLE_STMT, h_, driver_.SqlServer(), state);
}

Error Statement::Failure(const Deadline& deadline) const {
  std::string state;
  Error e(Message(&state));
  // The deadline reaches the statement as the driver's query timeout; drivers report its
  // expiry as HYT00 (timeout), HY008 (cancelled) or the server's own 57014.
  const bool timedOut = state == "HYT00" || state == "HY008" || state == "57014";
  // Cancelled at the deadline, and still nothing a grace later: the connection was shut down
  // (by the watchdog, or by the driver itself after a second timeout).
  SQLUINTEGER dead = SQL_CD_FALSE;
  SQLGetConnectAttr(dbc_, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr);
  if (stopped_ || (timedOut && dead == SQL_CD_TRUE)) {
    return ConnectionLostError(
        "the database stopped answering: nothing came back within " +
        FormatDuration(driver_.cancelGrace) + " of cancelling the statement whose deadline of " +
        FormatDuration(deadline.budget) + " passed, so the connection was closed");
  }
  if (timedOut || std::chrono::steady_clock::now() >= deadline.at)
    return DeadlineError(deadline, e);
  // The connection is gone, and the session with it (class 08, or the driver knows it dead:
  // FreeTDS reports a server's EOF under its own state).
  if (state.starts_with("08") || dead == SQL_CD_TRUE) return ConnectionLostError(e.message());
  return e;
}

// Binds `head` then `params` as markers 1, 2, ...; `declared` gives the declared type of
// each of `params` (a NULL is bound with that type).
Status Statement::Bind(std::span<const Value> head, std::span<const Value> params,
                       const std::vector<std::string>& declared) {
  const size_t count = head.size() + params.size();
  texts_.assign(count, {});
  streamed_.assign(count, {});
  ints_.resize(count);
  bits_.resize(count);
  lengths_.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const auto n = static_cast<SQLUSMALLINT>(i + 1);
    SQLRETURN rc;
    const bool isHead = i < head.size();
    const Value& p = isHead ? head[i] : params[i - head.size()];
    const size_t at = i - head.size();
    const std::string_view type =
        !isHead && at < declared.size() ? std::string_view(declared[at]) : std::string_view();
    if (const auto text = TextOf(p)) {
      if (isHead && text->size() > kLongTextBytes) {
        // The statement and its declarations are our own texts, a few hundred kilobytes at
        // most: bound whole, never streamed.
        texts_[i] = ToUtf16(*text);
        lengths_[i] = static_cast<SQLLEN>(texts_[i].size() * sizeof(char16_t));
        rc = BindLongText(n, texts_[i].data(), lengths_[i], i);
      } else if (text->size() > kLongTextBytes) {
        // nvarchar(max), sent in pieces when the driver asks for it: a payload of hundreds of
        // megabytes is never held twice in UTF-16.
        streamed_[i] = *text;
        lengths_[i] = SQL_DATA_AT_EXEC;
        rc = BindLongText(n, reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(i + 1)), 0, i);
      } else {
        texts_[i] = ToUtf16(*text);
        lengths_[i] = static_cast<SQLLEN>(texts_[i].size() * sizeof(char16_t));
        if (type == "nvarchar(max)") {
          // Short, but in a column declared nvarchar(max): bound as such, so the driver
          // declares it as it does the long ones and the NULLs.
          rc = BindLongText(n, texts_[i].data(), lengths_[i], i);
        } else {
          rc = SQLBindParameter(h_, n, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, kShortTextSize,
                                0, texts_[i].data(), lengths_[i], &lengths_[i]);
        }
      }
    } else if (const auto* v = std::get_if<int64_t>(&p)) {
      ints_[i] = *v;
      lengths_[i] = 0;
      rc = SQLBindParameter(h_, n, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &ints_[i], 0,
                            &lengths_[i]);
    } else if (const auto* b = std::get_if<bool>(&p)) {
      bits_[i] = *b ? 1 : 0;
      lengths_[i] = 0;
      rc = SQLBindParameter(h_, n, SQL_PARAM_INPUT, SQL_C_BIT, SQL_BIT, 0, 0, &bits_[i], 0,
                            &lengths_[i]);
    } else {
      // A typed NULL: the type its column is declared with.
      lengths_[i] = SQL_NULL_DATA;
      if (type == "bigint" || type == "int") {
        rc = SQLBindParameter(h_, n, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, nullptr, 0,
                              &lengths_[i]);
      } else if (type == "bit") {
        rc = SQLBindParameter(h_, n, SQL_PARAM_INPUT, SQL_C_BIT, SQL_BIT, 0, 0, nullptr, 0,
                              &lengths_[i]);
      } else if (type == "nvarchar(max)") {
        rc = BindLongText(n, nullptr, 0, i);
      } else {
        rc = SQLBindParameter(h_, n, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, kShortTextSize, 0,
                              nullptr, 0, &lengths_[i]);
      }
    }
    if (!Ok(rc)) return Fail(Message());
  }
  return {};
}

// Runs `sql` under the deadline; the driver cancels it when the time is up. `declared` gives
// the declared type of each parameter (empty: each by its value).
Status Statement::Execute(std::string_view sql, const std::vector<Value>& params,
                          const Deadline& deadline, const std::vector<std::string>& declared) {
  // FreeTDS counts its query timeout from the start of the call, sending included: a statement
  // that carries megabytes up a slow link gets time for them on top, at the pace of the
  // slowest link a user may have. Silence stays bounded by the watchdog (watchdog.hpp), which
  // leaves a call alone past its deadline only while its bytes keep moving.
  size_t bytes = 0;
  for (const Value& p : params) {
    if (const auto t = TextOf(p)) bytes += t->size() * 2;  // UTF-16 on the wire
  }
  const auto left =
      std::chrono::duration<double>(deadline.at - std::chrono::steady_clock::now()).count() +
      static_cast<double>(bytes) / kSlowestLinkBytesPerSecond;
  const auto seconds = static_cast<SQLULEN>(std::max(1.0, std::ceil(left)));
  SQLSetStmtAttr(h_, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(seconds), 0);
  std::string text(sql);
  std::vector<Value> head;
  if (driver_.SqlServer() && !params.empty()) {
    // The statement and its declarations lead; the values follow as they are, uncopied.
    head = {Value{TextRef{sql}}, Value{Declarations(params, declared)}};
    const bool streamed = std::any_of(params.begin(), params.end(), [](const Value& p) {
      const auto t = TextOf(p);
      return t && t->size() > kLongTextBytes;
    });
    text = CallText(params.size(), streamed);
  }
  if (auto st = Bind(head, params, declared); !st) return st;
  std::u16string wide = Wide(text);
  SQLRETURN rc = Watched(deadline, [&] {
    return SQLExecDirectW(h_, WideData(wide), static_cast<SQLINTEGER>(wide.size()));
  });
  while (rc == SQL_NEED_DATA) {
    SQLPOINTER token = nullptr;
    rc = Watched(deadline, [&] { return SQLParamData(h_, &token); });
    if (rc != SQL_NEED_DATA) break;
    const auto index = static_cast<size_t>(reinterpret_cast<uintptr_t>(token)) - 1;
    if (index >= streamed_.size()) return Fail("the ODBC driver asked for an unknown parameter");
    Status put;
    Watched(deadline, [&] {
      put = PutText(streamed_[index]);
      return SQLRETURN{SQL_SUCCESS};
    });
    if (!put) return put;
  }
  if (!Ok(rc) && rc != SQL_NO_DATA) return std::unexpected(Failure(deadline));
  return {};
}

// nvarchar(max) in the form this driver takes: `value` is the text (of `bytes` bytes), the
// token of a text streamed at execution, or null for NULL.
SQLRETURN Statement::BindLongText(SQLUSMALLINT n, SQLPOINTER value, SQLLEN bytes, size_t i) {
  const SQLSMALLINT sqlType = driver_.freetds ? SQL_WLONGVARCHAR : SQL_WVARCHAR;
  return SQLBindParameter(h_, n, SQL_PARAM_INPUT, SQL_C_WCHAR, sqlType, 0, 0, value, bytes,
                          &lengths_[i]);
}

// Sends one long text as UTF-16 in pieces, each cut at a character boundary.
Status Statement::PutText(std::string_view text) {
  constexpr size_t kPiece = 1 << 16;
  if (text.empty()) {
    if (!Ok(SQLPutData(h_, nullptr, 0))) return Fail(Message());
    return {};
  }
  while (!text.empty()) {
    size_t cut = std::min(kPiece, text.size());
    // Back off over continuation bytes so no character is split between two pieces.
    for (int back = 0;
         cut < text.size() && back < 3 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80;
         ++back) {
      --cut;
    }
    const std::u16string piece = ToUtf16(text.substr(0, cut));
    text.remove_prefix(cut);
    const SQLRETURN rc = SQLPutData(h_, const_cast<char16_t*>(piece.data()),
                                    static_cast<SQLLEN>(piece.size() * sizeof(char16_t)));
    if (!Ok(rc)) return Fail(Message());
  }
  return {};
}

Result<std::optional<Row>> FetchRow(Statement& st, const Deadline& deadline) {
  const SQLRETURN rc = st.Watched(deadline, [&] { return SQLFetch(st.handle()); });
  if (rc == SQL_NO_DATA) return std::nullopt;
  if (!Ok(rc)) return std::unexpected(st.Failure(deadline));
  SQLSMALLINT columns = 0;
  SQLNumResultCols(st.handle(), &columns);
  Row row;
  for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columns); ++c) {
    SQLLEN type = 0;
    SQLColAttribute(st.handle(), c, SQL_DESC_CONCISE_TYPE, nullptr, 0, nullptr, &type);
    SQLLEN indicator = 0;
    if (type == SQL_BIGINT || type == SQL_INTEGER || type == SQL_SMALLINT || type == SQL_TINYINT) {
      int64_t v = 0;
      if (!Ok(SQLGetData(st.handle(), c, SQL_C_SBIGINT, &v, 0, &indicator)))
        return std::unexpected(st.Failure(deadline));
      row.push_back(indicator == SQL_NULL_DATA ? kNull : Value{v});
    } else if (type == SQL_BIT) {
      unsigned char v = 0;
      if (!Ok(SQLGetData(st.handle(), c, SQL_C_BIT, &v, 0, &indicator)))
        return std::unexpected(st.Failure(deadline));
      row.push_back(indicator == SQL_NULL_DATA ? kNull : Value{v != 0});
    } else {
      // Text of any length, read in pieces.
      std::u16string text;
      char16_t buffer[4096];
      bool isNull = false;
      for (;;) {
        const SQLRETURN got =
            SQLGetData(st.handle(), c, SQL_C_WCHAR, buffer, sizeof buffer, &indicator);
        if (got == SQL_NO_DATA) break;
        if (!Ok(got)) return std::unexpected(st.Failure(deadline));
        if (indicator == SQL_NULL_DATA) {
          isNull = true;
          break;
        }
        const size_t chunk =
            (indicator == SQL_NO_TOTAL || indicator >= static_cast<SQLLEN>(sizeof buffer))
                ? sizeof buffer / sizeof(char16_t) - 1
                : static_cast<size_t>(indicator) / sizeof(char16_t);
        text.append(buffer, chunk);
        if (got == SQL_SUCCESS) break;
      }
      row.push_back(isNull ? kNull : Value{FromUtf16(text)});
    }
  }
  return row;
}

}  // namespace korvel::db::odbc
