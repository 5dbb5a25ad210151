#include "db/gdal_source.hpp"

#include "core/log.hpp"
#include "db/layer_sql.hpp"

namespace korvel::db {

std::vector<GdalLayerStyle> ReadCacheStyles(Database& db, const Deadline& deadline,
                                            std::string_view sql) {
  auto rows = db.QueryAll(deadline, sql, {std::string(kStyleOwner)});
  if (!rows) {
    WarnCacheWithoutStyles(rows.error());
    return {};
  }
  std::vector<GdalLayerStyle> styles;
  for (const Row& row : *rows) {
    std::string texts[4];
    for (size_t i = 0; i < std::size(texts) && i < row.size(); ++i) {
      if (const auto* text = std::get_if<std::string>(&row[i])) texts[i] = *text;
    }
    // A row without a layer or a document is no style QGIS could apply.
    if (row.size() != 4 || texts[0].empty() || texts[2].empty()) continue;
    styles.push_back(
        {std::move(texts[0]), std::move(texts[1]), std::move(texts[2]), std::move(texts[3])});
  }
  return styles;
}

void WarnCacheWithoutStyles(const Error& error) {
  Log().Warn("The cache file gets no layer styles: could not read them from the mirror",
             {{"error", error.message()}});
}

}  // namespace korvel::db
