#pragma once
// Publishing one raw batch in its own transaction.

#include <string>
#include <vector>

#include "core/error.hpp"
#include "db/database.hpp"
#include "db/sync_statements.hpp"
#include "publish/publish.hpp"

namespace korvel::publish {

struct BatchResult {
  int64_t records = 0;                // raw asset and component rows of the batch
  int64_t shapes = 0;                 // raw shape rows of the batch
  std::vector<Error> repairWarnings;  // in shape order; reported once the batch has committed
};

// Publishes the batch and marks it published, all in one transaction; missing-configuration
// and option-value warnings go to `runWarnings` as the records are written.
Result<BatchResult> publishBatch(db::Database& database, const db::SyncStatements& sql,
                                 const db::Deadline& deadline, const std::string& batchID,
                                 const PublishLookup& lookup, const PublishOptions& options,
                                 std::vector<Error>& runWarnings);

}  // namespace korvel::publish
