#pragma once
// What the stand-in recorded, read against the statements the sync is made of: each request's
// name among the SQL Server texts of src/db/sqlserver, the order a pull and a rebuild send
// them in, and what the multi-row INSERTs of each bulk table came to.

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "support/tds/script.hpp"

namespace korvel::testing {

// "lock", "schema script", "insert dbo._korvel_raw_originals", "create layer view", ...; a
// statement that is none of the sync's starts with "unknown".
std::string StatementName(const tds::Request& request);

// The statements of a first `sync pull` of a generated data set (originals and shapes) on the
// connection that holds the lock, repeats collapsed, each layer view's statements one
// "layer view: ..." step; and of a `sync rebuild` after it.
std::vector<std::string> ExpectedPullSequence();
std::vector<std::string> ExpectedRebuildSequence();

struct BulkTableReport {
  size_t chunks = 0;
  size_t rows = 0;
  size_t mostRows = 0;
  size_t mostParameters = 0;    // with the statement and its declarations
  size_t declarationLists = 0;  // distinct sp_executesql declaration lists sent
  size_t wrapped = 0;  // INSERTs the driver wrapped in a call of its own (a value streamed)
  size_t driverDeclarationLists = 0;  // distinct declaration lists of those wrapping calls
  // What declaring each value by itself (NULL as nvarchar(4000)) and binding each text with
  // its own length would have sent.
  size_t perValueLists = 0;
  size_t perValueDriverLists = 0;
  size_t mismatchedKinds = 0;  // values whose kind is not their declaration's
  size_t bytes = 0;            // on the wire
};

struct BulkReport {
  std::map<std::string, BulkTableReport> tables;
};

BulkReport ReportBulk(const std::vector<tds::Request>& statements);

}  // namespace korvel::testing
