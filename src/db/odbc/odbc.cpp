#include "db/odbc/odbc.hpp"

#include <odbcinst.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <optional>

#include "core/strings.hpp"
#include "core/utf8.hpp"
#include "db/odbc/statement.hpp"
#include "platform/environment_file.hpp"
#include "platform/socket.hpp"

namespace korvel::db::odbc {
namespace {

constexpr size_t kMaxParameters = 2000;
constexpr size_t kMaxRowsPerInsert = 1000;
// A chunk is sent once its texts pass this many bytes: the driver holds a streamed text whole,
// about twice over, so the memory a bulk insert takes stays bounded whatever its rows carry.
constexpr size_t kMaxTextBytesPerInsert = size_t{8} << 20;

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
    // Rows wait here for their chunk: a borrowed text is copied, since its buffer may go (the
    // pull reads records through a window that moves on).
    for (const Value& v : row) {
      if (const auto* ref = std::get_if<TextRef>(&v)) {
        pending_.emplace_back(std::string(ref->text));
      } else {
        pending_.push_back(v);
      }
      if (const auto text = TextOf(pending_.back())) pendingBytes_ += text->size();
    }
    ++pendingRows_;
    return pendingRows_ >= chunk_ || pendingBytes_ >= kMaxTextBytesPerInsert ? Flush() : Status{};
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
    // Each chunk has the whole budget: a long first pull up a slow link is bounded per chunk,
    // never as a whole, so a link that keeps moving is not cut off.
    Statement st(dbc_, driver_);
    if (auto ok = st.Execute(sql, pending_, DeadlineIn(deadline_.budget), declared); !ok) return ok;
    stored_ += static_cast<int64_t>(pendingRows_);
    pending_.clear();
    pendingRows_ = 0;
    pendingBytes_ = 0;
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
  size_t pendingBytes_ = 0;
  int64_t stored_ = 0;
};

class OdbcConnection {
 public:
  OdbcConnection(std::string connectionString, ConnectOptions options, ParameterStyle style)
      : connectionString_(std::move(connectionString)), options_(std::move(options)) {
    driver_.style = style;
    driver_.cancelGrace = options_.cancelGrace;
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
    // A handle is one session: what it held (the sync lock) went with a lost connection.
    if (lost_) {
      return std::unexpected(ConnectionLostError(
          "the connection to the database was lost earlier, and the session with it: " +
          lost_->message()));
    }
    if (givenUp_) {
      return Fail("the database session was given up earlier, uncommitted: " + givenUp_->message());
    }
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
    const std::vector<intptr_t> before = platform::OpenTCPSockets();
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
    driver_.sockets.clear();
    for (intptr_t socket : platform::OpenTCPSockets()) {
      if (std::find(before.begin(), before.end(), socket) == before.end())
        driver_.sockets.push_back(socket);
    }
    if (!options_.sessionSetup.empty()) {
      Statement st(dbc_, driver_);
      const Deadline deadline = DeadlineIn(std::chrono::seconds(options_.loginTimeoutSeconds));
      if (auto ok = st.Execute(options_.sessionSetup, {}, deadline); !ok) {
        Note(ok.error());
        return Wrapf("could not set the session's options (" + options_.sessionSetup + "): ",
                     ok.error());
      }
    }
    return {};
  }

  // Keeps a failure that ended the session: every later call fails with it.
  void Note(const Error& e) {
    if (!lost_ && e.Is(ConnectionLost())) lost_ = e;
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
    if (lost_ || givenUp_) return Connect();
    const SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, dbc_, commit ? SQL_COMMIT : SQL_ROLLBACK);
    std::string state;
    const std::string error =
        Ok(rc) ? "" : Diagnostics(SQL_HANDLE_DBC, dbc_, driver_.SqlServer(), &state);
    if (error.empty()) {
      (void)SetAutocommit(true);
      return {};
    }
    // A COMMIT sent on a connection that then broke or went silent may have been stored.
    const bool lost = state.starts_with("08") || state == "HYT00" || state == "HYT01";
    if (!lost) {
      // The transaction may still be open, and switching autocommit back on ends an open one
      // as the driver likes: Microsoft's driver commits it (FreeTDS rolls it back). So it is
      // switched on only once the server says none is open; otherwise the session is given up,
      // and the server rolls back what it holds when the connection closes.
      if (NoTransactionOpen()) {
        (void)SetAutocommit(true);
      } else {
        GiveUp(Error(std::string(commit ? "its commit" : "its rollback") + " failed: " + error));
      }
      return Fail(error);
    }
    Note(ConnectionLostError(error));
    if (commit) return std::unexpected(CommitUnknownError(Error(error)));
    return std::unexpected(ConnectionLostError(error));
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
    return KindOfDriverLibrary(FromUtf16(name)) == DriverKind::FreeTDS;
  }

  // Asks SQL Server whether the session has a transaction open; false when it cannot say.
  bool NoTransactionOpen() {
    if (!driver_.SqlServer()) return false;
    Statement st(dbc_, driver_);
    const Deadline deadline = DeadlineIn(std::chrono::seconds(options_.loginTimeoutSeconds));
    if (auto ok = st.Execute("SELECT @@TRANCOUNT", {}, deadline); !ok) {
      Note(ok.error());
      return false;
    }
    // Read to the end, so the statement leaves nothing pending on the connection.
    std::optional<int64_t> count;
    for (;;) {
      auto row = FetchRow(st, deadline);
      if (!row) {
        Note(row.error());
        return false;
      }
      if (!*row) break;
      const auto* value = (*row)->size() == 1 ? std::get_if<int64_t>(&(**row)[0]) : nullptr;
      if (value != nullptr && !count) count = *value;
    }
    return count == 0;
  }

  // Ends the session without committing: every later call fails with `reason`.
  void GiveUp(Error reason) {
    givenUp_ = std::move(reason);
    // With a transaction it still counts open, Microsoft's driver refuses to disconnect; the
    // connection then closes with the handle, or with the program.
    if (Ok(SQLDisconnect(dbc_))) connected_ = false;
  }

  std::string connectionString_;
  ConnectOptions options_;
  Driver driver_;
  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  bool connected_ = false;
  std::optional<Error> lost_;
  std::optional<Error> givenUp_;
};

Result<int64_t> RunExec(OdbcConnection& c, std::string_view sql, const std::vector<Value>& params,
                        const Deadline& deadline) {
  if (auto st = c.Connect(); !st) return std::unexpected(st.error());
  Statement st(c.dbc(), c.driver());
  if (auto ok = st.Execute(sql, params, deadline); !ok) {
    c.Note(ok.error());
    return std::unexpected(ok.error());
  }
  // Every result of a batch is read, so errors raised late in it are not missed.
  int64_t affected = 0;
  for (;;) {
    SQLLEN rows = 0;
    if (Ok(SQLRowCount(st.handle(), &rows)) && rows >= 0) affected = rows;
    const SQLRETURN more = st.Watched(deadline, [&] { return SQLMoreResults(st.handle()); });
    if (more == SQL_NO_DATA) break;
    if (!Ok(more)) {
      Error e = st.Failure(deadline);
      c.Note(e);
      return std::unexpected(std::move(e));
    }
  }
  return affected;
}

Result<std::unique_ptr<RowReader>> OpenReader(OdbcConnection& c, const Deadline& deadline,
                                              std::string_view sql,
                                              const std::vector<Value>& params) {
  if (auto ok = c.Connect(); !ok) return std::unexpected(ok.error());
  auto st = std::make_unique<Statement>(c.dbc(), c.driver());
  if (auto ok = st->Execute(sql, params, deadline); !ok) {
    c.Note(ok.error());
    return std::unexpected(ok.error());
  }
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

  void SetDeadline(Deadline deadline) override { deadline_ = deadline; }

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
    if (auto ok = st.Execute(sql, params, deadline); !ok) {
      c_.Note(ok.error());
      return std::unexpected(ok.error());
    }
    std::vector<Row> rows;
    for (;;) {
      auto row = FetchRow(st, deadline);
      if (!row) {
        c_.Note(row.error());
        return std::unexpected(row.error());
      }
      if (!*row) break;
      rows.push_back(std::move(**row));
    }
    return rows;
  }

 private:
  OdbcConnection c_;
};

}  // namespace

DriverKind KindOfDriverLibrary(std::string_view library) {
  const size_t slash = library.find_last_of("/\\");
  const std::string file =
      ToLowerASCII(slash == std::string_view::npos ? std::string(library)
                                                   : std::string(library.substr(slash + 1)));
  if (file.find("tdsodbc") != std::string::npos) return DriverKind::FreeTDS;
  if (file == "sqlsrv32.dll" || file == "sqlsrv32") return DriverKind::LegacySqlServer;
  return DriverKind::Other;
}

std::string DriverLibrary(std::string_view name) {
  // unixODBC loads a path given as the driver itself.
  if (name.find_first_of("/\\") != std::string_view::npos) return std::string(name);
  std::u16string section = Wide(name);
  const std::u16string none, file = u"ODBCINST.INI";
#ifdef _WIN32
  const std::u16string entries[] = {u"Driver"};
#else
  // unixODBC reads Driver64 before Driver on 64-bit systems.
  const std::u16string entries[] = {u"Driver64", u"Driver"};
#endif
  for (const std::u16string& entry : entries) {
    std::u16string value(4096, u'\0');
    SQLGetPrivateProfileStringW(
        reinterpret_cast<LPCWSTR>(section.c_str()), reinterpret_cast<LPCWSTR>(entry.c_str()),
        reinterpret_cast<LPCWSTR>(none.c_str()), reinterpret_cast<LPWSTR>(value.data()),
        static_cast<int>(value.size()), reinterpret_cast<LPCWSTR>(file.c_str()));
    value.resize(std::min(value.find(u'\0'), value.size()));
    std::string library(TrimSpace(FromUtf16(value)));
    if (!library.empty()) return library;
  }
  return "";
}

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
