#include "db/epsg_area.hpp"

#include <algorithm>

namespace korvel::db {

std::optional<EpsgArea> FindEpsgArea(int64_t code) {
  const auto areas = EpsgAreas();
  const auto it = std::lower_bound(areas.begin(), areas.end(), code,
                                   [](const EpsgArea& a, int64_t c) { return a.code < c; });
  if (it == areas.end() || it->code != code) return std::nullopt;
  return *it;
}

}  // namespace korvel::db
