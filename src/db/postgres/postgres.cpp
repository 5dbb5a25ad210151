/*
 * Implements the Database interface over one libpq Connection. PgDatabase connects before each
 * entry point and hands out PgTransaction objects that borrow its connection; these in turn hand
 * out PgRowReader, which streams rows one at a time, and PgBulkInsert, which feeds COPY FROM
 * STDIN. Because they all share one connection, each object that leaves a result stream open
 * drains or ends it in its destructor, so the next statement can be sent. CellValue converts every
 * text-format cell: the named integer oids become int64, the bool oid becomes bool, and anything
 * else stays a string.
 */
#include "db/postgres/postgres.hpp"

#include <libpq-fe.h>

#include <charconv>
#include <cstring>
#include <optional>
#include <utility>

#include "core/strings.hpp"
#include "db/postgres/connection.hpp"
#include "db/postgres/copy_text.hpp"

namespace korvel::db::postgres {
namespace {

constexpr Oid kBoolOid = 16, kInt8Oid = 20, kInt2Oid = 21, kInt4Oid = 23;
// 1 << 20 is 1,048,576 bytes. Send flushes once the buffer reaches this size, and AppendText cuts
// long texts into pieces of this size.
constexpr size_t kCopyChunk = 1 << 20;

// A qualified name of ours ("public._korvel_raw_notes") with each part quoted.
std::string QuoteIdentifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    // A dot closes one quoted part and opens the next, so public._korvel_raw_notes becomes
    // "public"."_korvel_raw_notes".
    if (c == '.') {
      out += "\".\"";
      continue;
    }
    // An embedded double quote is doubled, so a"b becomes "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

Value CellValue(const PGresult* res, int row, int column) {
  // Null is tested first because the cell's text alone cannot tell a null from an empty value.
  if (PQgetisnull(res, row, column)) return kNull;
  const char* text = PQgetvalue(res, row, column);
  switch (PQftype(res, column)) {
    case kInt2Oid:
    case kInt4Oid:
    case kInt8Oid: {
      int64_t v = 0;
      // The conversion's result is not checked, so text that does not parse leaves v at 0.
      std::from_chars(text, text + std::strlen(text), v);
      return Value{v};
    }
    case kBoolOid:
      // In text format libpq renders a boolean as "t" or "f".
      return Value{text[0] == 't'};
    default:
      return Value{std::string(text)};
  }
}

// Runs one statement to completion and returns its last result.
Result<ResultPtr> RunStatement(Connection& c, const Deadline& deadline, std::string_view sql,
                               const std::vector<Value>& params) {
  if (auto st = c.Send(sql, params, deadline); !st) return std::unexpected(st.error());
  ResultPtr last;
  // libpq returns one result per statement and then a null. Reading up to the null leaves the
  // connection ready for the next Send. Keeping only the last result means a text with several
  // statements reports its final one.
  for (;;) {
    auto next = c.NextResult(deadline);
    if (!next) return std::unexpected(next.error());
    if (next->res == nullptr) return last;
    last = std::move(*next);
  }
}

// Reads the results of a statement that StartRows sent in single-row mode. done_ records that the
// stream has ended, so the destructor drains the connection only when the caller stops early.
class PgRowReader final : public RowReader {
 public:
  PgRowReader(Connection& c, Deadline deadline) : c_(c), deadline_(deadline) {}
  ~PgRowReader() override {
    if (!done_) c_.Drain(deadline_);
  }

  Result<std::optional<Row>> Next() override {
    if (done_) return std::nullopt;
    auto next = c_.NextResult(deadline_);
    if (!next) {
      done_ = true;
      return std::unexpected(next.error());
    }
    // Each row arrives as its own PGRES_SINGLE_TUPLE. The closing result, or any other status,
    // ends the stream, and Drain consumes what remains.
    if (next->res == nullptr || PQresultStatus(next->res) != PGRES_SINGLE_TUPLE) {
      c_.Drain(deadline_);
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

// Streams rows in COPY text format: values separated by tabs, \N for null, a newline after each
// row. Rows collect in buffer_ and are sent in chunks.
class PgBulkInsert final : public BulkInsert {
 public:
  PgBulkInsert(Connection& c, Deadline deadline, size_t columns)
      : c_(c), deadline_(deadline), columns_(columns) {}
  ~PgBulkInsert() override {
    // If Complete never ran, the COPY is ended with an error message so the server discards it,
    // and then the connection is drained.
    if (!done_ && c_.PutCopyEnd("bulk insert abandoned", deadline_)) c_.Drain(deadline_);
  }

  Status Send(const Row& row) override {
    // The width was fixed by BeginBulkInsert's column list. A row of any other length is rejected
    // before anything from it reaches the buffer.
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
    // A row is only flushed after it is complete, so a chunk can end in the middle of a row. The
    // server joins the chunks back into one stream.
    return buffer_.size() >= kCopyChunk ? Flush() : Status{};
  }

  Result<int64_t> Complete() override {
    if (auto st = Flush(); !st) return std::unexpected(st.error());
    // done_ is set before PutCopyEnd, so the destructor never tries to abort a COPY that has
    // already been ended, even when ending it fails.
    done_ = true;
    // Ending the COPY gets a fresh deadline with the whole budget, so time spent on the data
    // chunks does not count against it.
    const Deadline end = DeadlineIn(deadline_.budget);
    if (auto st = c_.PutCopyEnd(nullptr, end); !st) return std::unexpected(st.error());
    ResultPtr last;
    for (;;) {
      auto next = c_.NextResult(end);
      if (!next) return std::unexpected(next.error());
      if (next->res == nullptr) break;
      last = std::move(*next);
    }
    // For COPY, PQcmdTuples gives the row count as text, for example "250", which becomes 250.
    // With no result the count is 0.
    const char* count = last.res != nullptr ? PQcmdTuples(last.res) : "0";
    int64_t rows = 0;
    std::from_chars(count, count + std::strlen(count), rows);
    return rows;
  }

 private:
  // A long text (a whole pull answer) is escaped and sent in pieces, never copied whole.
  Status AppendText(std::string_view text) {
    // For example, a 2.5 MiB text is cut into two 1 MiB pieces, each escaped and flushed, and the
    // last 0.5 MiB stays in the buffer for later rows.
    while (text.size() > kCopyChunk) {
      AppendCopyEscaped(buffer_, text.substr(0, kCopyChunk));
      text.remove_prefix(kCopyChunk);
      if (auto st = Flush(); !st) return st;
    }
    AppendCopyEscaped(buffer_, text);
    return {};
  }

  // Each chunk has the whole budget: a long first pull up a slow link is bounded per chunk,
  // never as a whole, so a link that keeps moving is not cut off while a silent one still is.
  Status Flush() {
    if (buffer_.empty()) return {};
    // The buffer is cleared only after a successful send. On failure it keeps its contents.
    if (auto st = c_.PutCopyData(buffer_, DeadlineIn(deadline_.budget)); !st) return st;
    buffer_.clear();
    return {};
  }

  Connection& c_;
  Deadline deadline_;
  size_t columns_;
  std::string buffer_;
  bool done_ = false;
};

// The connection must have no unread results when this is called; the returned reader takes over
// the stream that follows.
Result<std::unique_ptr<RowReader>> StartRows(Connection& c, const Deadline& deadline,
                                             std::string_view sql,
                                             const std::vector<Value>& params) {
  // Rows arrive one at a time, however many there are.
  if (auto st = c.Send(sql, params, deadline, /*singleRow=*/true); !st)
    return std::unexpected(st.error());
  return std::unique_ptr<RowReader>(std::make_unique<PgRowReader>(c, deadline));
}

// Runs statements on the connection after Begin has sent BEGIN. open_ stays true until Commit or
// Rollback, and the destructor rolls back any transaction still open.
class PgTransaction final : public Transaction {
 public:
  PgTransaction(Connection& c, Deadline deadline) : c_(c), deadline_(deadline) {}
  ~PgTransaction() override {
    if (open_) (void)Rollback();
  }

  Result<int64_t> Exec(std::string_view sql, const std::vector<Value>& params) override {
    auto result = RunStatement(c_, deadline_, sql, params);
    if (!result) return std::unexpected(result.error());
    // PQcmdTuples is empty for commands that report no count, so from_chars leaves rows at 0 for
    // them.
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
    // For example, table public.t with columns a and b gives: COPY "public"."t" ("a", "b") FROM
    // STDIN.
    std::string sql = "COPY " + QuoteIdentifier(table) + " (";
    for (size_t i = 0; i < columns.size(); ++i) {
      if (i > 0) sql += ", ";
      sql += QuoteIdentifier(columns[i]);
    }
    sql += ") FROM STDIN";
    if (auto st = c_.Send(sql, {}, deadline_); !st) return std::unexpected(st.error());
    auto result = c_.NextResult(deadline_);
    if (!result) return std::unexpected(result.error());
    // Only a PGRES_COPY_IN answer means the server is waiting for data. Any other answer is
    // drained so the connection stays usable.
    if (result->res == nullptr || PQresultStatus(result->res) != PGRES_COPY_IN) {
      c_.Drain(deadline_);
      return Fail("the server did not accept COPY into " + std::string(table));
    }
    return std::unique_ptr<BulkInsert>(
        std::make_unique<PgBulkInsert>(c_, deadline_, columns.size()));
  }

  Status Commit() override {
    // open_ is cleared first so that, whatever happens next, the destructor does not send a
    // ROLLBACK after a COMMIT.
    open_ = false;
    // A connection lost before COMMIT was sent took the transaction with it: nothing was stored.
    if (auto st = c_.Usable(); !st) return st;
    auto result = RunStatement(c_, deadline_, "COMMIT", {});
    if (!result) {
      // Sent, but its answer never came: the server may well have stored the work.
      if (result.error().Is(ConnectionLost())) return Fail(CommitUnknownError(result.error()));
      return std::unexpected(result.error());
    }
    // A failed transaction answers COMMIT with ROLLBACK: the work is gone, which is a failure.
    if (result->res != nullptr && std::string_view(PQcmdStatus(result->res)) == "ROLLBACK") {
      return Fail("the transaction was rolled back");
    }
    return {};
  }

  Status Rollback() override {
    open_ = false;
    // Rollback uses its own 5-second deadline rather than deadline_, so it still gets time when
    // the transaction's deadline has already passed, as in the destructor after a timeout.
    auto result = RunStatement(c_, DeadlineIn(std::chrono::seconds(5)), "ROLLBACK", {});
    if (!result) return std::unexpected(result.error());
    return {};
  }

  void SetDeadline(Deadline deadline) override { deadline_ = deadline; }

 private:
  Connection& c_;
  Deadline deadline_;
  bool open_ = true;
};

// Owns the single Connection. Every entry point calls Connect first, so the handle connects on
// first use.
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
    // All rows of the final statement's result are held in memory at once. Query is the streaming
    // alternative.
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

}  // namespace korvel::db::postgres
