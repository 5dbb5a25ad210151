#pragma once
// A db::Database that runs nothing: it records every call (the text and parameters of each
// statement, and the begin, commit and rollback of transactions) and answers from a script.
// For the SQL Server backend, whose server cannot run here, it is how tests see what is sent.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.hpp"

namespace korvel::testing {

class RecordingDatabase final : public db::Database {
 public:
  enum class Kind { Begin, Exec, Query, QueryAll, BulkInsert, BulkRow, Commit, Rollback };

  struct Call {
    Kind kind;
    std::string sql;                // the statement, or the table of a bulk insert
    std::vector<db::Value> params;  // the parameters, or the row of a bulk insert
  };

  // How a statement is answered: its rows (queries), its affected-row count (Exec), or an error.
  struct Answer {
    std::vector<db::Row> rows;
    int64_t affected = 0;
    std::optional<std::string> error;
    // Rows made from the statement's parameters, for reads that page through a table.
    std::function<std::vector<db::Row>(const std::vector<db::Value>&)> rowsFor;

    static Answer Rows(std::vector<db::Row> rows) { return {std::move(rows), 0, std::nullopt, {}}; }
    static Answer Affected(int64_t count) { return {{}, count, std::nullopt, {}}; }
    static Answer Fails(std::string message) { return {{}, 0, std::move(message), {}}; }
    static Answer RowsFor(std::function<std::vector<db::Row>(const std::vector<db::Value>&)> f) {
      return {{}, 0, std::nullopt, std::move(f)};
    }
  };

  // Statements whose text contains `fragment` (and, when `paramFragment` is not empty, one of
  // whose parameters, as ValueText shows it, contains that) get `answer`, the first `times` of
  // them (0: all). Rules are tried in the order they were added; a statement no rule matches gets
  // no rows and zero affected rows. Begin, Commit and Rollback are matched as "BEGIN", "COMMIT"
  // and "ROLLBACK".
  void On(std::string fragment, Answer answer, int times = 0, std::string paramFragment = "");

  const std::vector<Call>& calls() const { return calls_; }
  // The calls as text: each call's kind, its statement, then one line per parameter. Parameters
  // longer than `maxParam` bytes are shown by their length and first line.
  std::string Transcript(size_t maxParam = 200) const;

  Status Ping(db::Deadline deadline) override;
  Result<std::unique_ptr<db::Transaction>> Begin(db::Deadline deadline) override;
  Result<std::vector<db::Row>> QueryAll(db::Deadline deadline, std::string_view sql,
                                        const std::vector<db::Value>& params = {}) override;
  // A streamed query outside a transaction.
  Result<std::unique_ptr<db::RowReader>> Query(db::Deadline deadline, std::string_view sql,
                                               const std::vector<db::Value>& params = {}) override;

  // What the transaction and its readers call back into.
  Result<Answer> Record(Kind kind, std::string_view sql, const std::vector<db::Value>& params);

 private:
  struct Rule {
    std::string fragment;
    std::string paramFragment;
    Answer answer;
    int left;  // uses left; -1 for always
  };
  std::vector<Rule> rules_;
  std::vector<Call> calls_;
};

// A parameter as the transcript shows it: texts quoted, NULL as NULL.
std::string ValueText(const db::Value& value);

}  // namespace korvel::testing
