#pragma once
// The floors a pull is measured against, on the same server: the same raw rows stored by a
// bare COPY, and the same published rows loaded set-based (COPY, with the shapes read and
// repaired by PostGIS in one statement).

#include <string>
#include <vector>

#include "first_pull/pg.hpp"

namespace korvel::bench {

struct RawLimit {
  double batchRowSeconds = 0;  // the batch row with the whole answer
  double copySeconds = 0;      // COPY of every raw row, and the commit
  int64_t rows = 0;
  std::vector<std::string> tables;  // the raw tables written
};

// Stores the answer into `db` (a database with the sync schema) as the raw import would: the
// batch row (marked applied), then every raw row exactly as the import makes it, by COPY in one
// transaction.
// Only the storing is timed, not the making of the rows.
RawLimit MeasureRawLimit(Pg& db, const std::string& body, int epsg);

// Whether the raw tables of the two databases hold the same rows (batch identifiers aside);
// otherwise the first difference.
std::string CompareRawRows(Pg& a, Pg& b, const std::vector<std::string>& tables);

struct PublishLimit {
  double seconds = 0;
  int64_t assets = 0;
  int64_t components = 0;
  int64_t shapes = 0;
};

// Loads the rows that the pull published into `pulled` into `limits`' empty published tables:
// assets and components by COPY, shapes by COPY of their WKT (as publishing sends it) into a
// staging table and one INSERT ... SELECT with ST_MakeValid where needed.
PublishLimit MeasurePublishLimit(Pg& pulled, Pg& limits, int epsg);

}  // namespace korvel::bench
