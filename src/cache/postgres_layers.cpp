#include "cache/postgres_layers.hpp"

namespace korvel::cache {
namespace {

// Views only, as PostGIS's geometry_columns lists them. In kr only the layer views the refresh
// made (recorded in its register, so a user's own view there stays out) that have rows, as the
// refresh leaves an empty one out of SQL Server's catalogue (the CASE keeps the look inside
// kr); format's %I quotes the names.
constexpr const char* kLayerQuery = R"(
SELECT g.f_table_schema || '.' || g.f_table_name
FROM public.geometry_columns g
JOIN pg_catalog.pg_namespace n ON n.nspname = g.f_table_schema
JOIN pg_catalog.pg_class c ON c.relnamespace = n.oid AND c.relname = g.f_table_name AND c.relkind = 'v'
WHERE (g.f_table_schema = 'public' AND g.f_table_name IN
        ('korvel_asset_components_point', 'korvel_asset_components_line', 'korvel_asset_components_polygon'))
   OR CASE WHEN g.f_table_schema = 'kr' AND %MANAGED%
           THEN query_to_xml(format('SELECT 1 FROM %I.%I LIMIT 1', g.f_table_schema, g.f_table_name),
                             false, true, '')::text <> ''
      END
   OR (g.f_table_schema = 'pozi' AND g.f_table_name = 'search')
GROUP BY g.f_table_schema, g.f_table_name
ORDER BY CASE g.f_table_schema WHEN 'public' THEN 0 WHEN 'kr' THEN 1 ELSE 2 END, g.f_table_name
)";

constexpr const char* kManaged =
    "EXISTS (SELECT 1 FROM public._korvel_managed_views m WHERE m.view_schema = 'kr' AND m.view_name = "
    "g.f_table_name)";

}  // namespace

Result<std::vector<std::string>> PostgresCacheLayers(db::Database& db, const db::Deadline& deadline) {
  // The register exists once a layer refresh has run; before that no kr view is a layer.
  auto registered = db.QueryAll(deadline, "SELECT to_regclass('public._korvel_managed_views') IS NOT NULL");
  if (!registered) return std::unexpected(registered.error());
  const bool hasRegister = !registered->empty() && registered->front().front() == db::Value{true};
  std::string query = kLayerQuery;
  query.replace(query.find("%MANAGED%"), 9, hasRegister ? kManaged : "false");
  auto rows = db.QueryAll(deadline, query);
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
