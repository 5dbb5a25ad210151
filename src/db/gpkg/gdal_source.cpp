#include <algorithm>

#include "core/log.hpp"
#include "core/strings.hpp"
#include "db/gpkg/settings.hpp"

namespace korvel::db {
namespace {

// The layers as the other mirrors give them: the three component views, the kr layer views
// (registered only while they have rows) and pozi.search; never the internal shape table.
constexpr const char* kLayerQuery = R"(
SELECT table_name FROM gpkg_contents
WHERE data_type = 'features' AND table_name <> 'korvel_geometry'
ORDER BY CASE WHEN table_name LIKE 'korvel%' THEN 0 WHEN table_name LIKE 'kr.%' THEN 1 ELSE 2 END,
         table_name
)";

// The program's default styles of the layers, kept in the file's own layer_styles.
constexpr const char* kStyleQuery = R"(
SELECT f_table_name, styleName, styleQML, description FROM layer_styles
WHERE f_geometry_column = 'shape' AND owner = ?1
ORDER BY f_table_name, id
)";

}  // namespace

Result<GdalSource> GpkgConnectionState::ExportSource() const {
  auto db = OpenDB();
  if (!db) return std::unexpected(db.error());
  auto rows = (*db)->QueryAll(DeadlineIn(GetDefaultTimeout()), kLayerQuery);
  if (!rows) return Wrapf("could not list the GeoPackage layers to cache: ", rows.error());
  GdalSource source;
  source.text = s_.Path;
  for (const Row& row : *rows) {
    if (row.size() != 1 || !std::holds_alternative<std::string>(row[0])) {
      return Fail("unexpected row in the layer list");
    }
    source.layers.push_back(std::get<std::string>(row[0]));
  }
  // No names would make ogr2ogr copy every table it finds.
  if (source.layers.empty())
    return Fail("no layers to cache; run 'korvel-cli sync pull --database gpkg'");
  Log().Debug("Cache layers", {{"layers", Join(source.layers, ", ")}});
  // Styles go with the layers that are copied: an empty view has its style but no layer.
  for (GdalLayerStyle& style :
       ReadCacheStyles(**db, DeadlineIn(GetDefaultTimeout()), kStyleQuery)) {
    if (std::find(source.layers.begin(), source.layers.end(), style.layer) != source.layers.end())
      source.styles.push_back(std::move(style));
  }
  return source;
}

}  // namespace korvel::db
