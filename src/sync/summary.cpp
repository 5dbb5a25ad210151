/*
 * Builds the closing line of a pull or rebuild. SummaryMessage makes the text and SummaryFields
 * the structured counts. LogSummary joins them into one Notice, asking the log whether it writes a
 * file so that the message can point there.
 */
#include "sync/summary.hpp"

namespace korvel::sync {

std::string SummaryMessage(const RunSummary& summary, bool logFile) {
  std::string message = "Sync " + summary.subcommand + " summary";
  if (logFile && (!summary.warnings.empty() || summary.viewsNotRemoved > 0 ||
                  summary.shapesOutsideEpsgArea > 0))
    message += "; every warning is in korvelcli.log";
  return message;
}

LogFields SummaryFields(const RunSummary& summary) {
  LogFields fields = {
      {"batches", summary.batches}, {"records", summary.records}, {"shapes", summary.shapes}};
  if (summary.layerViews) fields.emplace_back("layer_views", *summary.layerViews);
  // The total counts each publishing warning and each view not removed, but counts the EPSG area
  // problem once however many shapes lie outside: 3 warnings, 2 views and 40 shapes outside give
  // 6.
  const auto total = static_cast<int64_t>(summary.warnings.size()) + summary.viewsNotRemoved +
                     (summary.shapesOutsideEpsgArea > 0 ? 1 : 0);
  fields.emplace_back("warnings", total);
  for (const publish::WarningCount& kind : publish::CountWarnings(summary.warnings))
    fields.emplace_back(std::string(kind.kind), kind.count);
  if (summary.viewsNotRemoved > 0)
    fields.emplace_back("views_not_removed", summary.viewsNotRemoved);
  if (summary.shapesOutsideEpsgArea > 0)
    fields.emplace_back("shapes_outside_epsg_area", summary.shapesOutsideEpsgArea);
  return fields;
}

void LogSummary(const RunSummary& summary) {
  Log().Notice(SummaryMessage(summary, Log().HasFile()), SummaryFields(summary));
}

}  // namespace korvel::sync
