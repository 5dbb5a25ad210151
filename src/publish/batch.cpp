#include "publish/batch.hpp"

#include <array>
#include <iterator>
#include <optional>
#include <unordered_set>
#include <variant>

#include "core/strings.hpp"
#include "publish/wkt.hpp"

namespace korvel::publish {
namespace {

using records::syncPublishRecord;

// One raw shape row of the batch.
struct syncPublishShape {
  std::string id;
  bool deleted = false;
  std::optional<std::string> wkt;
  int64_t epsg = 0;
};

// The steps of a batch that work through records, in the order they run.
enum class Step { Shapes, Assets, Components, RecordDeletions, ShapeDeletions };
constexpr std::array<Step, 5> kSteps = {Step::Shapes, Step::Assets, Step::Components,
                                        Step::RecordDeletions, Step::ShapeDeletions};

// A set-based step that failed, with the positions (in the step's item list) of the rows that
// were sent in the failing chunk.
struct ChunkFailure {
  Step step;
  size_t begin;
  size_t end;
  Error error;
};

// What running a step came to: done, a record that failed before reaching the server, or a
// chunk that the server refused.
using StepOutcome = std::variant<std::monostate, Error, ChunkFailure>;

Result<std::string> TextAt(const db::Row& row, size_t i) {
  if (i < row.size()) {
    if (const auto text = db::TextOf(row[i])) return std::string(*text);
  }
  return Fail("column " + std::to_string(i + 1) + " is not a text");
}

Result<std::optional<std::string>> OptionalTextAt(const db::Row& row, size_t i) {
  if (i < row.size() && db::IsNull(row[i])) return std::optional<std::string>();
  auto text = TextAt(row, i);
  if (!text) return std::unexpected(text.error());
  return std::optional<std::string>(std::move(*text));
}

Result<bool> BoolAt(const db::Row& row, size_t i) {
  if (i < row.size()) {
    if (const auto* b = std::get_if<bool>(&row[i])) return *b;
    if (const auto* n = std::get_if<int64_t>(&row[i])) return *n != 0;
  }
  return Fail("column " + std::to_string(i + 1) + " is not a boolean");
}

// Reads every row of a query run outside any transaction, converting each with `scan`.
template <class T, class Scan>
Result<std::vector<T>> ReadAll(db::Database& database, const db::Deadline& deadline,
                               const std::string& sql, const std::vector<db::Value>& params,
                               const std::string& readFailure, const std::string& scanFailure,
                               const std::string& finishFailure, Scan scan) {
  auto reader = database.Query(deadline, sql, params);
  if (!reader) return Wrapf(readFailure, reader.error());
  return db::ReadRows<T>(**reader, finishFailure, scanFailure, scan);
}

Result<syncPublishRecord> ScanRecord(const db::Row& row) {
  syncPublishRecord r;
  auto id = TextAt(row, 0);
  if (!id) return std::unexpected(id.error());
  r.id = std::move(*id);
  auto deleted = BoolAt(row, 1);
  if (!deleted) return std::unexpected(deleted.error());
  r.deleted = *deleted;
  std::optional<std::string>* texts[] = {&r.kind,        &r.parentID, &r.configID,
                                         &r.description, &r.data,     &r.shapeID};
  for (size_t i = 0; i < std::size(texts); ++i) {
    auto text = OptionalTextAt(row, i + 2);
    if (!text) return std::unexpected(text.error());
    *texts[i] = std::move(*text);
  }
  return r;
}

Result<syncPublishShape> ScanShape(const db::Row& row) {
  syncPublishShape s;
  auto id = TextAt(row, 0);
  if (!id) return std::unexpected(id.error());
  s.id = std::move(*id);
  auto deleted = BoolAt(row, 1);
  if (!deleted) return std::unexpected(deleted.error());
  s.deleted = *deleted;
  auto wkt = OptionalTextAt(row, 2);
  if (!wkt) return std::unexpected(wkt.error());
  s.wkt = std::move(*wkt);
  if (row.size() < 4 || !std::holds_alternative<int64_t>(row[3]))
    return Fail("column 4 is not an integer");
  s.epsg = std::get<int64_t>(row[3]);
  return s;
}

db::Value Nullable(const std::optional<std::string>& text) {
  return text ? db::Value{db::TextRef{*text}} : db::kNull;
}

class BatchPublisher {
 public:
  BatchPublisher(db::Database& database, const db::SyncStatements& sql,
                 const db::Deadline& deadline, const std::string& batchID,
                 const PublishLookup& lookup, const PublishOptions& options)
      : db_(database),
        sql_(sql),
        deadline_(deadline),
        batchID_(batchID),
        lookup_(lookup),
        options_(options) {}

  Result<BatchResult> Publish(std::vector<Error>& runWarnings) {
    const db::Value batch{db::TextRef{batchID_}};
    auto records = ReadAll<syncPublishRecord>(
        db_, Fresh(), sql_.batchRecords, {batch},
        "could not read raw assets/components for batch " + Quote(batchID_) + ": ",
        "could not scan raw asset/component: ", "could not finish reading raw assets/components: ",
        ScanRecord);
    if (!records) return std::unexpected(records.error());
    records_ = std::move(*records);
    auto shapes = ReadAll<syncPublishShape>(
        db_, Fresh(), sql_.batchShapes, {batch}, "could not read raw shapes: ",
        "could not scan raw shape: ", "could not finish reading raw shapes: ", ScanShape);
    if (!shapes) return std::unexpected(shapes.error());
    shapes_ = std::move(*shapes);
    SortIntoSteps();

    auto tx = BeginBatch();
    if (!tx) return std::unexpected(tx.error());
    BatchResult result;
    result.records = static_cast<int64_t>(records_.size());
    result.shapes = static_cast<int64_t>(shapes_.size());
    for (Step step : kSteps) {
      StepOutcome outcome = RunStep(**tx, step, &runWarnings);
      if (auto* failed = std::get_if<Error>(&outcome)) return std::unexpected(*failed);
      if (auto* chunk = std::get_if<ChunkFailure>(&outcome)) {
        tx->reset();  // rolled back: the record that failed is found in a transaction of its own
        return std::unexpected(FindFailingRecord(*chunk));
      }
      if (step == Step::Shapes) {
        (*tx)->SetDeadline(Fresh());
        auto repaired = RepairWarnings(**tx);
        if (!repaired) return std::unexpected(repaired.error());
        result.repairWarnings = std::move(*repaired);
      }
    }
    if (!sql_.afterBatch.empty()) {
      (*tx)->SetDeadline(Fresh());
      if (auto st = (*tx)->Exec(sql_.afterBatch); !st) {
        return Wrapf("failed to update planner statistics: ", st.error());
      }
    }
    (*tx)->SetDeadline(Fresh());
    auto marked = (*tx)->Exec(sql_.markPublished, {batch});
    if (!marked) return Wrapf("could not mark assets/components batch published: ", marked.error());
    if (*marked != 1) {
      return Fail("expected to mark one assets/components batch published, marked " +
                  std::to_string(*marked));
    }
    (*tx)->SetDeadline(Fresh());
    if (auto st = (*tx)->Commit(); !st) {
      if (st.error().Is(db::CommitOutcomeUnknown())) {
        return Wrapf("whether the publishing of batch " + batchID_ +
                         " was stored is unknown (the next pull publishes it again if it is "
                         "still pending): ",
                     st.error());
      }
      return Wrapf("could not commit assets/components publishing: ", st.error());
    }
    return result;
  }

 private:
  // The positions of the records (or shapes) each step works through, in the order read.
  void SortIntoSteps() {
    for (size_t i = 0; i < shapes_.size(); ++i) {
      if (shapes_[i].deleted) {
        deletedShapes_.insert(shapes_[i].id);
        Items(Step::ShapeDeletions).push_back(i);
      } else {
        Items(Step::Shapes).push_back(i);
      }
    }
    for (size_t i = 0; i < records_.size(); ++i) {
      const syncPublishRecord& r = records_[i];
      if (r.deleted) {
        Items(Step::RecordDeletions).push_back(i);
      } else if (r.kind == "asset") {
        Items(Step::Assets).push_back(i);
      } else if (r.kind == "component") {
        Items(Step::Components).push_back(i);
      }
    }
    for (const auto& items : items_) total_ += static_cast<int64_t>(items.size());
  }

  std::vector<size_t>& Items(Step step) { return items_[static_cast<size_t>(step)]; }

  // A new deadline of the same budget for the next step.
  const db::Deadline& Fresh() {
    deadline_ = db::DeadlineIn(deadline_.budget);
    return deadline_;
  }

  Result<std::unique_ptr<db::Transaction>> BeginBatch() {
    auto tx = db_.Begin(Fresh());
    if (!tx) return Wrapf("could not start assets/components transaction: ", tx.error());
    if (auto st = (*tx)->Exec(sql_.prepareScratch); !st) {
      return Wrapf("could not prepare geometry replacement: ", st.error());
    }
    return tx;
  }

  const db::BulkTable& Scratch(Step step) const {
    switch (step) {
      case Step::Shapes:
        return sql_.shapeScratch;
      case Step::Assets:
        return sql_.assetScratch;
      case Step::Components:
        return sql_.componentScratch;
      default:
        return sql_.deletedScratch;
    }
  }
  const std::string& SetBased(Step step) const {
    switch (step) {
      case Step::Shapes:
        return sql_.replaceGeometries;
      case Step::Assets:
        return sql_.replaceAssets;
      case Step::Components:
        return sql_.replaceComponents;
      case Step::RecordDeletions:
        return sql_.deleteRecords;
      default:
        return sql_.deleteShapes;
    }
  }
  const std::string& PerRecord(Step step) const {
    switch (step) {
      case Step::Shapes:
        return sql_.replaceGeometry;
      case Step::Assets:
        return sql_.replaceAsset;
      case Step::Components:
        return sql_.replaceComponent;
      case Step::RecordDeletions:
        return sql_.deleteRecord;
      default:
        return sql_.deleteShape;
    }
  }

  // The server's refusal of one record, as the user reads it.
  Error ServerError(Step step, size_t item, const Error& cause) const {
    switch (step) {
      case Step::Shapes:
        return Error::Wrap("could not publish shape " + Quote(shapes_[item].id) + ": ", cause);
      case Step::Assets:
        return Error::Wrap("could not publish asset " + Quote(records_[item].id) + ": ", cause);
      case Step::Components:
        return Error::Wrap("could not publish component " + Quote(records_[item].id) + ": ", cause);
      case Step::RecordDeletions:
        return Error::Wrap("could not delete asset/component " + Quote(records_[item].id) + ": ",
                           cause);
      default:
        return Error::Wrap("could not delete shape " + Quote(shapes_[item].id) + ": ", cause);
    }
  }

  // The statement values of one item, or the failure that stops publishing before the record
  // reaches the server. Warnings go to `warnings` when given.
  Result<db::Row> Values(Step step, size_t item, std::vector<Error>* warnings) const {
    switch (step) {
      case Step::Shapes:
        return ShapeValues(shapes_[item]);
      case Step::Assets:
      case Step::Components:
        return RecordValues(records_[item], step == Step::Assets ? "asset" : "component", warnings);
      case Step::RecordDeletions:
        return db::Row{db::Value{db::TextRef{records_[item].id}}};
      default:
        return db::Row{db::Value{db::TextRef{shapes_[item].id}}};
    }
  }

  static Result<db::Row> ShapeValues(const syncPublishShape& shape) {
    if (!shape.wkt || TrimSpace(*shape.wkt).empty()) {
      return Fail("shape " + Quote(shape.id) +
                  " has no WKT geometry; ensure the API supports include_wkt=true");
    }
    auto wkt = RewriteWKTDimensions(*shape.wkt);
    if (!wkt) return std::unexpected(wkt.error());
    return db::Row{db::Value{db::TextRef{shape.id}}, db::Value{std::move(*wkt)},
                   db::Value{shape.epsg}};
  }

  Result<db::Row> RecordValues(const syncPublishRecord& r, const std::string& kind,
                               std::vector<Error>* warnings) const {
    if (!r.configID || r.configID->empty())
      return Fail(kind + " " + Quote(r.id) + " has no configuration ID");
    static const PublishConfig kEmptyConfig;
    static const records::LabelMap kNoLabels;
    static const records::OptionLabelMap kNoOptionLabels;
    const PublishConfig* config = &kEmptyConfig;
    if (const auto it = lookup_.find(*r.configID); it != lookup_.end()) {
      config = &it->second;
    } else if (warnings != nullptr) {
      warnings->emplace_back(
          "record " + r.id + ". could not find configuration " + Quote(*r.configID) + " is missing",
          WarnMissingConfiguration());
    }
    auto custom =
        records::RelabelCustomData(r.data ? std::string_view(*r.data) : std::string_view(),
                                   config->labels ? *config->labels : kNoLabels,
                                   config->optionLabels ? *config->optionLabels : kNoOptionLabels);
    if (!custom) return Wrapf(kind + " " + Quote(r.id) + " custom data: ", custom.error());
    if (warnings != nullptr) {
      for (const Error& w : custom->warnings) {
        warnings->push_back(Error::Wrap(
            kind + " " + Quote(r.id) + " configuration " + Quote(*r.configID) + ": ", w));
      }
    }
    const records::syncPublishConfig& c = config->classification;
    if (kind == "asset") {
      return db::Row{db::Value{db::TextRef{r.id}}, db::Value{db::TextRef{*r.configID}},
                     Nullable(r.description),      Nullable(c.assetClass),
                     Nullable(c.assetType),        Nullable(c.assetSubtype),
                     Nullable(c.assetGroup),       db::Value{std::move(custom->json)}};
    }
    if (!r.parentID || r.parentID->empty())
      return Fail("component " + Quote(r.id) + " has no parent asset ID");
    const bool shapeDeleted = deletedShapes_.contains(r.shapeID.value_or(""));
    auto values = records::componentPublishValues(custom->json, shapeDeleted, r, c, warnings);
    if (!values) return Wrapf("component " + Quote(r.id) + " details: ", values.error());
    return std::move(*values);
  }

  // Sends the step's items in chunks: each chunk is loaded into the step's scratch table and
  // handed to the set-based statement. A record that fails on our side ends the step after the
  // rows before it have been sent, so a server failure among those is still the first failure.
  StepOutcome RunStep(db::Transaction& tx, Step step, std::vector<Error>* warnings) {
    const std::vector<size_t>& items = Items(step);
    size_t pos = 0;
    while (pos < items.size()) {
      const size_t begin = pos;
      tx.SetDeadline(Fresh());
      std::unique_ptr<db::BulkInsert> bulk;
      std::optional<Error> refused;
      for (; pos < items.size() && pos - begin < options_.chunkRows; ++pos) {
        auto values = Values(step, items[pos], warnings);
        if (!values) {
          refused = values.error();
          break;
        }
        if (!bulk) {
          auto started = tx.BeginBulkInsert(Scratch(step).table, Scratch(step).columns);
          if (!started) return ChunkFailure{step, begin, pos + 1, started.error()};
          bulk = std::move(*started);
        }
        db::Row row;
        row.reserve(values->size() + 1);
        row.emplace_back(
            static_cast<int64_t>(items[pos]));  // the ordinal keeps the rows in record order
        std::move(values->begin(), values->end(), std::back_inserter(row));
        if (auto st = bulk->Send(row); !st) return ChunkFailure{step, begin, pos + 1, st.error()};
      }
      if (bulk) {
        if (auto done = bulk->Complete(); !done)
          return ChunkFailure{step, begin, pos, done.error()};
        bulk.reset();
        if (auto st = tx.Exec(SetBased(step)); !st)
          return ChunkFailure{step, begin, pos, st.error()};
      }
      done_ += static_cast<int64_t>(pos - begin);
      if (options_.progress) options_.progress(batchID_, done_, total_);
      if (refused) return *refused;
    }
    return std::monostate{};
  }

  Result<std::vector<Error>> RepairWarnings(db::Transaction& tx) {
    auto reader = tx.Query(sql_.repairedShapes);
    if (!reader) return Wrapf("could not read repaired shapes: ", reader.error());
    std::vector<Error> warnings;
    for (;;) {
      auto row = (*reader)->Next();
      if (!row) return Wrapf("could not read repaired shapes: ", row.error());
      if (!*row) break;
      const auto* ordinal = (*row)->empty() ? nullptr : std::get_if<int64_t>(&(*row)->front());
      if (ordinal == nullptr || *ordinal < 0 || static_cast<size_t>(*ordinal) >= shapes_.size()) {
        return Fail("could not read repaired shapes: unexpected shape position");
      }
      warnings.emplace_back(
          "shape " + Quote(shapes_[static_cast<size_t>(*ordinal)].id) + " in batch " + batchID_ +
              " contained invalid geometry and was repaired with MakeValid; raw WKT was retained "
              "unchanged",
          WarnRepairedShape());
    }
    return warnings;
  }

  // The set-based step refused a chunk and its transaction is gone. In a new transaction the
  // steps before it are done again set-based, then the chunk's records one at a time, as
  // publishing row by row would: the first that fails is the one the message names, in the
  // server's own words. Everything is rolled back afterwards; the batch stays pending.
  //
  // A lost connection or a passed deadline is no record's fault: it is reported as what it is,
  // and nothing is replayed.
  Error FindFailingRecord(const ChunkFailure& failure) {
    const std::vector<size_t>& items = Items(failure.step);
    if (db::IsConnectionFailure(failure.error)) return Stopped(failure.error);
    const Error unfound = ServerError(failure.step, items[failure.begin], failure.error);
    if (std::chrono::steady_clock::now() >= deadline_.at) return unfound;
    auto tx = BeginBatch();
    if (!tx) return db::IsConnectionFailure(tx.error()) ? Stopped(tx.error()) : tx.error();
    for (Step step : kSteps) {
      if (step == failure.step) break;
      StepOutcome outcome = RunStep(**tx, step, nullptr);
      if (auto* failed = std::get_if<Error>(&outcome)) return *failed;
      if (auto* chunk = std::get_if<ChunkFailure>(&outcome)) {
        if (db::IsConnectionFailure(chunk->error)) return Stopped(chunk->error);
        return ServerError(chunk->step, Items(chunk->step)[chunk->begin], chunk->error);
      }
    }
    for (size_t pos = failure.begin; pos < failure.end && pos < items.size(); ++pos) {
      auto values = Values(failure.step, items[pos], nullptr);
      if (!values) return values.error();
      if (auto st = (*tx)->Exec(PerRecord(failure.step), *values); !st) {
        if (db::IsConnectionFailure(st.error())) return Stopped(st.error());
        return ServerError(failure.step, items[pos], st.error());
      }
    }
    return unfound;
  }

  // Publishing of the batch ended by the connection or the clock, not by a record.
  Error Stopped(const Error& cause) const {
    return Error::Wrap("publishing of batch " + batchID_ + " stopped: ", cause);
  }

  db::Database& db_;
  const db::SyncStatements& sql_;
  db::Deadline deadline_;
  const std::string& batchID_;
  const PublishLookup& lookup_;
  const PublishOptions& options_;
  std::vector<syncPublishRecord> records_;
  std::vector<syncPublishShape> shapes_;
  std::unordered_set<std::string> deletedShapes_;
  std::array<std::vector<size_t>, kSteps.size()> items_;
  int64_t done_ = 0;
  int64_t total_ = 0;
};

}  // namespace

Result<BatchResult> publishBatch(db::Database& database, const db::SyncStatements& sql,
                                 const db::Deadline& deadline, const std::string& batchID,
                                 const PublishLookup& lookup, const PublishOptions& options,
                                 std::vector<Error>& runWarnings) {
  return BatchPublisher(database, sql, deadline, batchID, lookup, options).Publish(runWarnings);
}

}  // namespace korvel::publish
