#pragma once
// Publishing: every pending raw batch, oldest first and one transaction each, becomes geometry,
// asset and component rows. What the server can do for a whole batch it does set-based, in
// chunks of rows, so round trips grow with chunks and never with rows; what users see is the
// row-by-row result: the same rows, the same warnings in the same order, and on a failure the
// message naming the first record that failed.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "db/database.hpp"
#include "db/sync_statements.hpp"
#include "records/component_values.hpp"
#include "records/labels.hpp"

namespace korvel::publish {

// One configuration as publishing applies it to its records.
struct PublishConfig {
  records::syncPublishConfig classification;
  std::shared_ptr<const records::LabelMap> labels;  // shared by configurations with one form
  std::optional<records::OptionLabelMap> optionLabels;
};

// config_id -> configuration.
using PublishLookup = std::map<std::string, PublishConfig, std::less<>>;

struct PublishOutcome {
  int64_t batches = 0;  // published by this run (0 when it failed)
  // What this run committed, also when a later batch failed: batches, and their raw asset and
  // component records and shapes.
  int64_t committedBatches = 0;
  int64_t records = 0;
  int64_t shapes = 0;
  std::vector<Error> warnings;  // the run's warnings, or on failure those of committed batches
  std::optional<Error> error;
};

// Called as a batch's records are published: the batch, records done, records in the batch.
using PublishProgress = std::function<void(const std::string& batch, int64_t done, int64_t total)>;

struct PublishOptions {
  PublishProgress progress;
  // Rows sent to the server per set-based step; a failing step is retried a record at a time
  // to find the record that failed, so this also bounds that search.
  size_t chunkRows = 10000;
  // What each step may take on the server: a read, one chunk's rows with its set-based
  // statement, the commit. A batch of millions of records takes longer than that as a whole,
  // and is not cut off for it.
  std::chrono::nanoseconds budget = std::chrono::seconds(300);
};

PublishOutcome publishAssetsComponents(db::Database& database, const db::SyncStatements& sql,
                                       const PublishOptions& options = {});

// Logs each warning's text at warning level, one line each, in order.
void logPublishingWarnings(const std::vector<Error>& warnings);

// The kinds of publishing warnings: each warning carries one as its cause (an unknown option
// value carries records::WarnUnknownOptionValue()), so a run's warnings can be counted by kind.
const Error& WarnCollidingLabels();
const Error& WarnMissingConfiguration();
const Error& WarnRepairedShape();

struct WarningCount {
  std::string_view kind;  // "repaired_shapes", "unknown_option_values", ...
  int64_t count = 0;
};
// The warnings counted by kind, in a fixed order, only the kinds that occur; a warning of no
// known kind counts as "other_warnings".
std::vector<WarningCount> CountWarnings(const std::vector<Error>& warnings);

// Reads the stored classifications into the lookup; collision warnings are appended.
Result<PublishLookup> buildPublishLookup(db::Database& database, const db::SyncStatements& sql,
                                         const db::Deadline& deadline,
                                         std::vector<Error>& warnings);

}  // namespace korvel::publish
