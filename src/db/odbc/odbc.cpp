#include "db/odbc/odbc.hpp"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <optional>
#include <span>

#include "core/utf8.hpp"
#include "db/odbc/diagnostics.hpp"
#include "platform/environment_file.hpp"

namespace korvel::db::odbc {
namespace {

constexpr size_t kMaxParameters = 2000;
constexpr size_t kMaxRowsPerInsert = 1000;

// Text crosses the ODBC API as UTF-16 (the W functions): the narrow ones would take the system's
// code page on Windows, not UTF-8, and garble any name or text outside ASCII.
std::u16string Wide(std::string_view text) {
  return ToUtf16(text);
}
SQLWCHAR* WideData(std::u16string& text) {
  return reinterpret_cast<SQLWCHAR*>(text.data());
}

// What the driver says went wrong, as the user reads it.
std::string Diagnostics(SQLSMALLINT type, SQLHANDLE handle, bool serverNumbers,
                        std::string* sqlState = nullptr) {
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

bool Ok(SQLRETURN rc) {
  return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

// A parameter's declaration from its value: texts as nvarchar(4000) or, when longer, as
// nvarchar(max); NULL as nvarchar(4000), which converts to any column type.
std::string DeclarationOf(const Value& p) {
  if (const auto text = TextOf(p))
    return text->size() > kLongTextBytes ? "nvarchar(max)" : "nvarchar(4000)";
  if (std::holds_alternative<int64_t>(p)) return "bigint";
  if (std::holds_alternative<bool>(p)) return "bit";
  return "nvarchar(4000)";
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

// The size every short text is bound with: the driver declares what it sends by the bound size,
// and one size for all keeps those declarations the same from call to call.
constexpr SQLULEN kShortTextSize = 4000;

// What a connection's driver needs to be told differently.
struct Driver {
  ParameterStyle style = ParameterStyle::SqlServerNamed;
  // FreeTDS refuses SQL_WVARCHAR of size 0 ("[HY090] Invalid string or buffer length"), which
  // Microsoft's driver reads as nvarchar(max); FreeTDS sends SQL_WLONGVARCHAR as nvarchar(max)
  // from TDS 7.2 on, where Microsoft's would send the old ntext.
  bool freetds = false;
  bool SqlServer() const { return style == ParameterStyle::SqlServerNamed; }
};

// One statement handle with its bound parameters kept alive until it is freed.
class Statement {
 public:
  Statement(SQLHDBC dbc, Driver driver) : driver_(driver) {
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h_);
  }
  ~Statement() {
    if (h_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, h_);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  SQLHSTMT handle() const { return h_; }

  std::string Message(std::string* state = nullptr) const {
    return Diagnostics(SQL_HANDLE_STMT, h_, driver_.SqlServer(), state);
  }

  Error Failure(const Deadline& deadline) const {
    std::string state;
    Error e(Message(&state));
    // The deadline reaches the statement as the driver's query timeout; drivers report its
    // expiry as HYT00 (timeout), HY008 (cancelled) or the server's own 57014.
    const bool timedOut = state == "HYT00" || state == "HY008" || state == "57014";
    if (timedOut || std::chrono::steady_clock::now() >= deadline.at)
      return DeadlineError(deadline, e);
    return e;
  }

  // Binds `head` then `params` as markers 1, 2, ...; `declared` gives the declared type of
  // each of `params` (a NULL is bound with that type).
  Status Bind(std::span<const Value> head, std::span<const Value> params,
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
          rc = SQLBindParameter(h_, n, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, kShortTextSize,
                                0, nullptr, 0, &lengths_[i]);
        }
      }
      if (!Ok(rc)) return Fail(Message());
    }
    return {};
  }

  // Runs `sql` under the deadline; the driver cancels it when the time is up. `declared` gives
  // the declared type of each parameter (empty: each by its value).
  Status Execute(std::string_view sql, const std::vector<Value>& params, const Deadline& deadline,
                 const std::vector<std::string>& declared = {}) {
    const auto left =
        std::chrono::duration<double>(deadline.at - std::chrono::steady_clock::now()).count();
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
    SQLRETURN rc = SQLExecDirectW(h_, WideData(wide), static_cast<SQLINTEGER>(wide.size()));
    while (rc == SQL_NEED_DATA) {
      SQLPOINTER token = nullptr;
      rc = SQLParamData(h_, &token);
      if (rc != SQL_NEED_DATA) break;
      const auto index = static_cast<size_t>(reinterpret_cast<uintptr_t>(token)) - 1;
      if (index >= streamed_.size()) return Fail("the ODBC driver asked for an unknown parameter");
      if (auto st = PutText(streamed_[index]); !st) return st;
    }
    if (!Ok(rc) && rc != SQL_NO_DATA) return std::unexpected(Failure(deadline));
    return {};
  }

 private:
  // nvarchar(max) in the form this driver takes: `value` is the text (of `bytes` bytes), the
  // token of a text streamed at execution, or null for NULL.
  SQLRETURN BindLongText(SQLUSMALLINT n, SQLPOINTER value, SQLLEN bytes, size_t i) {
    const SQLSMALLINT sqlType = driver_.freetds ? SQL_WLONGVARCHAR : SQL_WVARCHAR;
    return SQLBindParameter(h_, n, SQL_PARAM_INPUT, SQL_C_WCHAR, sqlType, 0, 0, value, bytes,
                            &lengths_[i]);
  }

  // Sends one long text as UTF-16 in pieces, each cut at a character boundary.
  Status PutText(std::string_view text) {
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

  Driver driver_;
  SQLHSTMT h_ = SQL_NULL_HSTMT;
  std::vector<std::u16string> texts_;
  std::vector<std::string_view> streamed_;
  std::vector<int64_t> ints_;
  std::vector<unsigned char> bits_;
  std::vector<SQLLEN> lengths_;
};

Result<std::optional<Row>> FetchRow(Statement& st, const Deadline& deadline) {
  const SQLRETURN rc = SQLFetch(st.handle());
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

class OdbcRowReader final : public RowReader {
 public:
  OdbcRowReader(std::unique_ptr<Statement> st, Deadline deadline)
      : st_(std::move(st)), deadline_(deadline) {}
  Result<std::optional<Row>> Next() override { return FetchRow(*st_, deadline_); }

 private:
  std::unique_ptr<Statement> st_;
  Deadline deadline_;
};

// Rows collected and sent as one multi-row INSERT per chunk. On SQL Server each column is
// declared by its type, so the declaration list depends on the number of rows alone.
class OdbcBulkInsert final : public BulkInsert {
 public:
  OdbcBulkInsert(SQLHDBC dbc, Driver driver, Deadline deadline, std::string table,
                 std::vector<std::string> columns, std::vector<std::string> declared)
      : dbc_(dbc),
        driver_(driver),
        deadline_(deadline),
        table_(std::move(table)),
        columns_(std::move(columns)),
        declared_(std::move(declared)),
        chunk_(RowsPerChunk(columns_.size())) {}

  Status Send(const Row& row) override {
    if (row.size() != columns_.size()) {
      return Fail("bulk insert row has " + std::to_string(row.size()) + " values for " +
                  std::to_string(columns_.size()) + " columns");
    }
    pending_.insert(pending_.end(), row.begin(), row.end());
    ++pendingRows_;
    return pendingRows_ >= chunk_ ? Flush() : Status{};
  }

  Result<int64_t> Complete() override {
    if (auto st = Flush(); !st) return std::unexpected(st.error());
    return stored_;
  }

 private:
  Status Flush() {
    if (pendingRows_ == 0) return {};
    std::string sql = "INSERT INTO " + table_ + " (";
    for (size_t i = 0; i < columns_.size(); ++i) sql += (i > 0 ? ", " : "") + columns_[i];
    sql += ") VALUES ";
    size_t marker = 0;
    for (size_t r = 0; r < pendingRows_; ++r) {
      sql += r > 0 ? ", (" : "(";
      for (size_t i = 0; i < columns_.size(); ++i) {
        if (i > 0) sql += ", ";
        sql += driver_.SqlServer() ? "@p" + std::to_string(++marker) : "?";
      }
      sql += ")";
    }
    std::vector<std::string> declared;
    if (!declared_.empty()) {
      declared.reserve(pending_.size());
      for (size_t r = 0; r < pendingRows_; ++r)
        declared.insert(declared.end(), declared_.begin(), declared_.end());
    }
    Statement st(dbc_, driver_);
    if (auto ok = st.Execute(sql, pending_, deadline_, declared); !ok) return ok;
    stored_ += static_cast<int64_t>(pendingRows_);
    pending_.clear();
    pendingRows_ = 0;
    return {};
  }

  SQLHDBC dbc_;
  Driver driver_;
  Deadline deadline_;
  std::string table_;
  std::vector<std::string> columns_;
  std::vector<std::string> declared_;  // per column; empty: each value by its kind
  size_t chunk_;
  std::vector<Value> pending_;
  size_t pendingRows_ = 0;
  int64_t stored_ = 0;
};

class OdbcConnection {
 public:
  OdbcConnection(std::string connectionString, ConnectOptions options, ParameterStyle style)
      : connectionString_(std::move(connectionString)), options_(std::move(options)) {
    driver_.style = style;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  }
  ~OdbcConnection() {
    if (dbc_ != SQL_NULL_HDBC) {
      if (connected_) SQLDisconnect(dbc_);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    }
    if (env_ != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }

  Status Connect() {
    if (connected_) return {};
    if (dbc_ == SQL_NULL_HDBC) SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
    // Never 0, which drivers take as "wait for ever".
    const auto loginTimeout = static_cast<SQLULEN>(std::max(1, options_.loginTimeoutSeconds));
    SQLSetConnectAttr(dbc_, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(loginTimeout), 0);
    std::unique_ptr<platform::EnvironmentFile> config;
    if (!options_.freetdsConfig.empty()) {
      auto written = platform::EnvironmentFile::Create("FREETDSCONF", options_.freetdsConfig);
      if (!written) return Wrapf("could not write the FreeTDS configuration: ", written.error());
      config = std::move(*written);
    }
    std::u16string wide = Wide(connectionString_);
    const SQLRETURN rc =
        SQLDriverConnectW(dbc_, nullptr, WideData(wide), static_cast<SQLSMALLINT>(wide.size()),
                          nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    std::fill(wide.begin(), wide.end(), u'\0');  // the password is in it
    config.reset();                              // the driver has read it
    if (!Ok(rc)) {
      std::string message = Diagnostics(SQL_HANDLE_DBC, dbc_, driver_.SqlServer());
      if (!options_.failureNote.empty()) message += " (" + options_.failureNote + ")";
      return Fail(message);
    }
    connected_ = true;
    driver_.freetds = DriverIsFreeTDS();
    return {};
  }

  Status SetAutocommit(bool on) {
    const SQLRETURN rc = SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT,
                                           reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(
                                               on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF)),
                                           0);
    if (!Ok(rc)) return Fail(Diagnostics(SQL_HANDLE_DBC, dbc_, driver_.SqlServer()));
    return {};
  }

  Status EndTransaction(bool commit) {
    const SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, dbc_, commit ? SQL_COMMIT : SQL_ROLLBACK);
    const std::string error = Ok(rc) ? "" : Diagnostics(SQL_HANDLE_DBC, dbc_, driver_.SqlServer());
    (void)SetAutocommit(true);
    if (!error.empty()) return Fail(error);
    return {};
  }

  SQLHDBC dbc() const { return dbc_; }
  Driver driver() const { return driver_; }

  // The declared type of each column of a table that rows are sent to in bulk, or nothing
  // when any is unknown (each value is then declared by its kind).
  std::vector<std::string> BulkDeclarations(std::string_view table,
                                            const std::vector<std::string>& columns) const {
    if (!driver_.SqlServer() || !options_.bulkDeclaration) return {};
    std::vector<std::string> declared;
    for (const std::string& column : columns) {
      declared.push_back(options_.bulkDeclaration(table, column));
      if (declared.back().empty()) return {};
    }
    return declared;
  }

 private:
  // The driver's own file name: "libtdsodbc.so" for FreeTDS on Linux.
  bool DriverIsFreeTDS() const {
    std::u16string name(256, u'\0');
    SQLSMALLINT bytes = 0;
    if (!Ok(SQLGetInfoW(dbc_, SQL_DRIVER_NAME, WideData(name),
                        static_cast<SQLSMALLINT>(name.size() * sizeof(char16_t)), &bytes))) {
      return false;
    }
    name.resize(std::min(name.size(),
                         static_cast<size_t>(std::max<SQLSMALLINT>(bytes, 0)) / sizeof(char16_t)));
    std::string lower = FromUtf16(name);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find("tdsodbc") != std::string::npos;
  }

  std::string connectionString_;
  ConnectOptions options_;
  Driver driver_;
  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  bool connected_ = false;
};

Result<int64_t> RunExec(OdbcConnection& c, std::string_view sql, const std::vector<Value>& params,
                        const Deadline& deadline) {
  Statement st(c.dbc(), c.driver());
  if (auto ok = st.Execute(sql, params, deadline); !ok) return std::unexpected(ok.error());
  // Every result of a batch is read, so errors raised late in it are not missed.
  int64_t affected = 0;
  for (;;) {
    SQLLEN rows = 0;
    if (Ok(SQLRowCount(st.handle(), &rows)) && rows >= 0) affected = rows;
    const SQLRETURN more = SQLMoreResults(st.handle());
    if (more == SQL_NO_DATA) break;
    if (!Ok(more)) return std::unexpected(st.Failure(deadline));
  }
  return affected;
}

Result<std::unique_ptr<RowReader>> OpenReader(OdbcConnection& c, const Deadline& deadline,
                                              std::string_view sql,
                                              const std::vector<Value>& params) {
  auto st = std::make_unique<Statement>(c.dbc(), c.driver());
  if (auto ok = st->Execute(sql, params, deadline); !ok) return std::unexpected(ok.error());
  return std::unique_ptr<RowReader>(std::make_unique<OdbcRowReader>(std::move(st), deadline));
}

class OdbcTransaction final : public Transaction {
 public:
  OdbcTransaction(OdbcConnection& c, Deadline deadline) : c_(c), deadline_(deadline) {}
  ~OdbcTransaction() override {
    if (open_) (void)Rollback();
  }

  Result<int64_t> Exec(std::string_view sql, const std::vector<Value>& params) override {
    return RunExec(c_, sql, params, deadline_);
  }

  Result<std::unique_ptr<RowReader>> Query(std::string_view sql,
                                           const std::vector<Value>& params) override {
    return OpenReader(c_, deadline_, sql, params);
  }

  Result<std::unique_ptr<BulkInsert>> BeginBulkInsert(
      std::string_view table, const std::vector<std::string>& columns) override {
    return std::unique_ptr<BulkInsert>(
        std::make_unique<OdbcBulkInsert>(c_.dbc(), c_.driver(), deadline_, std::string(table),
                                         columns, c_.BulkDeclarations(table, columns)));
  }

  Status Commit() override {
    open_ = false;
    return c_.EndTransaction(true);
  }
  Status Rollback() override {
    open_ = false;
    return c_.EndTransaction(false);
  }

 private:
  OdbcConnection& c_;
  Deadline deadline_;
  bool open_ = true;
};

class OdbcDatabase final : public Database {
 public:
  OdbcDatabase(std::string connectionString, ConnectOptions options, ParameterStyle style)
      : c_(std::move(connectionString), std::move(options), style) {}

  Status Ping(Deadline deadline) override {
    if (auto st = c_.Connect(); !st) return st;
    auto r = RunExec(c_, "SELECT 1", {}, deadline);
    if (!r) return std::unexpected(r.error());
    return {};
  }

  Result<std::unique_ptr<Transaction>> Begin(Deadline deadline) override {
    if (auto st = c_.Connect(); !st) return std::unexpected(st.error());
    if (auto st = c_.SetAutocommit(false); !st) return std::unexpected(st.error());
    return std::unique_ptr<Transaction>(std::make_unique<OdbcTransaction>(c_, deadline));
  }

  Result<std::unique_ptr<RowReader>> Query(Deadline deadline, std::string_view sql,
                                           const std::vector<Value>& params) override {
    if (auto st = c_.Connect(); !st) return std::unexpected(st.error());
    return OpenReader(c_, deadline, sql, params);
  }

  Result<std::vector<Row>> QueryAll(Deadline deadline, std::string_view sql,
                                    const std::vector<Value>& params) override {
    if (auto st = c_.Connect(); !st) return std::unexpected(st.error());
    Statement st(c_.dbc(), c_.driver());
    if (auto ok = st.Execute(sql, params, deadline); !ok) return std::unexpected(ok.error());
    std::vector<Row> rows;
    for (;;) {
      auto row = FetchRow(st, deadline);
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      rows.push_back(std::move(**row));
    }
    return rows;
  }

 private:
  OdbcConnection c_;
};

}  // namespace

size_t RowsPerChunk(size_t columns) {
  return std::max<size_t>(
      1, std::min(kMaxRowsPerInsert, kMaxParameters / std::max<size_t>(columns, 1)));
}

std::pair<std::string, std::vector<Value>> SqlServerCall(std::string_view sql,
                                                         const std::vector<Value>& params,
                                                         const std::vector<std::string>& declared) {
  std::vector<Value> values = {Value{TextRef{sql}}, Value{Declarations(params, declared)}};
  values.insert(values.end(), params.begin(), params.end());
  const bool streamed = std::any_of(params.begin(), params.end(), [](const Value& p) {
    const auto t = TextOf(p);
    return t && t->size() > kLongTextBytes;
  });
  return {CallText(params.size(), streamed), std::move(values)};
}

std::unique_ptr<Database> Open(std::string connectionString, ConnectOptions options,
                               ParameterStyle style) {
  return std::make_unique<OdbcDatabase>(std::move(connectionString), std::move(options), style);
}

std::unique_ptr<Database> Open(std::string connectionString, int loginTimeoutSeconds,
                               ParameterStyle style) {
  ConnectOptions options;
  options.loginTimeoutSeconds = loginTimeoutSeconds;
  return Open(std::move(connectionString), std::move(options), style);
}

}  // namespace korvel::db::odbc
