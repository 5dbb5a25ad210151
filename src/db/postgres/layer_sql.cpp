// The QGIS layer refresh on PostgreSQL + PostGIS: the same views as on SQL Server in PostGIS's
// own form. Each view's geometry column is typed with its kind and the EPSG, so PostGIS's
// geometry_columns lists it by itself; managed views are recorded in a register table of the
// sync rather than in comments, which belong to the users.

#include "db/postgres/backend.hpp"

namespace korvel::db {
namespace {

// A double quote, the name with every double quote doubled, a double quote: the server's own
// rule for quoted identifiers.
std::string QuoteIdentifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

// A string constant that reads the same whatever standard_conforming_strings says: a text with
// a backslash becomes an escape string constant with the backslash doubled.
std::string QuoteLiteral(std::string_view text) {
  const bool escape = text.find('\\') != std::string_view::npos;
  std::string out = escape ? "E'" : "'";
  for (char c : text) {
    out += c;
    if (c == '\'' || (escape && c == '\\')) out += c;
  }
  return out + "'";
}

std::string CreateSchema(std::string_view schema) {
  return "CREATE SCHEMA IF NOT EXISTS " + std::string(schema);
}

// Create or replace, in PostgreSQL's terms: CREATE OR REPLACE VIEW keeps the view's grants and
// dependants but only accepts added columns, so a view whose columns changed (a custom attribute
// removed or renamed, another EPSG) is dropped and created again. A user's object that depends
// on it stops that, named, with the way out: the refresh never drops what it did not make.
std::string CreateOrAlterView(const std::string& qualifiedName, const std::string& select) {
  std::string tag = "$korvel_view$";
  for (int n = 1; select.find(tag) != std::string::npos; ++n)
    tag = "$korvel_view_" + std::to_string(n) + "$";
  return "DO " + tag + "\nDECLARE\n  dependants text;\nBEGIN\n  CREATE OR REPLACE VIEW " +
         qualifiedName + " AS\n" + select +
         ";\nEXCEPTION WHEN invalid_table_definition THEN\n  BEGIN\n    DROP VIEW " +
         qualifiedName +
         ";\n  EXCEPTION WHEN dependent_objects_still_exist THEN\n"
         "    GET STACKED DIAGNOSTICS dependants = PG_EXCEPTION_DETAIL;\n"
         "    RAISE EXCEPTION 'the columns of the view % changed, so it must be dropped and made "
         "again, but other objects depend on it: %', " +
         QuoteLiteral(qualifiedName) +
         ", replace(dependants, E'\\n', '; ')\n      USING ERRCODE = "
         "'dependent_objects_still_exist', "
         "HINT = 'Drop them (keep their definitions to create them again afterwards) and run "
         "korvel-cli sync pull again (korvel-cli never drops what it did not make).';\n"
         "  END;\n  CREATE VIEW " +
         qualifiedName + " AS\n" + select + ";\nEND\n" + tag;
}

// Every shape of a kind as the one multi-part type QGIS is given for the layer: single and
// multi-part shapes in one layer, curves as lines, always two-dimensional.
std::string TypedShape(std::string_view geometryType, int64_t epsg) {
  const std::string srid = std::to_string(epsg);
  if (geometryType == "POINT")
    return "ST_Multi(ST_Force2D(v.shape))::geometry(MultiPoint, " + srid + ")";
  if (geometryType == "LINESTRING") {
    return "ST_Multi(ST_CurveToLine(ST_Force2D(v.shape)))::geometry(MultiLineString, " + srid + ")";
  }
  return "ST_Multi(ST_CurveToLine(ST_Force2D(v.shape)))::geometry(MultiPolygon, " + srid + ")";
}

// The member's text when it is a scalar, NULL for an object or an array, as JSON_VALUE reads it.
// The custom data is stored as text that the schema's checks keep valid JSON.
std::string CustomColumn(const CustomColumnSql& column) {
  // No text constant can hold a NUL character, so such a member cannot be named.
  if (column.label.find('\0') != std::string::npos)
    return "NULL::text AS " + QuoteIdentifier(column.column);
  const std::string member =
      "v." + column.kind + "_custom_data::json -> " + QuoteLiteral(column.label);
  return "CASE WHEN json_typeof(" + member + ") IN ('object', 'array') THEN NULL\n       ELSE v." +
         column.kind + "_custom_data::json ->> " + QuoteLiteral(column.label) + " END AS " +
         QuoteIdentifier(column.column);
}

std::string CreateLayerView(const LayerViewSql& view) {
  std::string select = "SELECT ";
  for (size_t i = 0; i < view.sourceColumns.size(); ++i) {
    const std::string& name = view.sourceColumns[i];
    if (i > 0) select += ", ";
    select +=
        name == "shape" ? TypedShape(view.geometryType, view.epsg) + " AS shape" : "v." + name;
  }
  select += ",\n  a.asset_config_id";
  for (const CustomColumnSql& column : view.customColumns) select += ",\n  " + CustomColumn(column);
  select += "\nFROM public.korvel_asset_components_" + view.source +
            " v\nJOIN public.korvel_assets a ON a.asset_record_id = v.asset_record_id\nWHERE "
            "a.asset_config_id = " +
            QuoteLiteral(view.filterConfigID);
  return CreateOrAlterView(QuoteIdentifier(view.schema) + "." + QuoteIdentifier(view.name), select);
}

std::string CreateSearchView(std::string_view qualifiedName, int64_t epsg) {
  const std::string select =
      "SELECT comp.asset_record_id AS display_text,\n"
      "       comp.asset_record_id AS search_text,\n"
      "       comp.asset_class AS pozi_search_category,\n"
      "       ST_PointOnSurface(ST_Union(ST_CurveToLine(ST_Force2D(g.shape))))::geometry(Point, " +
      std::to_string(epsg) +
      ") AS shape\n"
      "FROM public.korvel_geometry g\n"
      "JOIN public.korvel_components comp ON g.shape_record_id = comp.shape_record_id\n"
      "GROUP BY comp.asset_record_id, comp.asset_class";
  return CreateOrAlterView(std::string(qualifiedName), select);
}

// Only whether there are rows matters, so the scan stops at the first one.
std::string CountRows(std::string_view qualifiedName) {
  return "SELECT count(*) FROM (SELECT 1 FROM " + std::string(qualifiedName) +
         " LIMIT 1) AS any_row";
}

std::string DropView(std::string_view qualifiedName) {
  return "DROP VIEW " + std::string(qualifiedName);
}

}  // namespace

LayerSql PostgresLayerSql() {
  LayerSql sql;
  sql.quoteName = QuoteIdentifier;
  sql.quoteText = QuoteLiteral;
  sql.maxNameLength = 63;  // longer identifiers are cut by the server
  sql.componentViewSchema = "public";
  sql.createSchema = CreateSchema;
  // The register of managed views: one row per marked view, named as SQL Server's extended
  // property is. Rows of views that are gone (dropped by hand) are forgotten.
  sql.prepare = {
      "CREATE TABLE IF NOT EXISTS public._korvel_managed_views (\n"
      "  view_schema text NOT NULL,\n"
      "  view_name text NOT NULL,\n"
      "  property text NOT NULL,\n"
      "  value text NOT NULL,\n"
      "  marked_at timestamp NOT NULL DEFAULT (now() AT TIME ZONE 'utc'),\n"
      "  PRIMARY KEY (view_schema, view_name, property)\n"
      ")",
      "DELETE FROM public._korvel_managed_views AS m\n"
      "WHERE NOT EXISTS (\n"
      "  SELECT 1 FROM pg_catalog.pg_class AS c\n"
      "  JOIN pg_catalog.pg_namespace AS n ON n.oid = c.relnamespace\n"
      "  WHERE n.nspname = m.view_schema AND c.relname = m.view_name AND c.relkind = 'v')",
  };
  sql.readConfigurations =
      "SELECT config_id, kind, parent_config_id, asset_class, asset_type, asset_subtype, "
      "asset_group,\n"
      "  attribute_form_json\n"
      "FROM public.korvel_classifications\n"
      "ORDER BY attribute_form_json IS NULL, config_id";
  // One pass over the published components, whatever the number of layers; the kinds are the
  // shape types of the source views (schema/0019).
  sql.readConditions =
      "SELECT a.asset_config_id, k.source, c.condition_label, min(c.condition_raw)\n"
      "FROM public.korvel_components AS c\n"
      "JOIN public.korvel_assets AS a ON a.asset_record_id = c.asset_record_id\n"
      "JOIN public.korvel_geometry AS g ON g.shape_record_id = c.shape_record_id\n"
      "JOIN (VALUES ('Point', 'point'), ('MultiPoint', 'point'),\n"
      "             ('LineString', 'line'), ('MultiLineString', 'line'), ('CircularString', "
      "'line'),\n"
      "             ('CompoundCurve', 'line'),\n"
      "             ('Polygon', 'polygon'), ('MultiPolygon', 'polygon'), ('CurvePolygon', "
      "'polygon'))\n"
      "  AS k(shape_type, source) ON k.shape_type = g.shape_type\n"
      "WHERE c.condition_label IS NOT NULL\n"
      "GROUP BY a.asset_config_id, k.source, c.condition_label";
  sql.readManagedViews =
      "SELECT m.view_schema, m.view_name\n"
      "FROM public._korvel_managed_views AS m\n"
      "JOIN pg_catalog.pg_namespace AS n ON n.nspname = m.view_schema\n"
      "JOIN pg_catalog.pg_class AS c ON c.relnamespace = n.oid AND c.relname = m.view_name AND "
      "c.relkind = 'v'\n"
      "WHERE m.property = $1::text";
  sql.objectExists = "SELECT to_regclass($1::text) IS NOT NULL";
  sql.viewDefinition = "SELECT pg_get_viewdef(to_regclass($1::text))";
  sql.createLayerView = CreateLayerView;
  sql.createSearchView = CreateSearchView;
  sql.countRows = CountRows;
  sql.markView =
      "INSERT INTO public._korvel_managed_views (property, value, view_schema, view_name)\n"
      "VALUES ($1::text, $2::text, $3::text, $4::text)\n"
      "ON CONFLICT DO NOTHING";
  sql.markViewIfUnmarked =
      "INSERT INTO public._korvel_managed_views (property, value, view_schema, view_name)\n"
      "SELECT $2::text, $3::text, $4::text, $5::text\n"
      "WHERE NOT EXISTS (\n"
      "  SELECT 1 FROM public._korvel_managed_views AS m\n"
      "  WHERE to_regclass(format('%I.%I', m.view_schema, m.view_name)) = to_regclass($1::text))";
  // A default style another owner saved for the view stays the one QGIS applies.
  sql.replaceStyle =
      "WITH removed AS (\n"
      "  DELETE FROM public.layer_styles\n"
      "  WHERE f_table_catalog = current_database() AND f_table_schema = $1::text AND f_table_name "
      "= $2::text\n"
      "    AND f_geometry_column = 'shape' AND owner = $3::text\n"
      ")\n"
      "INSERT INTO public.layer_styles\n"
      "  (f_table_catalog, f_table_schema, f_table_name, f_geometry_column, stylename, styleqml, "
      "stylesld,\n"
      "   useasdefault, description, owner, ui, update_time)\n"
      "SELECT current_database(), $1::text, $2::text, 'shape', $2::text, XMLPARSE(DOCUMENT "
      "$4::text), NULL,\n"
      "  NOT EXISTS (\n"
      "    SELECT 1 FROM public.layer_styles\n"
      "    WHERE f_table_catalog = current_database() AND f_table_schema = $1::text AND "
      "f_table_name = $2::text\n"
      "      AND f_geometry_column = 'shape' AND useasdefault AND owner IS DISTINCT FROM "
      "$3::text),\n"
      "  $5::text, $3::text, NULL, CURRENT_TIMESTAMP";
  sql.removeViewMetadata =
      "DELETE FROM public.layer_styles\n"
      "WHERE f_table_catalog = current_database() AND f_table_schema = $1::text AND f_table_name = "
      "$2::text\n"
      "  AND f_geometry_column = 'shape' AND owner = $3::text";
  sql.dropView = DropView;
  sql.unmarkView =
      "DELETE FROM public._korvel_managed_views WHERE view_schema = $1::text AND view_name = "
      "$2::text";
  sql.beforeDrop = "SAVEPOINT korvel_drop_view";
  sql.afterDrop = "RELEASE SAVEPOINT korvel_drop_view";
  sql.afterFailedDrop = "ROLLBACK TO SAVEPOINT korvel_drop_view";
  return sql;
}

}  // namespace korvel::db
