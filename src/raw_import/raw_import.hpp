#pragma once
// The raw import: every pull becomes one batch in the database, in one transaction: the batch
// row with the whole answer, the refreshed classifications, and one raw row per delivered
// record in the table of its type. Also the checkpoint the next pull asks from.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "db/database.hpp"
#include "db/sync_statements.hpp"
#include "pull/pull.hpp"

namespace korvel::raw_import {

// One raw record type: its key in the pull's changes, and the record keys promoted to columns.
struct SyncRawType {
  std::string_view key;
  std::vector<std::string_view> promoted;
};

// The twelve types, in the order they are imported.
std::span<const SyncRawType> SyncRawTypes();

// The raw tables' columns in the order rows carry them.
std::vector<std::string> RawBulkColumns(const SyncRawType& type);

// The largest server timestamp of the applied batches; 0 when none is applied. `label` names
// the database in messages ("SQL Server").
Result<int64_t> loadSyncCheckpoint(const db::Deadline& deadline, db::Database& database,
                                   const db::SyncStatements& sql, const std::string& label);

// Hears, as a record type is stored, its key, the rows sent for it so far and its rows in all.
using RawImportProgress = std::function<void(std::string_view type, int64_t rows, int64_t total)>;

struct RawImportResult {
  int64_t rows = 0;  // raw rows stored, all types together
};

Result<RawImportResult> importSyncStash(db::Database& database, const db::SyncStatements& sql,
                                        const std::string& label, int64_t geometryEPSG,
                                        const pull::PullStash& stash,
                                        const RawImportProgress& progress = {});

// Stores one change block; returns the rows stored.
Result<int64_t> importSyncRawBlock(db::Transaction& tx, const db::SyncStatements& sql,
                                   int64_t lastPullTimestamp, const SyncRawType& type,
                                   const std::string& batchID, std::string_view block,
                                   const RawImportProgress& progress = {});

// Replaces the stored classifications with the pull's configuration list.
Status refreshSyncClassifications(
    db::Transaction& tx, const db::SyncStatements& sql,
    const std::vector<records::syncPullClassification>& classifications);

// A record's top-level value as the column value the raw tables store (the conversion of
// pull::parseSyncRawValue); texts that need no unescaping stay views into `raw`.
Result<db::Value> syncRawColumnValue(std::string_view raw, std::string_view column);

}  // namespace korvel::raw_import
