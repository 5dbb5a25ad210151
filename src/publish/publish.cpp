#include "publish/publish.hpp"

#include <chrono>

#include "core/duration.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "platform/memory.hpp"
#include "publish/batch.hpp"

namespace korvel::publish {
namespace {

std::optional<std::string> OptionalText(const db::Value& v) {
  if (const auto text = db::TextOf(v)) return std::string(*text);
  return std::nullopt;
}

Result<std::vector<std::string>> PendingBatches(db::Database& database,
                                                const db::SyncStatements& sql,
                                                const db::Deadline& deadline) {
  auto reader = database.Query(deadline, sql.pendingBatches);
  if (!reader) return Wrapf("could not read pending assets/components batches: ", reader.error());
  return db::ReadRows<std::string>(
      **reader, "could not finish reading assets/components batches: ",
      "could not scan assets/components batch: ", [](const db::Row& row) -> Result<std::string> {
        const auto text = row.empty() ? std::nullopt : db::TextOf(row.front());
        if (!text) return Fail("the batch identifier is not a text");
        return std::string(*text);
      });
}

// Building a spatial index over millions of shapes is one statement that the server works on
// alone, for longer than a step of publishing.
constexpr auto kSpatialIndexBudget = std::chrono::hours(1);

// After a run that published something: the spatial index, built again only when it no longer
// covers the published shapes. The published rows are committed by then, so a failure here is a
// warning (QGIS draws without the index, more slowly) and the next run that publishes tries
// again.
std::optional<Error> KeepSpatialIndex(db::Database& database, const db::SyncStatements& sql) {
  if (sql.spatialIndex.empty()) return std::nullopt;
  const auto started = std::chrono::steady_clock::now();
  std::optional<Error> failure;
  auto tx = database.Begin(db::DeadlineIn(kSpatialIndexBudget));
  if (!tx) {
    failure = tx.error();
  } else if (auto built = (*tx)->Exec(sql.spatialIndex); !built) {
    failure = built.error();
  } else if (auto st = (*tx)->Commit(); !st) {
    failure = st.error();
  }
  if (failure) {
    return Error(
        "the spatial index of the published shapes could not be updated; QGIS draws "
        "the layers without it, more slowly, until a later pull updates it: " +
        failure->message());
  }
  Log().Debug("Spatial index checked", {{"milliseconds", MillisecondsSince(started)}});
  return std::nullopt;
}

}  // namespace

Result<PublishLookup> buildPublishLookup(db::Database& database, const db::SyncStatements& sql,
                                         const db::Deadline& deadline,
                                         std::vector<Error>& warnings) {
  auto reader = database.Query(deadline, sql.publishingLookup);
  if (!reader)
    return Wrapf("could not read classification lookup for publishing: ", reader.error());
  auto rows = db::ReadRows<db::Row>(
      **reader, "could not finish reading publishing configurations: ",
      "could not scan publishing configuration: ", [](const db::Row& row) -> Result<db::Row> {
        if (row.size() != 8 || !db::TextOf(row.front())) return Fail("unexpected columns");
        return row;
      });
  reader->reset();
  if (!rows) return std::unexpected(rows.error());

  PublishLookup lookup;
  std::map<std::string, std::shared_ptr<const records::LabelMap>, std::less<>> formLabels;
  for (const db::Row& row : *rows) {
    const std::string configID(*db::TextOf(row[0]));
    const std::optional<std::string> formID = OptionalText(row[6]);
    const std::optional<std::string> form = OptionalText(row[7]);
    const bool hasFormID = formID && !formID->empty();
    PublishConfig config;
    config.classification = {OptionalText(row[1]), OptionalText(row[2]), OptionalText(row[3]),
                             OptionalText(row[4]), OptionalText(row[5])};
    if (const auto cached = hasFormID ? formLabels.find(*formID) : formLabels.end();
        cached != formLabels.end()) {
      config.labels = cached->second;
    } else if (form) {
      auto labels = records::BuildUniqueFormLabels(*form);
      if (!labels) return Wrapf("configuration " + Quote(configID) + " has ", labels.error());
      if (!labels->numbered.empty()) {
        const std::string owner =
            hasFormID ? "form " + Quote(*formID) : "configuration " + Quote(configID);
        warnings.emplace_back(owner +
                                  " has colliding attribute labels; assigned numbered labels for " +
                                  Join(labels->numbered, ", "),
                              WarnCollidingLabels());
      }
      config.labels = std::make_shared<const records::LabelMap>(std::move(labels->labels));
      if (hasFormID) formLabels.emplace(*formID, config.labels);
    }
    if (form) {
      auto options = records::BuildFormOptionLabels(*form);
      if (!options) return Wrapf("configuration " + Quote(configID) + " has ", options.error());
      config.optionLabels = std::move(*options);
    }
    lookup.insert_or_assign(configID, std::move(config));
  }
  return lookup;
}

PublishOutcome publishAssetsComponents(db::Database& database, const db::SyncStatements& sql,
                                       const PublishOptions& options) {
  Log().Debug("Republish");
  const auto started = std::chrono::steady_clock::now();
  PublishOutcome outcome;
  std::vector<Error> committed;
  // Once per run, after the batches it committed, whether or not a later one failed.
  auto keepIndex = [&](std::vector<Error>& warnings) {
    if (outcome.committedBatches == 0) return;
    if (auto failed = KeepSpatialIndex(database, sql)) warnings.push_back(std::move(*failed));
  };
  auto fail = [&](const Error& e) {
    outcome.batches = 0;
    outcome.warnings = std::move(committed);
    outcome.error = e;
    keepIndex(outcome.warnings);
    return std::move(outcome);
  };

  auto batches = PendingBatches(database, sql, db::DeadlineIn(options.budget));
  if (!batches) return fail(batches.error());
  auto lookup = buildPublishLookup(database, sql, db::DeadlineIn(options.budget), outcome.warnings);
  if (!lookup) return fail(lookup.error());

  for (const std::string& batch : *batches) {
    const auto batchStarted = std::chrono::steady_clock::now();
    auto published = publishBatch(database, sql, db::DeadlineIn(options.budget), batch, *lookup,
                                  options, outcome.warnings);
    if (!published) return fail(published.error());
    ++outcome.batches;
    ++outcome.committedBatches;
    outcome.records += published->records;
    outcome.shapes += published->shapes;
    outcome.warnings.insert(outcome.warnings.end(), published->repairWarnings.begin(),
                            published->repairWarnings.end());
    committed.insert(committed.end(), published->repairWarnings.begin(),
                     published->repairWarnings.end());
    Log().Debug("Published batch", {{"batch", batch},
                                    {"records", published->records},
                                    {"shapes", published->shapes},
                                    {"milliseconds", MillisecondsSince(batchStarted)}});
  }
  keepIndex(outcome.warnings);
  Log().Debug("Publishing finished", {{"batches", outcome.batches},
                                      {"milliseconds", MillisecondsSince(started)},
                                      {"peak_memory_bytes", platform::PeakMemoryBytes()}});
  return outcome;
}

void logPublishingWarnings(const std::vector<Error>& warnings) {
  for (const Error& w : warnings) Log().Warn(w.message());
}

const Error& WarnCollidingLabels() {
  static const Error kind("colliding attribute labels");
  return kind;
}

const Error& WarnMissingConfiguration() {
  static const Error kind("missing configuration");
  return kind;
}

const Error& WarnRepairedShape() {
  static const Error kind("repaired shape");
  return kind;
}

std::vector<WarningCount> CountWarnings(const std::vector<Error>& warnings) {
  const std::pair<std::string_view, const Error*> kinds[] = {
      {"repaired_shapes", &WarnRepairedShape()},
      {"unknown_option_values", &records::WarnUnknownOptionValue()},
      {"unstorable_values", &records::WarnUnstorableValue()},
      {"missing_configurations", &WarnMissingConfiguration()},
      {"colliding_labels", &WarnCollidingLabels()},
  };
  std::vector<WarningCount> counts;
  for (const auto& [name, kind] : kinds) counts.push_back({name, 0});
  int64_t other = 0;
  for (const Error& w : warnings) {
    bool known = false;
    for (size_t i = 0; i < std::size(kinds) && !known; ++i) {
      if (w.Is(*kinds[i].second)) {
        ++counts[i].count;
        known = true;
      }
    }
    if (!known) ++other;
  }
  if (other > 0) counts.push_back({"other_warnings", other});
  std::erase_if(counts, [](const WarningCount& c) { return c.count == 0; });
  return counts;
}

}  // namespace korvel::publish
