#pragma once
// The one line that ends every pull and rebuild, shown on the console even when it is quiet:
// what was published, how many warnings of each kind, and where they are. A scheduled run is
// judged by it in the morning.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "publish/publish.hpp"

namespace korvel::sync {

struct RunSummary {
  std::string subcommand;  // "pull" or "rebuild"
  int64_t batches = 0;     // published by this run
  int64_t records = 0;     // raw asset and component records of those batches
  int64_t shapes = 0;
  std::optional<int64_t> layerViews;  // when the layer refresh finished
  std::vector<Error> warnings;        // publishing's
  int64_t viewsNotRemoved = 0;        // the layer refresh's warnings
  // Set when most published shapes lie outside the area of use of the mirror's EPSG.
  int64_t shapesOutsideEpsgArea = 0;
};

// "Sync pull summary", and where the warnings are when there are any.
std::string SummaryMessage(const RunSummary& summary, bool logFile);
// batches, records, shapes, layer_views, warnings, then each kind of warning that occurred.
LogFields SummaryFields(const RunSummary& summary);
// Logs the summary as a Notice.
void LogSummary(const RunSummary& summary);

}  // namespace korvel::sync
