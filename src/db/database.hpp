#pragma once
// The database the sync keeps its state in, as the sync stages see it: transactions under a
// deadline, statements with positional parameters, rows, affected-row counts and bulk insert.
// Each backend (SQL Server, PostgreSQL) implements it; a stage never asks which one it has.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "db/value.hpp"

namespace korvel::db {

// When work must be done by, and how long it was given (for the message when it is not).
struct Deadline {
  std::chrono::steady_clock::time_point at;
  std::chrono::nanoseconds budget;
};

inline Deadline DeadlineIn(std::chrono::nanoseconds budget) {
  return {std::chrono::steady_clock::now() + budget, budget};
}

using Row = std::vector<Value>;

// The rows of a query, read one at a time.
class RowReader {
 public:
  virtual ~RowReader() = default;
  // The next row, or nullopt after the last one.
  virtual Result<std::optional<Row>> Next() = 0;
};

// Rows sent to one table in bulk; NULL values stay NULL and check constraints are enforced.
class BulkInsert {
 public:
  virtual ~BulkInsert() = default;
  // A row; what it borrows (TextRef) is copied or sent before Send returns.
  virtual Status Send(const Row& row) = 0;
  // Completes the insert; returns the number of rows stored.
  virtual Result<int64_t> Complete() = 0;
};

class Transaction {
 public:
  // Rolls back unless committed.
  virtual ~Transaction() = default;
  // Runs a statement (or a batch of statements without parameters); returns the rows affected.
  virtual Result<int64_t> Exec(std::string_view sql, const std::vector<Value>& params = {}) = 0;
  virtual Result<std::unique_ptr<RowReader>> Query(std::string_view sql,
                                                   const std::vector<Value>& params = {}) = 0;
  virtual Result<std::unique_ptr<BulkInsert>> BeginBulkInsert(
      std::string_view table, const std::vector<std::string>& columns) = 0;
  virtual Status Commit() = 0;
  virtual Status Rollback() = 0;
  // The deadline of the statements, bulk inserts and commit begun from now on: a long
  // transaction gives each step its own budget instead of one for the whole.
  virtual void SetDeadline(Deadline deadline) = 0;
};

// A handle is one session with the server: it connects on first use and never connects again.
// Once its connection is lost, every later call fails, because what the session held (the sync
// lock, its temporary tables) went with it.
class Database {
 public:
  virtual ~Database() = default;
  // Connects (logs in) when not connected yet.
  virtual Status Ping(Deadline deadline) = 0;
  // A transaction whose statements are cancelled when the deadline passes.
  virtual Result<std::unique_ptr<Transaction>> Begin(Deadline deadline) = 0;
  // One query outside a transaction whose rows are read one at a time; nothing else may run on
  // the handle until the reader has been read to its end or destroyed.
  virtual Result<std::unique_ptr<RowReader>> Query(Deadline deadline, std::string_view sql,
                                                   const std::vector<Value>& params = {}) = 0;
  // One query outside a transaction, under a deadline.
  virtual Result<std::vector<Row>> QueryAll(Deadline deadline, std::string_view sql,
                                            const std::vector<Value>& params = {}) = 0;
};

// Reads a query's rows to the end, converting each with `scan` (Result<T>(const Row&)). A failure
// of the reader comes back wrapped in `readFailure`; the first row that does not scan comes back
// wrapped in `scanFailure` once the rest has been read, so no open rows stay behind the answer.
template <class T, class Scan>
Result<std::vector<T>> ReadRows(RowReader& reader, std::string_view readFailure,
                                std::string_view scanFailure, Scan scan) {
  std::vector<T> out;
  std::optional<Error> scanError;
  for (;;) {
    auto row = reader.Next();
    if (!row) return Wrapf(readFailure, row.error());
    if (!*row) break;
    if (scanError) continue;
    auto item = scan(**row);
    if (!item) {
      scanError = item.error();
      continue;
    }
    out.push_back(std::move(*item));
  }
  if (scanError) return Wrapf(scanFailure, *scanError);
  return out;
}

// The error of a statement cancelled because its deadline passed.
Error DeadlineError(const Deadline& deadline, const Error& cause);

// What a failure came from when it was not the work itself, matched through any wrapping with
// Error::Is: the deadline passed; the connection is gone (and the session with its locks and
// temporary tables); a COMMIT was sent and its answer never came, so whether the work was stored
// is unknown.
const Error& DeadlinePassed();
const Error& ConnectionLost();
const Error& CommitOutcomeUnknown();
// An error with `message` that is a lost connection.
Error ConnectionLostError(std::string message);
// The error of a COMMIT whose answer was lost to `cause`.
Error CommitUnknownError(const Error& cause);
// Whether `e` came from the connection or the clock: it then says nothing about the statement or
// record at hand, and nothing is gained by trying that again on this handle.
bool IsConnectionFailure(const Error& e);

}  // namespace korvel::db
