#include "db/postgres/postgres.hpp"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>
#include <utility>

#include "core/log.hpp"
#include "core/strings.hpp"
#include "db/postgres/copy_text.hpp"

namespace korvel::db::postgres {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr Oid kBoolOid = 16, kInt8Oid = 20, kInt2Oid = 21, kInt4Oid = 23;
constexpr size_t kCopyChunk = 1 << 20;

std::string Trimmed(const char* message) {
  return std::string(TrimSpace(message != nullptr ? message : ""));
}

// A result freed when it goes out of scope.
struct ResultPtr {
  explicit ResultPtr(PGresult* r = nullptr) : res(r) {}
  ResultPtr(ResultPtr&& o) noexcept : res(std::exchange(o.res, nullptr)) {}
  ResultPtr& operator=(ResultPtr&& o) noexcept {
    if (this != &o) {
      PQclear(res);
      res = std::exchange(o.res, nullptr);
    }
    return *this;
  }
  ~ResultPtr() { PQclear(res); }
  PGresult* res;
};

// A qualified name of ours ("public._korvel_raw_notes") with each part quoted.
std::string QuoteIdentifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '.') {
      out += "\".\"";
      continue;
    }
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// The server's error as psql shows it, without the CONTEXT lines (a function's line number
// or the COPY row tell the user nothing they can act on).
std::string ServerMessage(const PGresult* res) {
  const char* severity = PQresultErrorField(res, PG_DIAG_SEVERITY);
  const char* primary = PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY);
  if (primary == nullptr) return Trimmed(PQresultErrorMessage(res));
  std::string out = std::string(severity != nullptr ? severity : "ERROR") + ":  " + primary;
  if (const char* detail = PQresultErrorField(res, PG_DIAG_MESSAGE_DETAIL))
    out += "\nDETAIL:  " + std::string(detail);
  if (const char* hint = PQresultErrorField(res, PG_DIAG_MESSAGE_HINT))
    out += "\nHINT:  " + std::string(hint);
  return out;
}

Value CellValue(const PGresult* res, int row, int column) {
  if (PQgetisnull(res, row, column)) return kNull;
  const char* text = PQgetvalue(res, row, column);
  switch (PQftype(res, column)) {
    case kInt2Oid:
    case kInt4Oid:
    case kInt8Oid: {
      int64_t v = 0;
      std::from_chars(text, text + std::strlen(text), v);
      return Value{v};
    }
    case kBoolOid:
      return Value{text[0] == 't'};
    default:
      return Value{std::string(text)};
  }
}

// One connection; statements are sent asynchronously so a deadline can cancel them.
class Connection {
 public:
  explicit Connection(ConnectionSettings settings) : settings_(std::move(settings)) {}
  ~Connection() {
    if (conn_ != nullptr) PQfinish(conn_);
  }

  Status Connect(Deadline deadline) {
    if (conn_ != nullptr && PQstatus(conn_) == CONNECTION_OK) return {};
    if (conn_ != nullptr) {
      PQfinish(conn_);
      conn_ = nullptr;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::seconds>(deadline.at - SteadyClock::now()).count();
    const std::string timeout =
        std::to_string(std::clamp<long long>(left, 1, settings_.connectTimeoutSeconds));
    const std::string port = std::to_string(settings_.port);
    const char* keys[] = {"host",
                          "port",
                          "dbname",
                          "user",
                          "password",
                          "sslmode",
                          "connect_timeout",
                          "application_name",
                          "client_encoding",
                          nullptr};
    const char* values[] = {settings_.host.c_str(),
                            port.c_str(),
                            settings_.database.c_str(),
                            settings_.user.c_str(),
                            settings_.password.c_str(),
                            settings_.sslmode.c_str(),
                            timeout.c_str(),
                            "korvel-cli",
                            "UTF8",
                            nullptr};
    conn_ = PQconnectdbParams(keys, values, 0);
    if (conn_ == nullptr) return Fail("could not allocate a PostgreSQL connection");
    if (PQstatus(conn_) != CONNECTION_OK) {
      std::string message = Trimmed(PQerrorMessage(conn_));
      if (PQconnectionNeedsPassword(conn_) && !settings_.passwordNote.empty())
        message += "; " + settings_.passwordNote;
      PQfinish(conn_);
      conn_ = nullptr;
      return Fail(message);
    }
    // Server notices ("relation already exists, skipping") go to the debug log, not stderr.
    PQsetNoticeProcessor(
        conn_,
        [](void*, const char* message) {
          Log().Debug("PostgreSQL notice", {{"notice", Trimmed(message)}});
        },
        nullptr);
    WatchForAGoneClient();
    return {};
  }

  // Sends a statement: with parameters through the extended protocol, without them as a
  // simple query (which may hold several statements).
  Status Send(std::string_view sql, const std::vector<Value>& params) {
    cancelled_ = false;
    const std::string text(sql);
    if (params.empty()) {
      if (PQsendQuery(conn_, text.c_str()) != 1) return Fail(Trimmed(PQerrorMessage(conn_)));
      return {};
    }
    std::vector<std::string> storage(params.size());
    std::vector<const char*> values(params.size(), nullptr);
    for (size_t i = 0; i < params.size(); ++i) {
      const Value& p = params[i];
      if (const auto* s = std::get_if<std::string>(&p)) {
        values[i] = s->c_str();
      } else if (const auto* r = std::get_if<TextRef>(&p)) {
        storage[i] = std::string(r->text);  // libpq reads text parameters up to their NUL
        values[i] = storage[i].c_str();
      } else if (const auto* n = std::get_if<int64_t>(&p)) {
        storage[i] = std::to_string(*n);
        values[i] = storage[i].c_str();
      } else if (const auto* b = std::get_if<bool>(&p)) {
        values[i] = *b ? "true" : "false";
      }
    }
    if (PQsendQueryParams(conn_, text.c_str(), static_cast<int>(params.size()), nullptr,
                          values.data(), nullptr, nullptr, 0) != 1) {
      return Fail(Trimmed(PQerrorMessage(conn_)));
    }
    return {};
  }

  // Waits for the next result of the running statement; at the deadline the statement is
  // cancelled and its error reported with the deadline. A null result means it is complete.
  Result<ResultPtr> NextResult(const Deadline& deadline) {
    while (PQisBusy(conn_)) {
      const auto now = SteadyClock::now();
      if (!cancelled_ && now >= deadline.at) Cancel();
      const auto wait =
          cancelled_ ? std::chrono::milliseconds(1000)
                     : std::chrono::duration_cast<std::chrono::milliseconds>(deadline.at - now) +
                           std::chrono::milliseconds(1);
      pollfd pfd{PQsocket(conn_), POLLIN, 0};
      ::poll(&pfd, 1, static_cast<int>(std::min<int64_t>(wait.count(), 60000)));
      if (PQconsumeInput(conn_) != 1) return Fail(Trimmed(PQerrorMessage(conn_)));
    }
    ResultPtr result(PQgetResult(conn_));
    if (result.res == nullptr) return result;
    const ExecStatusType status = PQresultStatus(result.res);
    if (status == PGRES_FATAL_ERROR || status == PGRES_BAD_RESPONSE) {
      Error error(ServerMessage(result.res));
      Drain();
      if (cancelled_) return std::unexpected(DeadlineError(deadline, error));
      return std::unexpected(error);
    }
    return result;
  }

  // Reads every remaining result of the statement.
  void Drain() {
    while (PGresult* r = PQgetResult(conn_)) PQclear(r);
  }

  PGconn* conn() { return conn_; }

 private:
  // The statement in progress is cancelled; a text of several statements may report the
  // cancellation on a later result than the one being waited for, so it stays known until the
  // next statement is sent.
  void Cancel() {
    cancelled_ = true;
    if (PGcancel* cancel = PQgetCancel(conn_)) {
      char buf[256];
      PQcancel(cancel, buf, sizeof buf);
      PQfreeCancel(cancel);
    }
  }

  // A client that is killed or cut off must not leave its session (and the sync lock it holds)
  // behind: the server checks the connection while a statement runs and probes an idle one.
  void WatchForAGoneClient() {
    std::string settings =
        "SELECT set_config('tcp_keepalives_idle', '60', false), "
        "set_config('tcp_keepalives_interval', '10', false), "
        "set_config('tcp_keepalives_count', '6', false)";
    if (PQserverVersion(conn_) >= 140000)
      settings += ", set_config('client_connection_check_interval', '5000', false)";
    PQclear(PQexec(conn_, settings.c_str()));
  }

  ConnectionSettings settings_;
  PGconn* conn_ = nullptr;
  bool cancelled_ = false;
};

// Runs one statement to completion and returns its last result.
Result<ResultPtr> RunStatement(Connection& c, const Deadline& deadline, std::string_view sql,
                               const std::vector<Value>& params) {
  if (auto st = c.Send(sql, params); !st) return std::unexpected(st.error());
  ResultPtr last;
  for (;;) {
    auto next = c.NextResult(deadline);
    if (!next) return std::unexpected(next.error());
    if (next->res == nullptr) return last;
    last = std::move(*next);
  }
}

class PgRowReader final : public RowReader {
 public:
  PgRowReader(Connection& c, Deadline deadline) : c_(c), deadline_(deadline) {}
  ~PgRowReader() override {
    if (!done_) c_.Drain();
  }

  Result<std::optional<Row>> Next() override {
    if (done_) return std::nullopt;
    auto next = c_.NextResult(deadline_);
    if (!next) {
      done_ = true;
      return std::unexpected(next.error());
    }
    if (next->res == nullptr || PQresultStatus(next->res) != PGRES_SINGLE_TUPLE) {
      c_.Drain();
      done_ = true;
      return std::nullopt;
    }
    Row row;
    const int columns = PQnfields(next->res);
    for (int i = 0; i < columns; ++i) row.push_back(CellValue(next->res, 0, i));
    return row;
  }

 private:
  Connection& c_;
  Deadline deadline_;
  bool done_ = false;
};

class PgBulkInsert final : public BulkInsert {
 public:
  PgBulkInsert(Connection& c, Deadline deadline, size_t columns)
      : c_(c), deadline_(deadline), columns_(columns) {}
  ~PgBulkInsert() override {
    if (!done_) {
      PQputCopyEnd(c_.conn(), "bulk insert abandoned");
      c_.Drain();
    }
  }

  Status Send(const Row& row) override {
    if (row.size() != columns_) {
      return Fail("bulk insert row has " + std::to_string(row.size()) + " values for " +
                  std::to_string(columns_) + " columns");
    }
    for (size_t i = 0; i < row.size(); ++i) {
      if (i > 0) buffer_ += '\t';
      const Value& v = row[i];
      if (IsNull(v)) {
        buffer_ += "\\N";
      } else if (const auto* n = std::get_if<int64_t>(&v)) {
        buffer_ += std::to_string(*n);
      } else if (const auto* b = std::get_if<bool>(&v)) {
        buffer_ += *b ? 't' : 'f';
      } else if (auto st = AppendText(*TextOf(v)); !st) {
        return st;
      }
    }
    buffer_ += '\n';
    return buffer_.size() >= kCopyChunk ? Flush() : Status{};
  }

  Result<int64_t> Complete() override {
    if (auto st = Flush(); !st) return std::unexpected(st.error());
    done_ = true;
    if (PQputCopyEnd(c_.conn(), nullptr) != 1) return Fail(Trimmed(PQerrorMessage(c_.conn())));
    ResultPtr last;
    for (;;) {
      auto next = c_.NextResult(deadline_);
      if (!next) return std::unexpected(next.error());
      if (next->res == nullptr) break;
      last = std::move(*next);
    }
    const char* count = last.res != nullptr ? PQcmdTuples(last.res) : "0";
    int64_t rows = 0;
    std::from_chars(count, count + std::strlen(count), rows);
    return rows;
  }

 private:
  // A long text (a whole pull answer) is escaped and sent in pieces, never copied whole.
  Status AppendText(std::string_view text) {
    while (text.size() > kCopyChunk) {
      AppendCopyEscaped(buffer_, text.substr(0, kCopyChunk));
      text.remove_prefix(kCopyChunk);
      if (auto st = Flush(); !st) return st;
    }
    AppendCopyEscaped(buffer_, text);
    return {};
  }

  Status Flush() {
    if (buffer_.empty()) return {};
    if (PQputCopyData(c_.conn(), buffer_.data(), static_cast<int>(buffer_.size())) != 1) {
      return Fail(Trimmed(PQerrorMessage(c_.conn())));
    }
    buffer_.clear();
    return {};
  }

  Connection& c_;
  Deadline deadline_;
  size_t columns_;
  std::string buffer_;
  bool done_ = false;
};

Result<std::unique_ptr<RowReader>> StartRows(Connection& c, const Deadline& deadline,
                                             std::string_view sql,
                                             const std::vector<Value>& params) {
  if (auto st = c.Send(sql, params); !st) return std::unexpected(st.error());
  PQsetSingleRowMode(c.conn());  // rows arrive one at a time, however many there are
  return std::unique_ptr<RowReader>(std::make_unique<PgRowReader>(c, deadline));
}

class PgTransaction final : public Transaction {
 public:
  PgTransaction(Connection& c, Deadline deadline) : c_(c), deadline_(deadline) {}
  ~PgTransaction() override {
    if (open_) (void)Rollback();
  }

  Result<int64_t> Exec(std::string_view sql, const std::vector<Value>& params) override {
    auto result = RunStatement(c_, deadline_, sql, params);
    if (!result) return std::unexpected(result.error());
    if (result->res == nullptr) return 0;
    const char* count = PQcmdTuples(result->res);
    int64_t rows = 0;
    std::from_chars(count, count + std::strlen(count), rows);
    return rows;
  }

  Result<std::unique_ptr<RowReader>> Query(std::string_view sql,
                                           const std::vector<Value>& params) override {
    return StartRows(c_, deadline_, sql, params);
  }

  Result<std::unique_ptr<BulkInsert>> BeginBulkInsert(
      std::string_view table, const std::vector<std::string>& columns) override {
    std::string sql = "COPY " + QuoteIdentifier(table) + " (";
    for (size_t i = 0; i < columns.size(); ++i) {
      if (i > 0) sql += ", ";
      sql += QuoteIdentifier(columns[i]);
    }
    sql += ") FROM STDIN";
    if (auto st = c_.Send(sql, {}); !st) return std::unexpected(st.error());
    auto result = c_.NextResult(deadline_);
    if (!result) return std::unexpected(result.error());
    if (result->res == nullptr || PQresultStatus(result->res) != PGRES_COPY_IN) {
      c_.Drain();
      return Fail("the server did not accept COPY into " + std::string(table));
    }
    return std::unique_ptr<BulkInsert>(
        std::make_unique<PgBulkInsert>(c_, deadline_, columns.size()));
  }

  Status Commit() override {
    open_ = false;
    auto result = RunStatement(c_, deadline_, "COMMIT", {});
    if (!result) return std::unexpected(result.error());
    // A failed transaction answers COMMIT with ROLLBACK: the work is gone, which is a failure.
    if (result->res != nullptr && std::string_view(PQcmdStatus(result->res)) == "ROLLBACK") {
      return Fail("the transaction was rolled back");
    }
    return {};
  }

  Status Rollback() override {
    open_ = false;
    auto result = RunStatement(c_, DeadlineIn(std::chrono::seconds(5)), "ROLLBACK", {});
    if (!result) return std::unexpected(result.error());
    return {};
  }

 private:
  Connection& c_;
  Deadline deadline_;
  bool open_ = true;
};

class PgDatabase final : public Database {
 public:
  explicit PgDatabase(ConnectionSettings settings) : c_(std::move(settings)) {}

  Status Ping(Deadline deadline) override {
    if (auto st = c_.Connect(deadline); !st) return st;
    auto result = RunStatement(c_, deadline, "SELECT 1", {});
    if (!result) return std::unexpected(result.error());
    return {};
  }

  Result<std::unique_ptr<Transaction>> Begin(Deadline deadline) override {
    if (auto st = c_.Connect(deadline); !st) return std::unexpected(st.error());
    auto result = RunStatement(c_, deadline, "BEGIN", {});
    if (!result) return std::unexpected(result.error());
    return std::unique_ptr<Transaction>(std::make_unique<PgTransaction>(c_, deadline));
  }

  Result<std::unique_ptr<RowReader>> Query(Deadline deadline, std::string_view sql,
                                           const std::vector<Value>& params) override {
    if (auto st = c_.Connect(deadline); !st) return std::unexpected(st.error());
    return StartRows(c_, deadline, sql, params);
  }

  Result<std::vector<Row>> QueryAll(Deadline deadline, std::string_view sql,
                                    const std::vector<Value>& params) override {
    if (auto st = c_.Connect(deadline); !st) return std::unexpected(st.error());
    auto result = RunStatement(c_, deadline, sql, params);
    if (!result) return std::unexpected(result.error());
    std::vector<Row> rows;
    if (result->res == nullptr) return rows;
    const int n = PQntuples(result->res), columns = PQnfields(result->res);
    for (int r = 0; r < n; ++r) {
      Row row;
      for (int i = 0; i < columns; ++i) row.push_back(CellValue(result->res, r, i));
      rows.push_back(std::move(row));
    }
    return rows;
  }

 private:
  Connection c_;
};

}  // namespace

std::unique_ptr<Database> Open(ConnectionSettings settings) {
  return std::make_unique<PgDatabase>(std::move(settings));
}

Status Available() {
  return {};
}

}  // namespace korvel::db::postgres
