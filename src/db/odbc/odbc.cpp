#include "db/odbc/odbc.hpp"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <span>

#include "core/utf8.hpp"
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

std::string Diagnostics(SQLSMALLINT type, SQLHANDLE handle, std::string* sqlState = nullptr) {
  std::string out;
  std::u16string state(6, u'\0');
  SQLINTEGER native = 0;
  std::u16string message(1024, u'\0');
  SQLSMALLINT length = 0;
  for (SQLSMALLINT i = 1;
       SQLGetDiagRecW(type, handle, i, WideData(state), &native, WideData(message),
                      static_cast<SQLSMALLINT>(message.size()), &length) == SQL_SUCCESS;
       ++i) {
    if (i == 1 && sqlState != nullptr) *sqlState = FromUtf16(std::u16string_view(state.data(), 5));
    if (!out.empty()) out += "; ";
    out += FromUtf16(
        std::u16string_view(message.data(), std::min<size_t>(length, message.size() - 1)));
  }
  return out.empty() ? "unknown ODBC failure" : out;
}

bool Ok(SQLRETURN rc) {
  return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

// sp_executesql's declaration of each parameter, from the kind of value bound to it.
std::string Declarations(const std::vector<Value>& params) {
  std::string declarations;
  for (size_t i = 0; i < params.size(); ++i) {
    if (i > 0) declarations += ", ";
    declarations += "@p" + std::to_string(i + 1) + " ";
    const Value& p = params[i];
    if (const auto text = TextOf(p)) {
      declarations += text->size() > kLongTextBytes ? "nvarchar(max)" : "nvarchar(4000)";
    } else if (std::holds_alternative<int64_t>(p)) {
      declarations += "bigint";
    } else if (std::holds_alternative<bool>(p)) {
      declarations += "bit";
    } else {
      declarations += "nvarchar(4000)";
    }
  }
  return declarations;
}

// "EXEC sys.sp_executesql ?, ?" followed by one marker per parameter.
std::string CallText(size_t parameters) {
  std::string call = "EXEC sys.sp_executesql ?, ?";
  for (size_t i = 0; i < parameters; ++i) call += ", ?";
  return call;
}

// One statement handle with its bound parameters kept alive until it is freed.
class Statement {
 public:
  Statement(SQLHDBC dbc, ParameterStyle style) : style_(style) {
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h_);
  }
  ~Statement() {
    if (h_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, h_);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  SQLHSTMT handle() const { return h_; }

  Error Failure(const Deadline& deadline) const {
    std::string state;
    Error e(Diagnostics(SQL_HANDLE_STMT, h_, &state));
    // The deadline reaches the statement as the driver's query timeout; drivers report its
    // expiry as HYT00 (timeout), HY008 (cancelled) or the server's own 57014.
    const bool timedOut = state == "HYT00" || state == "HY008" || state == "57014";
    if (timedOut || std::chrono::steady_clock::now() >= deadline.at)
      return DeadlineError(deadline, e);
    return e;
  }

  // Binds `head` then `params` as markers 1, 2, ...
  Status Bind(std::span<const Value> head, std::span<const Value> params) {
    const size_t count = head.size() + params.size();
    texts_.assign(count, {});
    streamed_.assign(count, {});
    ints_.resize(count);
    bits_.resize(count);
    lengths_.resize(count);
    for (size_t i = 0; i < count; ++i) {
      const auto n = static_cast<SQLUSMALLINT>(i + 1);
      SQLRETURN rc;
      const Value& p = i < head.size() ? head[i] : params[i - head.size()];
      if (const auto text = TextOf(p)) {
        if (text->size() > kLongTextBytes) {
          // nvarchar(max), sent in pieces when the driver asks for it: a payload of hundreds of
          // megabytes is never held twice in UTF-16.
          streamed_[i] = *text;
          lengths_[i] = SQL_DATA_AT_EXEC;
          rc = SQLBindParameter(h_, n, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 0, 0,
                                reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(i + 1)), 0,
                                &lengths_[i]);
        } else {
          texts_[i] = ToUtf16(*text);
          lengths_[i] = static_cast<SQLLEN>(texts_[i].size() * sizeof(char16_t));
          const SQLULEN size = std::max<SQLULEN>(texts_[i].size(), 1);
          rc = SQLBindParameter(h_, n, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, size, 0,
                                texts_[i].data(), lengths_[i], &lengths_[i]);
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
        lengths_[i] = SQL_NULL_DATA;
        rc = SQLBindParameter(h_, n, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 1, 0, nullptr, 0,
                              &lengths_[i]);
      }
      if (!Ok(rc)) return Fail(Diagnostics(SQL_HANDLE_STMT, h_));
    }
    return {};
  }

  // Runs `sql` under the deadline; the driver cancels it when the time is up.
  Status Execute(std::string_view sql, const std::vector<Value>& params, const Deadline& deadline) {
    const auto left =
        std::chrono::duration<double>(deadline.at - std::chrono::steady_clock::now()).count();
    const auto seconds = static_cast<SQLULEN>(std::max(1.0, std::ceil(left)));
    SQLSetStmtAttr(h_, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(seconds), 0);
    std::string text(sql);
    std::vector<Value> head;
    if (style_ == ParameterStyle::SqlServerNamed && !params.empty()) {
      // The statement and its declarations lead; the values follow as they are, uncopied.
      head = {Value{TextRef{sql}}, Value{Declarations(params)}};
      text = CallText(params.size());
    }
    if (auto st = Bind(head, params); !st) return st;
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
  // Sends one long text as UTF-16 in pieces, each cut at a character boundary.
  Status PutText(std::string_view text) {
    constexpr size_t kPiece = 1 << 16;
    if (text.empty()) {
      if (!Ok(SQLPutData(h_, nullptr, 0))) return Fail(Diagnostics(SQL_HANDLE_STMT, h_));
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
      if (!Ok(rc)) return Fail(Diagnostics(SQL_HANDLE_STMT, h_));
    }
    return {};
  }

  ParameterStyle style_;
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

// Rows collected and sent as one multi-row INSERT per chunk.
class OdbcBulkInsert final : public BulkInsert {
 public:
  OdbcBulkInsert(SQLHDBC dbc, ParameterStyle style, Deadline deadline, std::string table,
                 std::vector<std::string> columns)
      : dbc_(dbc),
        style_(style),
        deadline_(deadline),
        table_(std::move(table)),
        columns_(std::move(columns)),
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
        sql += style_ == ParameterStyle::SqlServerNamed ? "@p" + std::to_string(++marker) : "?";
      }
      sql += ")";
    }
    Statement st(dbc_, style_);
    if (auto ok = st.Execute(sql, pending_, deadline_); !ok) return ok;
    stored_ += static_cast<int64_t>(pendingRows_);
    pending_.clear();
    pendingRows_ = 0;
    return {};
  }

  SQLHDBC dbc_;
  ParameterStyle style_;
  Deadline deadline_;
  std::string table_;
  std::vector<std::string> columns_;
  size_t chunk_;
  std::vector<Value> pending_;
  size_t pendingRows_ = 0;
  int64_t stored_ = 0;
};

class OdbcConnection {
 public:
  OdbcConnection(std::string connectionString, ConnectOptions options, ParameterStyle style)
      : connectionString_(std::move(connectionString)),
        options_(std::move(options)),
        style_(style) {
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
      std::string message = Diagnostics(SQL_HANDLE_DBC, dbc_);
      if (!options_.failureNote.empty()) message += " (" + options_.failureNote + ")";
      return Fail(message);
    }
    connected_ = true;
    return {};
  }

  Status SetAutocommit(bool on) {
    const SQLRETURN rc = SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT,
                                           reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(
                                               on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF)),
                                           0);
    if (!Ok(rc)) return Fail(Diagnostics(SQL_HANDLE_DBC, dbc_));
    return {};
  }

  Status EndTransaction(bool commit) {
    const SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, dbc_, commit ? SQL_COMMIT : SQL_ROLLBACK);
    const std::string error = Ok(rc) ? "" : Diagnostics(SQL_HANDLE_DBC, dbc_);
    (void)SetAutocommit(true);
    if (!error.empty()) return Fail(error);
    return {};
  }

  SQLHDBC dbc() const { return dbc_; }
  ParameterStyle style() const { return style_; }

 private:
  std::string connectionString_;
  ConnectOptions options_;
  ParameterStyle style_;
  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  bool connected_ = false;
};

Result<int64_t> RunExec(OdbcConnection& c, std::string_view sql, const std::vector<Value>& params,
                        const Deadline& deadline) {
  Statement st(c.dbc(), c.style());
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
  auto st = std::make_unique<Statement>(c.dbc(), c.style());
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
    return std::unique_ptr<BulkInsert>(std::make_unique<OdbcBulkInsert>(
        c_.dbc(), c_.style(), deadline_, std::string(table), columns));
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
    Statement st(c_.dbc(), c_.style());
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
                                                         const std::vector<Value>& params) {
  std::vector<Value> values = {Value{TextRef{sql}}, Value{Declarations(params)}};
  values.insert(values.end(), params.begin(), params.end());
  return {CallText(params.size()), std::move(values)};
}

std::unique_ptr<Database> Open(std::string connectionString, ConnectOptions options,
                               ParameterStyle style) {
  return std::make_unique<OdbcDatabase>(std::move(connectionString), std::move(options), style);
}

std::unique_ptr<Database> Open(std::string connectionString, int loginTimeoutSeconds,
                               ParameterStyle style) {
  return Open(std::move(connectionString), ConnectOptions{loginTimeoutSeconds, "", ""}, style);
}

}  // namespace korvel::db::odbc
