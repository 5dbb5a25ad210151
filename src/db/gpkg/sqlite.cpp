#include "db/gpkg/sqlite.hpp"

#include <sqlite3.h>

#include <charconv>
#include <thread>
#include <utility>

#include "core/strings.hpp"
#include "db/gpkg/functions.hpp"
#include "db/gpkg/place.hpp"
#include "db/gpkg/wal.hpp"

namespace korvel::db::gpkg {
namespace {

using SteadyClock = std::chrono::steady_clock;

// VM steps between two looks at the deadline.
constexpr int kProgressSteps = 20000;
// How long the end of a connection waits for readers to let go of the write-ahead log.
constexpr auto kFoldWait = std::chrono::seconds(5);

Value ColumnValue(sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
      return Value{static_cast<int64_t>(sqlite3_column_int64(stmt, i))};
    case SQLITE_FLOAT: {
      char buf[32];
      const auto r = std::to_chars(buf, buf + sizeof buf, sqlite3_column_double(stmt, i));
      return Value{std::string(buf, r.ptr)};
    }
    case SQLITE_NULL:
      return kNull;
    default: {
      const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt, i));
      return Value{std::string(data != nullptr ? data : "",
                               static_cast<size_t>(sqlite3_column_bytes(stmt, i)))};
    }
  }
}

// "temp.korvel_publish_shapes" with each part quoted.
std::string QuoteQualified(std::string_view name) {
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

// A prepared statement finalized on every way out.
struct Statement {
  sqlite3_stmt* stmt = nullptr;
  Statement() = default;
  Statement(Statement&& o) noexcept : stmt(std::exchange(o.stmt, nullptr)) {}
  Statement& operator=(Statement&& o) noexcept {
    if (this != &o) {
      sqlite3_finalize(stmt);
      stmt = std::exchange(o.stmt, nullptr);
    }
    return *this;
  }
  ~Statement() { sqlite3_finalize(stmt); }
};

class Connection {
 public:
  Connection(std::string path, bool readOnly) : path_(std::move(path)), readOnly_(readOnly) {}
  ~Connection() {
    if (db_ != nullptr) {
      deadline_ = DeadlineIn(kFoldWait);
      wal_.Fold();
      sqlite3_close_v2(db_);
    }
    // The functions' lock handle outlives SQLite's use of the file (closing it drops SQLite's
    // locks); no function is called once the connection is closed.
    functions_.reset();
  }

  Status Open(const Deadline& deadline) {
    deadline_ = deadline;
    if (db_ != nullptr) return {};
    sqlite3* db = nullptr;
    // A reader opens an existing file only. It still opens it for writing where it may, with
    // every write refused (query_only): closing the last connection then removes the -wal and
    // -shm files that reading a WAL file makes, so nothing is left behind; those a pull keeps
    // there for other readers stay.
    const bool logFilesThere = readOnly_ && LogFilesThere(path_);
    // One thread uses the connection: SQLite's own mutex around every call is pure cost, a
    // few per row of a bulk insert.
    int rc = sqlite3_open_v2(
        path_.c_str(), &db,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (readOnly_ ? 0 : SQLITE_OPEN_CREATE),
        nullptr);
    if (readOnly_ && rc != SQLITE_OK) {
      sqlite3_close_v2(std::exchange(db, nullptr));
      rc = sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    }
    if (rc != SQLITE_OK) {
      const std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
      sqlite3_close_v2(db);
      return OpenFailed(message);
    }
    db_ = db;
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_handler(db_, &Connection::Busy, this);
    sqlite3_progress_handler(db_, kProgressSteps, &Connection::Progress, this);
    functions_ = RegisterFunctions(db_, path_);
    if (readOnly_) {  // a reader changes nothing, not even the journal mode
      if (logFilesThere) KeepLogFiles(db_);
      if (auto st = Run("PRAGMA query_only = ON", {}); !st) {
        return Fail("could not open the GeoPackage " + Quote(path_) + ": " + st.error().message());
      }
      return CheckGeoPackage();
    }
    if (sqlite3_db_readonly(db_, "main") == 1) {
      return Fail("the GeoPackage " + Quote(path_) + " is read-only; korvel-cli must write it");
    }
    if (auto st = CheckGeoPackage(); !st) return st;
    // WAL: a pull and the readers of the file (QGIS drawing its layers) never wait for each
    // other; a killed pull leaves its unfinished transaction behind in the log, where no reader
    // sees it and the next opening drops it. NORMAL syncs at checkpoints, which is safe against
    // a killed process and keeps a large first pull from waiting on the disk at every commit.
    for (const char* pragma :
         {"PRAGMA journal_mode = WAL", "PRAGMA synchronous = NORMAL", "PRAGMA foreign_keys = ON",
          "PRAGMA cache_size = -65536", "PRAGMA temp_store = MEMORY"}) {
      if (auto st = Run(pragma, {}); !st) return OpenFailed(st.error().message());
    }
    wal_.Attach(db_);
    return {};
  }

  // SQLite's "unable to open database file" says nothing of why: the place is looked at for what
  // a user can mend.
  std::unexpected<Error> OpenFailed(const std::string& message) const {
    auto place = CheckPlace(path_);
    return Fail("could not open the GeoPackage " + Quote(path_) + ": " +
                (place ? message : place.error().message()));
  }

  // Nothing is written into a SQLite database of another application: the file must be a
  // GeoPackage, or new and empty.
  Status CheckGeoPackage() {
    Statement s;
    const char* sql =
        "SELECT (SELECT application_id FROM pragma_application_id()),\n"
        "       (SELECT count(*) FROM sqlite_master WHERE name NOT LIKE 'sqlite%')";
    if (sqlite3_prepare_v2(db_, sql, -1, &s.stmt, nullptr) != SQLITE_OK ||
        sqlite3_step(s.stmt) != SQLITE_ROW) {
      return Fail("could not open the GeoPackage " + Quote(path_) + ": " + sqlite3_errmsg(db_));
    }
    const int64_t application = sqlite3_column_int64(s.stmt, 0);
    const int64_t objects = sqlite3_column_int64(s.stmt, 1);
    // 'GPKG', and the 'GP10' and 'GP11' of GeoPackage 1.0 and 1.1.
    const bool geopackage =
        application == 0x47504B47 || application == 0x47503130 || application == 0x47503131;
    if (geopackage || (application == 0 && objects == 0)) return {};
    return Fail("the file " + Quote(path_) +
                " is a SQLite database of another application, not a GeoPackage; choose a new "
                "file or a GeoPackage");
  }

  // Every statement of the text in turn, each bound to the parameters it names; the rows
  // changed by the last statement that writes.
  Result<int64_t> Run(std::string_view sql, const std::vector<Value>& params) {
    interrupted_ = false;
    int64_t changed = 0;
    const char* tail = sql.data();
    const char* end = sql.data() + sql.size();
    while (tail < end) {
      Statement s;
      const char* next = nullptr;
      if (sqlite3_prepare_v2(db_, tail, static_cast<int>(end - tail), &s.stmt, &next) !=
          SQLITE_OK) {
        return std::unexpected(LastError());
      }
      tail = next;
      if (s.stmt == nullptr) continue;  // blanks or a comment
      if (auto st = BeforeStep(); !st) return std::unexpected(st.error());
      if (auto st = Bind(s.stmt, params); !st) return std::unexpected(st.error());
      int rc;
      while ((rc = sqlite3_step(s.stmt)) == SQLITE_ROW) {
      }
      if (rc != SQLITE_DONE) return std::unexpected(LastError());
      if (sqlite3_stmt_readonly(s.stmt) == 0) changed = sqlite3_changes64(db_);
    }
    return changed;
  }

  // One statement whose rows are read one at a time; its parameters are bound later when
  // `bind` is false.
  Result<Statement> Prepare(std::string_view sql, const std::vector<Value>& params,
                            bool bind = true) {
    interrupted_ = false;
    Statement s;
    if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                           bind ? 0 : SQLITE_PREPARE_PERSISTENT, &s.stmt, nullptr) != SQLITE_OK) {
      return std::unexpected(LastError());
    }
    if (s.stmt == nullptr) return Fail("no statement to run");
    // The rows are read after the caller's values are gone: the statement keeps copies.
    if (bind) {
      if (auto st = Bind(s.stmt, params, SQLITE_TRANSIENT); !st) return std::unexpected(st.error());
    }
    return s;
  }

  // Texts are bound as `lifetime` says: SQLITE_STATIC where the statement runs while the values
  // are there.
  Status Bind(sqlite3_stmt* stmt, const std::vector<Value>& params,
              sqlite3_destructor_type lifetime = SQLITE_STATIC) {
    const int count = sqlite3_bind_parameter_count(stmt);
    if (static_cast<size_t>(count) > params.size()) {
      return Fail("the statement names parameter ?" + std::to_string(count) + " but " +
                  std::to_string(params.size()) + " were given");
    }
    for (int i = 1; i <= count; ++i) {
      const Value& p = params[static_cast<size_t>(i - 1)];
      int rc = SQLITE_OK;
      if (IsNull(p)) {
        rc = sqlite3_bind_null(stmt, i);
      } else if (const auto* n = std::get_if<int64_t>(&p)) {
        rc = sqlite3_bind_int64(stmt, i, *n);
      } else if (const auto* b = std::get_if<bool>(&p)) {
        rc = sqlite3_bind_int(stmt, i, *b ? 1 : 0);
      } else {
        const std::string_view text = *TextOf(p);
        // An empty view may have no data at all, which SQLite would bind as NULL.
        rc = sqlite3_bind_text64(stmt, i, text.data() != nullptr ? text.data() : "", text.size(),
                                 lifetime, SQLITE_UTF8);
      }
      if (rc != SQLITE_OK) return std::unexpected(LastError());
    }
    return {};
  }

  // A statement too short for the progress handler to look at the clock (one row of a bulk
  // insert) is not started once the deadline has passed.
  Status BeforeStep() {
    if (SteadyClock::now() < deadline_.at) return {};
    return std::unexpected(DeadlineError(deadline_, Error("interrupted")));
  }

  Error LastError() const {
    Error e(sqlite3_errmsg(db_));
    if (interrupted_) return DeadlineError(deadline_, e);
    return e;
  }

  void SetDeadline(const Deadline& deadline) { deadline_ = deadline; }
  // Gives the work from now on the whole budget of the current deadline again.
  void RenewDeadline() { deadline_ = DeadlineIn(deadline_.budget); }
  sqlite3* db() { return db_; }

 private:
  // Another writer (QGIS saving an edit) holds the file: wait for it until the deadline.
  static int Busy(void* self, int) {
    auto* c = static_cast<Connection*>(self);
    if (SteadyClock::now() >= c->deadline_.at) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return 1;
  }
  static int Progress(void* self) {
    auto* c = static_cast<Connection*>(self);
    if (SteadyClock::now() < c->deadline_.at) return 0;
    c->interrupted_ = true;
    return 1;
  }

  std::string path_;
  bool readOnly_;
  sqlite3* db_ = nullptr;
  std::unique_ptr<Functions, FunctionsDeleter> functions_;
  WriteAheadLog wal_;
  Deadline deadline_ = DeadlineIn(std::chrono::seconds(15));
  bool interrupted_ = false;
};

class SqliteRowReader final : public RowReader {
 public:
  SqliteRowReader(Connection& c, Statement s) : c_(c), s_(std::move(s)) {}

  Result<std::optional<Row>> Next() override {
    if (s_.stmt == nullptr) return std::nullopt;
    if (auto st = c_.BeforeStep(); !st) {
      s_ = Statement();
      return std::unexpected(st.error());
    }
    const int rc = sqlite3_step(s_.stmt);
    if (rc == SQLITE_DONE) {
      s_ = Statement();
      return std::nullopt;
    }
    if (rc != SQLITE_ROW) {
      Error e = c_.LastError();
      s_ = Statement();
      return std::unexpected(e);
    }
    Row row;
    const int columns = sqlite3_column_count(s_.stmt);
    row.reserve(static_cast<size_t>(columns));
    for (int i = 0; i < columns; ++i) row.push_back(ColumnValue(s_.stmt, i));
    return row;
  }

 private:
  Connection& c_;
  Statement s_;
};

class SqliteBulkInsert final : public BulkInsert {
  static constexpr int64_t kRowsPerChunk = 10000;

 public:
  SqliteBulkInsert(Connection& c, Statement s, size_t columns)
      : c_(c), s_(std::move(s)), columns_(columns) {}

  Status Send(const Row& row) override {
    if (row.size() != columns_) {
      return Fail("bulk insert row has " + std::to_string(row.size()) + " values for " +
                  std::to_string(columns_) + " columns");
    }
    // Each chunk of rows has the whole budget of its step, as on the servers: a first pull of
    // millions of rows is bounded per chunk, never as a whole.
    if (rows_ % kRowsPerChunk == 0) c_.RenewDeadline();
    if (auto st = c_.BeforeStep(); !st) return st;
    if (auto st = c_.Bind(s_.stmt, row); !st) return st;
    const int rc = sqlite3_step(s_.stmt);
    if (rc != SQLITE_DONE) {
      Error failure = c_.LastError();
      sqlite3_reset(s_.stmt);
      return std::unexpected(failure);
    }
    // Every parameter is bound again for the next row, so the old ones need no clearing; texts
    // bound without a copy are not read after the step.
    sqlite3_reset(s_.stmt);
    ++rows_;
    return {};
  }

  Result<int64_t> Complete() override {
    s_ = Statement();
    return rows_;
  }

 private:
  Connection& c_;
  Statement s_;
  size_t columns_;
  int64_t rows_ = 0;
};

class SqliteTransaction final : public Transaction {
 public:
  explicit SqliteTransaction(Connection& c) : c_(c) {}
  ~SqliteTransaction() override {
    if (open_) (void)Rollback();
  }

  Result<int64_t> Exec(std::string_view sql, const std::vector<Value>& params) override {
    if (auto st = StillOpen(); !st) return std::unexpected(st.error());
    return c_.Run(sql, params);
  }

  Result<std::unique_ptr<RowReader>> Query(std::string_view sql,
                                           const std::vector<Value>& params) override {
    if (auto st = StillOpen(); !st) return std::unexpected(st.error());
    auto s = c_.Prepare(sql, params);
    if (!s) return std::unexpected(s.error());
    return std::unique_ptr<RowReader>(std::make_unique<SqliteRowReader>(c_, std::move(*s)));
  }

  Result<std::unique_ptr<BulkInsert>> BeginBulkInsert(
      std::string_view table, const std::vector<std::string>& columns) override {
    if (auto st = StillOpen(); !st) return std::unexpected(st.error());
    std::string sql = "INSERT INTO " + QuoteQualified(table) + " (";
    std::string values;
    for (size_t i = 0; i < columns.size(); ++i) {
      if (i > 0) {
        sql += ", ";
        values += ", ";
      }
      sql += QuoteQualified(columns[i]);
      values += "?" + std::to_string(i + 1);
    }
    sql += ") VALUES (" + values + ")";
    auto s = c_.Prepare(sql, {}, false);
    if (!s) return std::unexpected(s.error());
    return std::unique_ptr<BulkInsert>(
        std::make_unique<SqliteBulkInsert>(c_, std::move(*s), columns.size()));
  }

  void SetDeadline(Deadline deadline) override { c_.SetDeadline(deadline); }

  Status Commit() override {
    open_ = false;
    if (auto r = c_.Run("COMMIT", {}); !r) {
      c_.SetDeadline(DeadlineIn(std::chrono::seconds(5)));
      (void)c_.Run("ROLLBACK", {});
      return std::unexpected(r.error());
    }
    return {};
  }

  Status Rollback() override {
    open_ = false;
    if (sqlite3_get_autocommit(c_.db()) != 0) return {};  // SQLite ended it already
    c_.SetDeadline(DeadlineIn(std::chrono::seconds(5)));
    if (auto r = c_.Run("ROLLBACK", {}); !r) return std::unexpected(r.error());
    return {};
  }

 private:
  // SQLite rolls a whole transaction back on some errors (a full disk, no memory); a statement
  // after that would run, and be committed, on its own.
  Status StillOpen() const {
    if (sqlite3_get_autocommit(c_.db()) == 0) return {};
    return Fail("the transaction was rolled back by SQLite after an earlier error");
  }

  Connection& c_;
  bool open_ = true;
};

class SqliteDatabase final : public Database {
 public:
  SqliteDatabase(std::string path, bool readOnly) : c_(std::move(path), readOnly) {}

  Status Ping(Deadline deadline) override {
    if (auto st = c_.Open(deadline); !st) return st;
    auto r = c_.Run("SELECT count(*) FROM sqlite_master", {});
    if (!r) return std::unexpected(r.error());
    return {};
  }

  Result<std::unique_ptr<Transaction>> Begin(Deadline deadline) override {
    if (auto st = c_.Open(deadline); !st) return std::unexpected(st.error());
    // IMMEDIATE: the write lock is taken now, so a transaction never fails halfway for want of it.
    if (auto r = c_.Run("BEGIN IMMEDIATE", {}); !r) return std::unexpected(r.error());
    return std::unique_ptr<Transaction>(std::make_unique<SqliteTransaction>(c_));
  }

  Result<std::unique_ptr<RowReader>> Query(Deadline deadline, std::string_view sql,
                                           const std::vector<Value>& params) override {
    if (auto st = c_.Open(deadline); !st) return std::unexpected(st.error());
    auto s = c_.Prepare(sql, params);
    if (!s) return std::unexpected(s.error());
    return std::unique_ptr<RowReader>(std::make_unique<SqliteRowReader>(c_, std::move(*s)));
  }

  Result<std::vector<Row>> QueryAll(Deadline deadline, std::string_view sql,
                                    const std::vector<Value>& params) override {
    auto reader = Query(deadline, sql, params);
    if (!reader) return std::unexpected(reader.error());
    std::vector<Row> rows;
    for (;;) {
      auto row = (*reader)->Next();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      rows.push_back(std::move(**row));
    }
    return rows;
  }

 private:
  Connection c_;
};

}  // namespace

std::unique_ptr<Database> Open(std::string path) {
  return std::make_unique<SqliteDatabase>(std::move(path), false);
}

std::unique_ptr<Database> OpenReadOnly(std::string path) {
  return std::make_unique<SqliteDatabase>(std::move(path), true);
}

}  // namespace korvel::db::gpkg
