/*
 * Implements a db::Database that records each call in calls_ and answers it from rules added with
 * On. Begin, the transaction's Exec, Query and BeginBulkInsert, the bulk insert's Send, Commit and
 * Rollback all go through Record. Record copies the parameters, appends a Call and returns the
 * answer of the first matching rule that has uses left. Transactions and bulk inserts hold a
 * reference to the database, so it must outlive them. Transcript renders calls_ as text for tests
 * to compare.
 */
#include "support/recording_database.hpp"

#include <algorithm>
#include <type_traits>
#include <variant>

#include "core/strings.hpp"

namespace korvel::testing {
namespace {

using Kind = RecordingDatabase::Kind;

// Names each call's kind in Transcript; the final return covers a value that matches none of the
// enumerators.
const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::Begin:
      return "begin";
    case Kind::Exec:
      return "exec";
    case Kind::Query:
      return "query";
    case Kind::QueryAll:
      return "query all";
    case Kind::BulkInsert:
      return "bulk insert";
    case Kind::BulkRow:
      return "bulk row";
    case Kind::Commit:
      return "commit";
    case Kind::Rollback:
      return "rollback";
  }
  return "?";
}

// Hands out a scripted answer's rows in order; once next_ reaches the end, each further Next
// yields an empty optional, not an error.
class ScriptedRows final : public db::RowReader {
 public:
  explicit ScriptedRows(std::vector<db::Row> rows) : rows_(std::move(rows)) {}
  Result<std::optional<db::Row>> Next() override {
    if (next_ >= rows_.size()) return std::nullopt;
    return rows_[next_++];
  }

 private:
  std::vector<db::Row> rows_;
  size_t next_ = 0;
};

// Each row is recorded as a BulkRow call with the table in the sql slot, and Record answers those
// without trying any rule, so a rule cannot fail a single row.
class RecordingBulkInsert final : public db::BulkInsert {
 public:
  RecordingBulkInsert(RecordingDatabase& db, std::string table)
      : db_(db), table_(std::move(table)) {}
  Status Send(const db::Row& row) override {
    ++rows_;
    auto answer = db_.Record(Kind::BulkRow, table_, row);
    if (!answer) return std::unexpected(answer.error());
    return {};
  }
  // Reports how many times Send was called, not a scripted affected count.
  Result<int64_t> Complete() override { return rows_; }

 private:
  RecordingDatabase& db_;
  std::string table_;
  int64_t rows_ = 0;
};

class RecordingTransaction final : public db::Transaction {
 public:
  explicit RecordingTransaction(RecordingDatabase& db) : db_(db) {}
  // A transaction dropped while still open records a rollback. Commit and Rollback clear open_
  // first, so the destructor never records a second ending.
  ~RecordingTransaction() override {
    if (open_) (void)Rollback();
  }

  Result<int64_t> Exec(std::string_view sql, const std::vector<db::Value>& params) override {
    auto answer = db_.Record(Kind::Exec, sql, params);
    if (!answer) return std::unexpected(answer.error());
    return answer->affected;
  }
  Result<std::unique_ptr<db::RowReader>> Query(std::string_view sql,
                                               const std::vector<db::Value>& params) override {
    auto answer = db_.Record(Kind::Query, sql, params);
    if (!answer) return std::unexpected(answer.error());
    return std::unique_ptr<db::RowReader>(std::make_unique<ScriptedRows>(std::move(answer->rows)));
  }
  Result<std::unique_ptr<db::BulkInsert>> BeginBulkInsert(
      std::string_view table, const std::vector<std::string>& columns) override {
    // Column names become text values so they are recorded as the call's params and a rule's
    // paramFragment can match them.
    std::vector<db::Value> names(columns.begin(), columns.end());
    auto answer = db_.Record(Kind::BulkInsert, table, names);
    if (!answer) return std::unexpected(answer.error());
    return std::unique_ptr<db::BulkInsert>(
        std::make_unique<RecordingBulkInsert>(db_, std::string(table)));
  }
  Status Commit() override {
    open_ = false;
    auto answer = db_.Record(Kind::Commit, "COMMIT", {});
    if (!answer) return std::unexpected(answer.error());
    return {};
  }
  Status Rollback() override {
    open_ = false;
    auto answer = db_.Record(Kind::Rollback, "ROLLBACK", {});
    if (!answer) return std::unexpected(answer.error());
    return {};
  }
  void SetDeadline(db::Deadline) override {}

 private:
  RecordingDatabase& db_;
  bool open_ = true;
};

}  // namespace

// Renders each Value alternative for transcripts and paramFragment matching; the last branch takes
// any other alternative, which must have a text member.
std::string ValueText(const db::Value& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return "NULL";
        } else if constexpr (std::is_same_v<T, bool>) {
          return v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, int64_t>) {
          return std::to_string(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return Quote(v);
        } else {
          return Quote(v.text);  // a text borrowed from a buffer
        }
      },
      value);
}

void RecordingDatabase::On(std::string fragment, Answer answer, int times,
                           std::string paramFragment) {
  // A times of zero or less becomes -1, meaning unlimited. For example, On("SELECT", a, 2) answers
  // the first two matching statements, after which later rules or the default apply.
  rules_.push_back(
      {std::move(fragment), std::move(paramFragment), std::move(answer), times > 0 ? times : -1});
}

Result<RecordingDatabase::Answer> RecordingDatabase::Record(Kind kind, std::string_view sql,
                                                            const std::vector<db::Value>& params) {
  // Borrowed texts point into buffers the caller frees; the record keeps its own copies.
  std::vector<db::Value> owned;
  owned.reserve(params.size());
  for (const db::Value& p : params) {
    const auto* ref = std::get_if<db::TextRef>(&p);
    owned.push_back(ref != nullptr ? db::Value{std::string(ref->text)} : p);
  }
  // The call is recorded before any rule is tried, so a statement that is answered with an error
  // still shows up in calls().
  calls_.push_back({kind, std::string(sql), std::move(owned)});
  // Bulk rows are never matched, so a rule whose fragment is a table name cannot answer or fail
  // the rows sent to that table.
  if (kind == Kind::BulkRow) return Answer{};
  for (Rule& rule : rules_) {
    // A rule whose left is 0 is used up. -1 never reaches 0, because left is only decremented
    // while it is positive.
    if (rule.left == 0 || sql.find(rule.fragment) == std::string_view::npos) continue;
    // paramFragment is searched for in each parameter as ValueText renders it, not in the raw
    // value.
    if (!rule.paramFragment.empty() &&
        std::none_of(params.begin(), params.end(), [&](const db::Value& p) {
          return ValueText(p).find(rule.paramFragment) != std::string::npos;
        })) {
      continue;
    }
    if (rule.left > 0) --rule.left;
    // An error answer is returned through Fail, so the calling operation reports a failure.
    if (rule.answer.error) return Fail(*rule.answer.error);
    // rowsFor receives the owned copies that were just recorded, not the caller's borrowed params.
    if (rule.answer.rowsFor) return Answer::Rows(rule.answer.rowsFor(calls_.back().params));
    return rule.answer;
  }
  return Answer{};
}

Status RecordingDatabase::Ping(db::Deadline) {
  return {};
}

Result<std::unique_ptr<db::Transaction>> RecordingDatabase::Begin(db::Deadline) {
  auto answer = Record(Kind::Begin, "BEGIN", {});
  if (!answer) return std::unexpected(answer.error());
  return std::unique_ptr<db::Transaction>(std::make_unique<RecordingTransaction>(*this));
}

Result<std::vector<db::Row>> RecordingDatabase::QueryAll(db::Deadline, std::string_view sql,
                                                         const std::vector<db::Value>& params) {
  auto answer = Record(Kind::QueryAll, sql, params);
  if (!answer) return std::unexpected(answer.error());
  return std::move(answer->rows);
}

Result<std::unique_ptr<db::RowReader>> RecordingDatabase::Query(
    db::Deadline, std::string_view sql, const std::vector<db::Value>& params) {
  auto answer = Record(Kind::Query, sql, params);
  if (!answer) return std::unexpected(answer.error());
  return std::unique_ptr<db::RowReader>(std::make_unique<ScriptedRows>(std::move(answer->rows)));
}

std::string RecordingDatabase::Transcript(size_t maxParam) const {
  std::string out;
  for (const Call& call : calls_) {
    out += "-- ";
    out += KindName(call.kind);
    out += "\n";
    if (call.kind != Kind::Begin && call.kind != Kind::Commit && call.kind != Kind::Rollback)
      out += call.sql + "\n";
    for (size_t i = 0; i < call.params.size(); ++i) {
      std::string text = ValueText(call.params[i]);
      // A long parameter is cut at the first two-character sequence of backslash and n in its
      // rendered text; if there is none, substr keeps the whole text. For example, maxParam 200
      // and a 500-byte text give "(500 bytes) " followed by the text and " ...".
      if (text.size() > maxParam) {
        text = "(" + std::to_string(text.size()) + " bytes) " + text.substr(0, text.find("\\n")) +
               " ...";
      }
      out += "-- p" + std::to_string(i + 1) + " = " + text + "\n";
    }
  }
  return out;
}

}  // namespace korvel::testing
