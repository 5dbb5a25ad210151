// The QGIS layer refresh in a GeoPackage: the same views as on the servers, each registered as a
// GeoPackage feature layer (gpkg_contents, gpkg_geometry_columns) and its style in the file's
// own layer_styles. SQLite has no schemas: a view of the schema kr is the table "kr.<name>",
// which is also the name QGIS lists it under.

#include <optional>

#include "core/crypto.hpp"
#include "core/json_write.hpp"
#include "db/gpkg/backend.hpp"

namespace korvel::db {
namespace {

std::string QuoteIdentifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

std::string QuoteLiteral(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += c;
  }
  return out + "'";
}

std::string QualifiedName(std::string_view schema, std::string_view view) {
  return QuoteIdentifier(std::string(schema) + "." + std::string(view));
}

// Nothing to create: the schema is the first part of the view's name.
std::string CreateSchema(std::string_view) {
  return "";
}

// The published table a custom column's value lives in.
std::string CustomTable(const CustomColumnSql& column) {
  return column.kind == "asset" ? "korvel_assets" : "korvel_components";
}

// A view cannot give a computed column a type, and a GeoPackage layer's columns must have one,
// so each custom value is a generated column (TEXT, computed when read, nothing stored) of the
// published table, named after its label, which the layer views select as it is.
std::string GeneratedColumnName(const CustomColumnSql& column) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name = column.kind + "_custom_";
  if (auto digest = Sha256(column.label)) {
    for (size_t i = 0; i < 8; ++i) {
      name += kHex[(*digest)[i] >> 4];
      name += kHex[(*digest)[i] & 15];
    }
  }
  return name;
}

std::string CustomColumnExists(const CustomColumnSql& column) {
  return "SELECT count(*) FROM pragma_table_xinfo(" + QuoteLiteral(CustomTable(column)) +
         ") WHERE name = " + QuoteLiteral(GeneratedColumnName(column));
}

// The JSON path of a member. SQLite (before 3.45) compares a path's key with the key as written
// in the document, escapes and all, so the key is written as publishing writes custom data: in
// double quotes, or bare where it holds a double quote (a bare key ends at "." or "["). A key
// that holds both cannot be named: nullopt.
std::optional<std::string> MemberPath(std::string_view label) {
  std::string key = JSONWriter().String(label).str();
  key = key.substr(1, key.size() - 2);
  if (key.find('"') == std::string::npos) return "$.\"" + key + "\"";
  if (key.find_first_of(".[") == std::string::npos) return "$." + key;
  return std::nullopt;
}

// The member's text with JSON_VALUE's meaning: a scalar's text (numbers and true or false as
// SQLite writes them), NULL for an object, an array or a missing member.
std::string AddCustomColumn(const CustomColumnSql& column) {
  const std::string data = column.kind + "_custom_data";
  std::string value = "NULL";
  if (const auto member = MemberPath(column.label)) {
    const std::string path = QuoteLiteral(*member);
    value = "CASE json_type(" + data + ", " + path + ") WHEN 'text' THEN json_extract(" + data +
            ", " + path + ") WHEN 'integer' THEN CAST(json_extract(" + data + ", " + path +
            ") AS TEXT) WHEN 'real' THEN CAST(json_extract(" + data + ", " + path +
            ") AS TEXT) WHEN 'true' THEN 'true' WHEN 'false' THEN 'false' END";
  }
  return "ALTER TABLE " + CustomTable(column) + " ADD COLUMN " +
         QuoteIdentifier(GeneratedColumnName(column)) + " TEXT GENERATED ALWAYS AS (" + value +
         ") VIRTUAL";
}

// The layer view selects the component view of its kind, whose shape is already the layer's
// (typed, two-dimensional, multi-part); the first column is the component's fid.
std::string CreateLayerView(const LayerViewSql& view) {
  const std::string name = QualifiedName(view.schema, view.name);
  std::string select = "SELECT ";
  for (size_t i = 0; i < view.sourceColumns.size(); ++i) {
    if (i > 0) select += ", ";
    select += "v." + view.sourceColumns[i];
  }
  select += ",\n  a.asset_config_id";
  bool components = false;
  for (const CustomColumnSql& column : view.customColumns) {
    const bool asset = column.kind == "asset";
    components = components || !asset;
    select += ",\n  " + std::string(asset ? "a." : "c.") + GeneratedColumnName(column) + " AS " +
              QuoteIdentifier(column.column);
  }
  select += "\nFROM korvel_asset_components_" + view.source +
            " AS v\nJOIN korvel_assets AS a ON a.asset_record_id = v.asset_record_id";
  if (components) select += "\nJOIN korvel_components AS c ON c.fid = v.fid";
  select += "\nWHERE a.asset_config_id = " + QuoteLiteral(view.filterConfigID);
  return "DROP VIEW IF EXISTS " + name + ";\nCREATE VIEW " + name + " AS\n" + select + ";";
}

// The search layer needs GEOS (the union of an asset's shapes), which a reader of the file does
// not have, so it is a table kept by the refresh rather than a view. Uniting every asset's
// shapes grows with the mirror, so only the assets whose components or shapes changed since
// the last refresh (noted by triggers, schema/0023) are made again; the whole layer is made
// again when it is new or emptied, or the mirror was rebuilt or relabelled. Each state check
// is the outer loop of its statement (CROSS JOIN keeps it there), so a step with nothing to do
// reads nothing else.
std::string CreateSearchView(std::string_view qualifiedName, int64_t) {
  const std::string name(qualifiedName);
  const std::string columns = "(display_text, search_text, pozi_search_category, shape)\n";
  const std::string select =
      "SELECT comp.asset_record_id, comp.asset_record_id, comp.asset_class,\n"
      "       korvel_point_on_union(korvel_layer_shape(g.shape))\n";
  const std::string grouped =
      "GROUP BY comp.asset_record_id, comp.asset_class\n"
      "ORDER BY comp.asset_record_id, comp.asset_class;\n";
  return "CREATE TABLE IF NOT EXISTS " + name +
         " (\n  fid INTEGER PRIMARY KEY AUTOINCREMENT,\n  display_text TEXT,\n  search_text "
         "TEXT,\n  pozi_search_category TEXT,\n  shape POINT\n);\n"
         "CREATE INDEX IF NOT EXISTS ix_pozi_search_display_text ON " +
         name +
         " (display_text);\n"
         "UPDATE _korvel_search_state SET whole = 1 WHERE NOT EXISTS (SELECT 1 FROM " +
         name +
         ");\n"
         "DELETE FROM " +
         name +
         " WHERE fid IN (\n"
         "  SELECT s.fid FROM _korvel_search_state AS st CROSS JOIN " +
         name +
         " AS s WHERE st.whole);\n"
         "DELETE FROM " +
         name +
         " WHERE display_text IN (\n"
         "  SELECT p.asset_record_id FROM _korvel_search_state AS st\n"
         "  CROSS JOIN _korvel_search_pending AS p WHERE NOT st.whole);\n"
         "INSERT INTO " +
         name + " " + columns + select +
         "FROM _korvel_search_state AS st\n"
         "CROSS JOIN korvel_geometry AS g\n"
         "JOIN korvel_components AS comp ON g.shape_record_id = comp.shape_record_id\n"
         "WHERE st.whole\n" +
         grouped + "INSERT INTO " + name + " " + columns + select +
         "FROM _korvel_search_state AS st\n"
         "CROSS JOIN _korvel_search_pending AS p\n"
         "CROSS JOIN korvel_components AS comp\n"
         "JOIN korvel_geometry AS g ON g.shape_record_id = comp.shape_record_id\n"
         "WHERE NOT st.whole AND comp.asset_record_id = p.asset_record_id\n" +
         grouped +
         "DELETE FROM _korvel_search_pending;\n"
         "UPDATE _korvel_search_state SET whole = 0;";
}

std::string CountRows(std::string_view qualifiedName) {
  return "SELECT count(*) FROM (SELECT 1 FROM " + std::string(qualifiedName) + " LIMIT 1)";
}

std::string DropView(std::string_view qualifiedName) {
  return "DROP VIEW " + std::string(qualifiedName);
}

// The GeoPackage registration of the managed views, by the name schema.view.
constexpr const char* kManagedNames =
    "SELECT m.view_schema || '.' || m.view_name FROM _korvel_managed_views AS m WHERE m.property "
    "= ?1";

}  // namespace

LayerSql GpkgLayerSql() {
  LayerSql sql;
  sql.quoteName = QuoteIdentifier;
  sql.quoteText = QuoteLiteral;
  sql.qualifiedName = QualifiedName;
  // Nothing cuts SQLite's names; as long as SQL Server's, so both name a layer alike.
  sql.maxNameLength = 128;
  sql.componentViewSchema = "";
  sql.createSchema = CreateSchema;
  // Marks of views that are gone (dropped by hand) are forgotten.
  sql.prepare = {
      "DELETE FROM _korvel_managed_views WHERE view_schema || '.' || view_name NOT IN (\n"
      "  SELECT name FROM sqlite_master WHERE type IN ('view', 'table'))",
  };
  sql.readConfigurations =
      "SELECT config_id, kind, parent_config_id, asset_class, asset_type, asset_subtype, "
      "asset_group,\n"
      "  attribute_form_json\n"
      "FROM korvel_classifications\n"
      "ORDER BY attribute_form_json IS NULL, config_id";
  // One pass over the published components; a shape's kind is the typed column of its layer
  // form that holds it, as the kind views select them (schema/0019). Publishing fills one of
  // the three at most, so the kind is read off the row rather than joined against each.
  sql.readConditions =
      "SELECT asset_config_id, source, condition_label, min(condition_raw)\n"
      "FROM (SELECT a.asset_config_id, c.condition_label, c.condition_raw,\n"
      "             CASE WHEN l.point IS NOT NULL THEN 'point'\n"
      "                  WHEN l.line IS NOT NULL THEN 'line'\n"
      "                  WHEN l.polygon IS NOT NULL THEN 'polygon' END AS source\n"
      "      FROM korvel_components AS c\n"
      "      JOIN korvel_assets AS a ON a.asset_record_id = c.asset_record_id\n"
      "      JOIN korvel_geometry AS g ON g.shape_record_id = c.shape_record_id\n"
      "      JOIN korvel_layer_geometry AS l ON l.fid = g.fid\n"
      "      WHERE c.condition_label IS NOT NULL)\n"
      "WHERE source IS NOT NULL\n"
      "GROUP BY asset_config_id, source, condition_label";
  sql.readManagedViews =
      "SELECT view_schema, view_name FROM _korvel_managed_views WHERE property = ?1";
  sql.clearManagedCatalogue =
      std::string("DELETE FROM gpkg_geometry_columns WHERE table_name IN (") + kManagedNames +
      ");\nDELETE FROM gpkg_contents WHERE table_name IN (" + kManagedNames + ");";
  sql.objectExists =
      "SELECT count(*) FROM sqlite_master\n"
      "WHERE '\"' || replace(name, '\"', '\"\"') || '\"' = ?1";
  // SQLite keeps each object's text as it was created; the search layer is a table, whose text
  // stays the same across the refreshes that refill it.
  sql.viewDefinition =
      "SELECT sql FROM sqlite_master\n"
      "WHERE type IN ('view', 'table') AND '\"' || replace(name, '\"', '\"\"') || '\"' = ?1";
  // Registered: listed as a feature layer in both of the GeoPackage's tables.
  sql.readRegisteredViews =
      "SELECT m.view_schema, m.view_name FROM _korvel_managed_views AS m\n"
      "JOIN gpkg_contents AS c ON c.table_name = m.view_schema || '.' || m.view_name\n"
      "JOIN gpkg_geometry_columns AS g ON g.table_name = c.table_name\n"
      "WHERE m.property = ?1";
  sql.createLayerView = CreateLayerView;
  sql.customColumnExists = CustomColumnExists;
  sql.addCustomColumn = AddCustomColumn;
  sql.createSearchView = CreateSearchView;
  sql.countRows = CountRows;
  // Layers are multi-part (the component views' shapes are); the search layer's points are not.
  sql.addCatalogueEntry =
      "DELETE FROM gpkg_geometry_columns WHERE table_name = ?1 || '.' || ?2;\n"
      "DELETE FROM gpkg_contents WHERE table_name = ?1 || '.' || ?2;\n"
      "INSERT INTO gpkg_contents (table_name, data_type, identifier, srs_id)\n"
      "VALUES (?1 || '.' || ?2, 'features', ?1 || '.' || ?2, ?3);\n"
      "INSERT INTO gpkg_geometry_columns (table_name, column_name, geometry_type_name, srs_id, z, "
      "m)\n"
      "VALUES (?1 || '.' || ?2, 'shape', CASE WHEN ?1 = 'pozi' THEN ?4 ELSE 'MULTI' || ?4 END, "
      "?3, 0, 0);";
  sql.markView =
      "INSERT OR IGNORE INTO _korvel_managed_views (property, value, view_schema, view_name)\n"
      "VALUES (?1, ?2, ?3, ?4)";
  sql.markViewIfUnmarked =
      "INSERT INTO _korvel_managed_views (property, value, view_schema, view_name)\n"
      "SELECT ?2, ?3, ?4, ?5\n"
      "WHERE NOT EXISTS (\n"
      "  SELECT 1 FROM _korvel_managed_views AS m\n"
      "  WHERE '\"' || replace(m.view_schema || '.' || m.view_name, '\"', '\"\"') || '\"' = ?1)";
  // As QGIS keeps styles in a GeoPackage: no catalogue or schema, the layer's own name. A default
  // style another owner saved for the layer stays the one QGIS applies.
  // The component views have no schema in their name.
  const std::string layer = "CASE ?1 WHEN '' THEN ?2 ELSE ?1 || '.' || ?2 END";
  sql.replaceStyle =
      "DELETE FROM layer_styles\n"
      "WHERE f_table_name = " +
      layer +
      " AND f_geometry_column = 'shape' AND owner = ?3;\n"
      "INSERT INTO layer_styles\n"
      "  (f_table_catalog, f_table_schema, f_table_name, f_geometry_column, "
      "styleName, styleQML, styleSLD,\n"
      "   useAsDefault, description, owner, ui)\n"
      "SELECT '', '', " +
      layer +
      ", 'shape', ?2, ?4, NULL,\n"
      "  NOT EXISTS (\n"
      "    SELECT 1 FROM layer_styles\n"
      "    WHERE f_table_name = " +
      layer +
      " AND f_geometry_column = 'shape' AND useAsDefault\n"
      "      AND owner IS NOT ?3),\n"
      "  ?5, ?3, NULL";
  sql.removeViewMetadata =
      "DELETE FROM layer_styles\n"
      "WHERE f_table_name = ?1 || '.' || ?2 AND f_geometry_column = 'shape' AND owner = ?3;\n"
      "DELETE FROM gpkg_geometry_columns WHERE table_name = ?1 || '.' || ?2;\n"
      "DELETE FROM gpkg_contents WHERE table_name = ?1 || '.' || ?2;";
  sql.dropView = DropView;
  sql.unmarkView = "DELETE FROM _korvel_managed_views WHERE view_schema = ?1 AND view_name = ?2";
  sql.beforeDrop = "SAVEPOINT korvel_drop_view";
  sql.afterDrop = "RELEASE SAVEPOINT korvel_drop_view";
  sql.afterFailedDrop =
      "ROLLBACK TO SAVEPOINT korvel_drop_view; RELEASE SAVEPOINT korvel_drop_view";
  return sql;
}

}  // namespace korvel::db
