#include "cache/postgres_layers.hpp"

namespace korvel::cache {
namespace {

// Views only, as PostGIS's geometry_columns lists them. An empty kr view is left out, as the
// layer refresh leaves it out of SQL Server's catalogue (the CASE keeps the look inside kr);
// format's %I quotes the names.
constexpr const char* kLayerQuery = R"(
SELECT g.f_table_schema || '.' || g.f_table_name
FROM public.geometry_columns g
JOIN pg_catalog.pg_namespace n ON n.nspname = g.f_table_schema
JOIN pg_catalog.pg_class c ON c.relnamespace = n.oid AND c.relname = g.f_table_name AND c.relkind = 'v'
WHERE (g.f_table_schema = 'public' AND g.f_table_name IN
        ('korvel_asset_components_point', 'korvel_asset_components_line', 'korvel_asset_components_polygon'))
   OR CASE WHEN g.f_table_schema = 'kr'
           THEN query_to_xml(format('SELECT 1 FROM %I.%I LIMIT 1', g.f_table_schema, g.f_table_name),
                             false, true, '')::text <> ''
      END
   OR (g.f_table_schema = 'pozi' AND g.f_table_name = 'search')
GROUP BY g.f_table_schema, g.f_table_name
ORDER BY CASE g.f_table_schema WHEN 'public' THEN 0 WHEN 'kr' THEN 1 ELSE 2 END, g.f_table_name
)";

}  // namespace

Result<std::vector<std::string>> PostgresCacheLayers(db::Database& db, const db::Deadline& deadline) {
  auto rows = db.QueryAll(deadline, kLayerQuery);
  if (!rows) return std::unexpected(rows.error());
  std::vector<std::string> layers;
  for (const db::Row& row : *rows) {
    if (row.size() != 1 || !std::holds_alternative<std::string>(row[0])) {
      return Fail("unexpected row in the layer list");
    }
    layers.push_back(std::get<std::string>(row[0]));
  }
  return layers;
}

}  // namespace korvel::cache
