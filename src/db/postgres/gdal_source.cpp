#include <algorithm>

#include "core/log.hpp"
#include "db/postgres/settings.hpp"

namespace korvel::db {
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
    "EXISTS (SELECT 1 FROM public._korvel_managed_views m WHERE m.view_schema = 'kr' AND "
    "m.view_name = "
    "g.f_table_name)";

// The program's default styles of the views, named as GDAL names a layer: with its schema
// outside public.
constexpr const char* kStyleQuery = R"(
SELECT CASE f_table_schema WHEN 'public' THEN '' ELSE f_table_schema || '.' END || f_table_name,
       stylename, styleqml::text, description
FROM public.layer_styles
WHERE f_table_catalog = current_database() AND f_table_schema IN ('kr', 'public', 'pozi')
  AND f_geometry_column = 'shape' AND owner = $1::text
ORDER BY f_table_schema, f_table_name, id
)";

// A libpq connection value: in single quotes, with backslash and quote escaped.
std::string ConninfoValue(std::string_view value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out + "'";
}

}  // namespace

Result<std::vector<std::string>> PostgresCacheLayers(db::Database& db,
                                                     const db::Deadline& deadline) {
  // The register exists once a layer refresh has run; before that no kr view is a layer.
  auto registered =
      db.QueryAll(deadline, "SELECT to_regclass('public._korvel_managed_views') IS NOT NULL");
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

GdalSource PostgresSource(const PostgresSettings& settings, std::vector<std::string> layers) {
  GdalSource source;
  source.text = "PG:host=" + ConninfoValue(settings.Server) +
                " port=" + ConninfoValue(std::to_string(settings.Port)) +
                " dbname=" + ConninfoValue(settings.Database) +
                " user=" + ConninfoValue(settings.Username) +
                " sslmode=" + ConninfoValue(settings.SSLMode.empty() ? "prefer" : settings.SSLMode);
  source.layers = std::move(layers);
  if (!settings.Password.empty()) {
    source.credentials = {{"PGPASSWORD", settings.Password}};
    source.secrets = {settings.Password};
  }
  return source;
}

Result<GdalSource> PostgresConnectionState::ExportSource() const {
  auto db = OpenDB();
  if (!db) return std::unexpected(db.error());
  auto layers = PostgresCacheLayers(**db, DeadlineIn(GetDefaultTimeout()));
  if (!layers) return Wrapf("could not list the PostgreSQL layers to cache: ", layers.error());
  // No names would make ogr2ogr copy every table it finds.
  if (layers->empty()) return Fail("no layers to cache; run '" + ConfigureCommand() + "'");
  std::string names;
  for (const std::string& layer : *layers) names += (names.empty() ? "" : ", ") + layer;
  Log().Debug("Cache layers", {{"layers", names}});
  // Styles go with the layers that are copied: an empty view has its style but no layer. A
  // style names its layer as the GeoPackage will (without public), the list as PostgreSQL does.
  std::vector<GdalLayerStyle> styles;
  for (GdalLayerStyle& style :
       ReadCacheStyles(**db, DeadlineIn(GetDefaultTimeout()), kStyleQuery)) {
    const std::string source =
        style.layer.find('.') == std::string::npos ? "public." + style.layer : style.layer;
    if (std::find(layers->begin(), layers->end(), source) != layers->end())
      styles.push_back(std::move(style));
  }
  GdalSource source = PostgresSource(s_, std::move(*layers));
  source.styles = std::move(styles);
  return source;
}

}  // namespace korvel::db
