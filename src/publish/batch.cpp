#include "publish/batch.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <optional>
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

// One raw asset or component row of the batch, with whether the batch deletes its shape.
struct PublishRecord {
  syncPublishRecord record;
  bool shapeDeleted = false;
};

// The steps of a batch that work through records, in the order they run.
enum class Step { Shapes, Assets, Components, RecordDeletions, ShapeDeletions };
constexpr std::array<Step, 5> kSteps = {Step::Shapes, Step::Assets, Step::Components,
                                        Step::RecordDeletions, Step::ShapeDeletions};

bool ReadsShapes(Step step) {
  return step == Step::Shapes || step == Step::ShapeDeletions;
}

// The rows of one chunk of a step, read in id order: shapes for the shape steps, records for
// the others. Only a chunk's rows are ever held, whatever the size of the batch.
struct Chunk {
  std::vector<PublishRecord> records;
  std::vector<syncPublishShape> shapes;
  int64_t firstOrdinal = 0;  // of the chunk's first row among the step's rows

  size_t size() const { return records.size() + shapes.size(); }
  const std::string& IdAt(size_t i) const {
    return shapes.empty() ? records[i].record.id : shapes[i].id;
  }
};

// A set-based step that failed, with the rows of the failing chunk and the positions of those
// that were sent.
struct ChunkFailure {
  Step step;
  Chunk chunk;
  size_t begin;
  size_t end;
  Error error;
};

// What running a step came to: done, a failure that is no record's refusal by the server (a
// record that failed before reaching it, a read that failed), or a chunk that the server refused.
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

Result<int64_t> IntAt(const db::Row& row, size_t i) {
  if (i < row.size()) {
    if (const auto* n = std::get_if<int64_t>(&row[i])) return *n;
  }
  return Fail("column " + std::to_string(i + 1) + " is not an integer");
}

Result<PublishRecord> ScanRecord(const db::Row& row) {
  PublishRecord p;
  syncPublishRecord& r = p.record;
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
  auto shapeDeleted = BoolAt(row, 8);
  if (!shapeDeleted) return std::unexpected(shapeDeleted.error());
  p.shapeDeleted = *shapeDeleted;
  return p;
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
    BatchResult result;
    if (auto st = ReadSize(result); !st) return std::unexpected(st.error());

    auto tx = BeginBatch();
    if (!tx) return std::unexpected(tx.error());
    for (Step step : kSteps) {
      StepOutcome outcome = RunStep(**tx, step, &runWarnings, &result.repairWarnings);
      if (auto* failed = std::get_if<Error>(&outcome)) return std::unexpected(*failed);
      if (auto* chunk = std::get_if<ChunkFailure>(&outcome)) {
        tx->reset();  // rolled back: the record that failed is found in a transaction of its own
        return std::unexpected(FindFailingRecord(*chunk));
      }
    }
    if (!sql_.afterBatch.empty()) {
      (*tx)->SetDeadline(Fresh());
      if (auto st = (*tx)->Exec(sql_.afterBatch); !st) {
        return Wrapf("failed to update planner statistics: ", st.error());
      }
    }
    (*tx)->SetDeadline(Fresh());
    const db::Value batch{db::TextRef{batchID_}};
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
  // The batch's row counts, for the outcome and the progress's total.
  Status ReadSize(BatchResult& result) {
    auto reader = db_.Query(Fresh(), sql_.batchSize, {db::Value{db::TextRef{batchID_}}});
    if (!reader) {
      return Wrapf("could not read raw assets/components for batch " + Quote(batchID_) + ": ",
                   reader.error());
    }
    auto rows = db::ReadRows<db::Row>(
        **reader, "could not finish reading raw assets/components: ",
        "could not scan raw asset/component: ", [](const db::Row& row) -> Result<db::Row> {
          for (size_t i = 0; i < 3; ++i) {
            if (auto n = IntAt(row, i); !n) return std::unexpected(n.error());
          }
          return row;
        });
    if (!rows) return std::unexpected(rows.error());
    if (rows->size() != 1) return Fail("could not read raw assets/components: no counts");
    const db::Row& row = rows->front();
    result.records = std::get<int64_t>(row[0]);
    result.shapes = std::get<int64_t>(row[2]);
    total_ = std::get<int64_t>(row[1]) + result.shapes;
    return {};
  }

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

  // The step's next chunk: its rows in id order from `from` on, the row `from` names left out.
  // `more` says whether rows may follow. Only the step's own rows are kept: its kind compares
  // exactly here, where a server's collation may let "Asset" through.
  Status ReadChunk(db::Transaction& tx, Step step, const std::optional<std::string>& from,
                   Chunk& chunk, std::string& lastRead, bool& more) {
    const db::Value batch{db::TextRef{batchID_}};
    const bool deleted = step == Step::RecordDeletions || step == Step::ShapeDeletions;
    const int64_t limit =
        static_cast<int64_t>(std::max<size_t>(options_.chunkRows, 1)) + (from ? 1 : 0);
    const db::Value fromID{db::TextRef{from ? std::string_view(*from) : std::string_view()}};
    size_t rows = 0;
    if (ReadsShapes(step)) {
      auto reader = tx.Query(sql_.batchShapes, {batch, db::Value{deleted}, fromID, limit});
      if (!reader) return Wrapf("could not read raw shapes: ", reader.error());
      auto shapes = db::ReadRows<syncPublishShape>(
          **reader,
          "could not finish reading raw shapes: ", "could not scan raw shape: ", ScanShape);
      if (!shapes) return std::unexpected(shapes.error());
      rows = shapes->size();
      if (!shapes->empty()) lastRead = shapes->back().id;
      for (syncPublishShape& s : *shapes) {
        if ((from && s.id == *from) || s.deleted != deleted) continue;
        chunk.shapes.push_back(std::move(s));
      }
    } else {
      const char* kind = step == Step::Assets       ? "asset"
                         : step == Step::Components ? "component"
                                                    : nullptr;
      auto reader =
          tx.Query(sql_.batchRecords,
                   {batch, db::Value{deleted},
                    kind != nullptr ? db::Value{db::TextRef{kind}} : db::kNull, fromID, limit});
      if (!reader) {
        return Wrapf("could not read raw assets/components for batch " + Quote(batchID_) + ": ",
                     reader.error());
      }
      auto records =
          db::ReadRows<PublishRecord>(**reader, "could not finish reading raw assets/components: ",
                                      "could not scan raw asset/component: ", ScanRecord);
      if (!records) return std::unexpected(records.error());
      rows = records->size();
      if (!records->empty()) lastRead = records->back().record.id;
      for (PublishRecord& r : *records) {
        if ((from && r.record.id == *from) || r.record.deleted != deleted) continue;
        if (kind != nullptr && r.record.kind != kind) continue;
        chunk.records.push_back(std::move(r));
      }
    }
    more = rows == static_cast<size_t>(limit);
    return {};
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
  Error ServerError(Step step, const std::string& id, const Error& cause) const {
    switch (step) {
      case Step::Shapes:
        return Error::Wrap("could not publish shape " + Quote(id) + ": ", cause);
      case Step::Assets:
        return Error::Wrap("could not publish asset " + Quote(id) + ": ", cause);
      case Step::Components:
        return Error::Wrap("could not publish component " + Quote(id) + ": ", cause);
      case Step::RecordDeletions:
        return Error::Wrap("could not delete asset/component " + Quote(id) + ": ", cause);
      default:
        return Error::Wrap("could not delete shape " + Quote(id) + ": ", cause);
    }
  }

  // The statement values of one row of a chunk, or the failure that stops publishing before the
  // record reaches the server. Warnings go to `warnings` when given.
  Result<db::Row> Values(Step step, const Chunk& chunk, size_t i,
                         std::vector<Error>* warnings) const {
    switch (step) {
      case Step::Shapes:
        return ShapeValues(chunk.shapes[i]);
      case Step::Assets:
      case Step::Components:
        return RecordValues(chunk.records[i], step == Step::Assets ? "asset" : "component",
                            warnings);
      case Step::RecordDeletions:
        return db::Row{db::Value{db::TextRef{chunk.records[i].record.id}}};
      default:
        return db::Row{db::Value{db::TextRef{chunk.shapes[i].id}}};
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

  Result<db::Row> RecordValues(const PublishRecord& p, const std::string& kind,
                               std::vector<Error>* warnings) const {
    const syncPublishRecord& r = p.record;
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
    auto values = records::componentPublishValues(custom->json, p.shapeDeleted, r, c, warnings);
    if (!values) return Wrapf("component " + Quote(r.id) + " details: ", values.error());
    return std::move(*values);
  }

  // Works through the step's rows a chunk at a time: each chunk is read, loaded into the step's
  // scratch table and handed to the set-based statement. A record that fails on our side ends
  // the step after the rows before it have been sent, so a server failure among those is still
  // the first failure. Repair warnings go to `repairs` when given.
  StepOutcome RunStep(db::Transaction& tx, Step step, std::vector<Error>* warnings,
                      std::vector<Error>* repairs) {
    std::optional<std::string> from;
    int64_t ordinal = 0;
    for (bool more = true; more;) {
      tx.SetDeadline(Fresh());
      Chunk chunk;
      chunk.firstOrdinal = ordinal;
      std::string lastRead;
      if (auto st = ReadChunk(tx, step, from, chunk, lastRead, more); !st) return st.error();
      if (more) from = std::move(lastRead);
      std::unique_ptr<db::BulkInsert> bulk;
      std::optional<Error> refused;
      size_t pos = 0;
      for (; pos < chunk.size(); ++pos) {
        auto values = Values(step, chunk, pos, warnings);
        if (!values) {
          refused = values.error();
          break;
        }
        if (!bulk) {
          auto started = tx.BeginBulkInsert(Scratch(step).table, Scratch(step).columns);
          if (!started) return ChunkFailure{step, std::move(chunk), 0, pos + 1, started.error()};
          bulk = std::move(*started);
        }
        db::Row row;
        row.reserve(values->size() + 1);
        row.emplace_back(ordinal + static_cast<int64_t>(pos));  // keeps the rows in record order
        std::move(values->begin(), values->end(), std::back_inserter(row));
        if (auto st = bulk->Send(row); !st)
          return ChunkFailure{step, std::move(chunk), 0, pos + 1, st.error()};
      }
      if (bulk) {
        if (auto done = bulk->Complete(); !done)
          return ChunkFailure{step, std::move(chunk), 0, pos, done.error()};
        bulk.reset();
        if (auto st = tx.Exec(SetBased(step)); !st)
          return ChunkFailure{step, std::move(chunk), 0, pos, st.error()};
        if (step == Step::Shapes && repairs != nullptr) {
          if (auto st = ReadRepairs(tx, chunk, *repairs); !st) return st.error();
        }
      }
      ordinal += static_cast<int64_t>(chunk.size());
      done_ += static_cast<int64_t>(pos);
      if (pos > 0 && options_.progress) options_.progress(batchID_, done_, total_);
      if (refused) return *refused;
    }
    return std::monostate{};
  }

  // The chunk's shapes that the set-based step repaired, in shape order.
  Status ReadRepairs(db::Transaction& tx, const Chunk& chunk, std::vector<Error>& repairs) {
    auto reader = tx.Query(sql_.repairedShapes, {db::Value{chunk.firstOrdinal}});
    if (!reader) return Wrapf("could not read repaired shapes: ", reader.error());
    for (;;) {
      auto row = (*reader)->Next();
      if (!row) return Wrapf("could not read repaired shapes: ", row.error());
      if (!*row) break;
      const auto* ordinal = (*row)->empty() ? nullptr : std::get_if<int64_t>(&(*row)->front());
      const int64_t at = ordinal != nullptr ? *ordinal - chunk.firstOrdinal : -1;
      if (at < 0 || static_cast<size_t>(at) >= chunk.shapes.size()) {
        return Fail("could not read repaired shapes: unexpected shape position");
      }
      repairs.emplace_back(
          "shape " + Quote(chunk.shapes[static_cast<size_t>(at)].id) + " in batch " + batchID_ +
              " contained invalid geometry and was repaired with MakeValid; raw WKT was retained "
              "unchanged",
          WarnRepairedShape());
    }
    return {};
  }

  // The set-based step refused a chunk and its transaction is gone. In a new transaction the
  // steps before it are done again set-based, then the chunk's records one at a time, as
  // publishing row by row would: the first that fails is the one the message names, in the
  // server's own words. Everything is rolled back afterwards; the batch stays pending.
  //
  // A lost connection or a passed deadline is no record's fault: it is reported as what it is,
  // and nothing is replayed.
  Error FindFailingRecord(const ChunkFailure& failure) {
    const Chunk& chunk = failure.chunk;
    if (db::IsConnectionFailure(failure.error)) return Stopped(failure.error);
    const Error unfound = ServerError(failure.step, chunk.IdAt(failure.begin), failure.error);
    if (std::chrono::steady_clock::now() >= deadline_.at) return unfound;
    auto tx = BeginBatch();
    if (!tx) return db::IsConnectionFailure(tx.error()) ? Stopped(tx.error()) : tx.error();
    for (Step step : kSteps) {
      if (step == failure.step) break;
      StepOutcome outcome = RunStep(**tx, step, nullptr, nullptr);
      if (auto* failed = std::get_if<Error>(&outcome)) return *failed;
      if (auto* refused = std::get_if<ChunkFailure>(&outcome)) {
        if (db::IsConnectionFailure(refused->error)) return Stopped(refused->error);
        return ServerError(refused->step, refused->chunk.IdAt(refused->begin), refused->error);
      }
    }
    for (size_t pos = failure.begin; pos < failure.end && pos < chunk.size(); ++pos) {
      auto values = Values(failure.step, chunk, pos, nullptr);
      if (!values) return values.error();
      if (auto st = (*tx)->Exec(PerRecord(failure.step), *values); !st) {
        if (db::IsConnectionFailure(st.error())) return Stopped(st.error());
        return ServerError(failure.step, chunk.IdAt(pos), st.error());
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
