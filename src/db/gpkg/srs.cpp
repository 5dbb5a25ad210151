/*
 * Finds one EPSG definition by binary search over EpsgDefinitions, which relies on that table
 * being sorted by ascending code.
 */
#include "db/gpkg/srs.hpp"

#include <algorithm>

namespace korvel::db::gpkg {

std::optional<SrsDefinition> FindEpsg(int64_t code) {
  const auto all = EpsgDefinitions();
  const auto it = std::lower_bound(all.begin(), all.end(), code,
                                   [](const SrsDefinition& d, int64_t c) { return d.code < c; });
  // lower_bound stops at the first code not below the one sought, so landing on the end or a
  // larger code means it is absent.
  if (it == all.end() || it->code != code) return std::nullopt;
  return *it;
}

}  // namespace korvel::db::gpkg
