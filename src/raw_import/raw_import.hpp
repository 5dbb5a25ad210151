#pragma once
// The raw import: every pull becomes one batch in the database, in one transaction: the batch
// row with the whole answer (or, for an answer longer than the part size, its parts in the
// parts table, read back from where the pull kept it), the refreshed classifications, and one raw
// row per delivered record in the table of its type. Also the checkpoint the next pull asks from.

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

// A body up to this many bytes stays whole in payload_json; a longer one is kept in parts of at
// most this many bytes. Each part is one value a driver holds whole (FreeTDS about twice over,
// SQLite once more for its statement), so it is kept small beside the memory a pull may take;
// far below what one value may hold on either server (1 GB on PostgreSQL, about 1.07 billion
// characters in nvarchar(max)).
inline constexpr size_t kDefaultPayloadPartBytes = size_t{16} << 20;
inline constexpr size_t kMinPayloadPartBytes = size_t{1} << 10;
inline constexpr size_t kMaxPayloadPartBytes = size_t{256} << 20;
inline constexpr const char* kPayloadPartSetting = "KORVEL_CLI_PAYLOAD_PART_SIZE";

// The part size set by KORVEL_CLI_PAYLOAD_PART_SIZE ("64MiB", "4096"), the default when it is
// unset or blank; an error for anything outside kMinPayloadPartBytes..kMaxPayloadPartBytes.
Result<size_t> PayloadPartBytes();

// The length of the next part of a body: at most `partBytes`, never cut inside a UTF-8
// character (the server keeps each part as text of its own). `ahead` is what of the body is
// left, or its first partBytes + 1 bytes at least.
size_t PartLength(std::string_view ahead, size_t partBytes);
// The parts of a body in order.
std::vector<std::string_view> SplitPayload(std::string_view body, size_t partBytes);

struct RawImportResult {
  int64_t rows = 0;  // raw rows stored, all types together
};

Result<RawImportResult> importSyncStash(db::Database& database, const db::SyncStatements& sql,
                                        const std::string& label, int64_t geometryEPSG,
                                        const pull::PullStash& stash,
                                        const RawImportProgress& progress = {},
                                        size_t payloadPartBytes = kDefaultPayloadPartBytes);

// Stores the records of one record type, read from the answer; returns the rows stored.
Result<int64_t> importSyncRawBlock(db::Transaction& tx, const db::SyncStatements& sql,
                                   int64_t lastPullTimestamp, const SyncRawType& type,
                                   const std::string& batchID, const pull::SyncTypeRecords& records,
                                   pull::RecordTexts& texts,
                                   const RawImportProgress& progress = {});

// Replaces the stored classifications with the pull's configuration list.
Status refreshSyncClassifications(
    db::Transaction& tx, const db::SyncStatements& sql,
    const std::vector<records::syncPullClassification>& classifications);

// A record's top-level value as the column value the raw tables store (the conversion of
// pull::parseSyncRawValue); texts that need no unescaping stay views into `raw`.
Result<db::Value> syncRawColumnValue(std::string_view raw, std::string_view column);

}  // namespace korvel::raw_import
