// The QGIS layer refresh on SQL Server. These texts are the ones our users' databases and QGIS
// projects already depend on: change them only together with the tests that pin them.

#include "core/json_write.hpp"
#include "db/sqlserver/backend.hpp"

namespace korvel::db {
namespace {

// "[", the name with every "]" doubled, "]".
std::string BracketQuote(std::string_view name) {
  std::string out = "[";
  for (char c : name) {
    out += c;
    if (c == ']') out += ']';
  }
  return out + "]";
}

// An apostrophe, the text with every apostrophe doubled, an apostrophe.
std::string LiteralQuote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

// Owned by dbo, whoever the sync login is: the views in it then read dbo's tables through an
// unbroken ownership chain, so QGIS users need SELECT on the views alone.
std::string CreateSchema(std::string_view schema) {
  const std::string name(schema);
  return "\n\tIF NOT EXISTS ( SELECT *\n\t              FROM sys.schemas\n\t              WHERE "
         "name = N'" +
         name + "' )\n\t  EXEC('CREATE SCHEMA [" + name + "] AUTHORIZATION dbo');\n\t";
}

// JSON_VALUE(v.asset_custom_data, N'$."Pipe Material"') as [asset_pipe-material]
std::string CustomColumn(const CustomColumnSql& column) {
  std::string path = "$.";
  AppendJSONString(path, column.label, /*escapeHTML=*/false);
  return "JSON_VALUE(v." + column.kind + "_custom_data, N" + LiteralQuote(path) + ") as " +
         BracketQuote(column.column);
}

std::string CreateLayerView(const LayerViewSql& view) {
  std::string columns = "v.*,\na.asset_config_id";
  for (const CustomColumnSql& column : view.customColumns) columns += ",\n" + CustomColumn(column);
  return "\ncreate or alter view " + BracketQuote(view.schema) + "." + BracketQuote(view.name) +
         " as \nselect \n" + columns + "\nfrom dbo.korvel_asset_components_" + view.source +
         " v \njoin dbo.korvel_assets a on a.asset_record_id = v.asset_record_id \nwhere "
         "a.asset_config_id = N" +
         LiteralQuote(view.filterConfigID) + "\n";
}

std::string CreateSearchView(std::string_view qualifiedName, int64_t) {
  return "\ncreate or alter view " + std::string(qualifiedName) +
         " as\n"
         "select asset_record_id                                    as display_text,\n"
         "       asset_record_id                                    as search_text,\n"
         "       asset_class                                        as pozi_search_category,\n"
         "       GEOMETRY::UnionAggregate(shape).STPointOnSurface() as shape\n"
         "from korvel_geometry\n"
         "         join korvel_components comp on korvel_geometry.shape_record_id = "
         "comp.shape_record_id\n"
         "group by asset_record_id, asset_class\n";
}

// Whether the view has a row, not how many: a count reads the whole view.
std::string CountRows(std::string_view qualifiedName) {
  return "SELECT CASE WHEN EXISTS (SELECT 1 FROM " + std::string(qualifiedName) +
         ") THEN 1 ELSE 0 END";
}

std::string DropView(std::string_view qualifiedName) {
  return "drop view " + std::string(qualifiedName);
}

}  // namespace

LayerSql SqlServerLayerSql() {
  LayerSql sql;
  sql.quoteName = BracketQuote;
  sql.quoteText = LiteralQuote;
  sql.maxNameLength = 128;
  sql.componentViewSchema = "dbo";
  sql.createSchema = CreateSchema;
  sql.readConfigurations =
      "SELECT config_id, kind, parent_config_id, asset_class, asset_type, asset_subtype, "
      "asset_group,\n"
      "    attribute_form_json\n"
      "FROM dbo.korvel_classifications\n"
      "ORDER BY CASE WHEN attribute_form_json IS NULL THEN 1 ELSE 0 END, config_id";
  // One pass over the published components, whatever the number of layers; the kinds are the
  // shape types of the source views (schema/0019).
  sql.readConditions =
      "SELECT a.asset_config_id, k.source, c.condition_label, MIN(c.condition_raw)\n"
      "FROM dbo.korvel_components AS c\n"
      "INNER JOIN dbo.korvel_assets AS a ON a.asset_record_id = c.asset_record_id\n"
      "INNER JOIN dbo.korvel_geometry AS g ON g.shape_record_id = c.shape_record_id\n"
      "INNER JOIN (VALUES (N'Point', N'point'), (N'MultiPoint', N'point'),\n"
      "    (N'LineString', N'line'), (N'MultiLineString', N'line'), (N'CircularString', N'line'),\n"
      "    (N'CompoundCurve', N'line'),\n"
      "    (N'Polygon', N'polygon'), (N'MultiPolygon', N'polygon'), (N'CurvePolygon', "
      "N'polygon'))\n"
      "    AS k (shape_type, source) ON k.shape_type = g.shape_type\n"
      "WHERE c.condition_label IS NOT NULL\n"
      "GROUP BY a.asset_config_id, k.source, c.condition_label";
  sql.readManagedViews =
      "SELECT s.name, v.name\n"
      "FROM sys.views AS v\n"
      "INNER JOIN sys.schemas AS s ON s.schema_id = v.schema_id\n"
      "INNER JOIN sys.extended_properties AS ep ON ep.major_id = v.object_id\n"
      "WHERE ep.class = 1 AND ep.minor_id = 0 AND ep.name = @p1";
  // The catalogue's entries of the managed views (@p1: the marker's name). Catalogue names and
  // table columns are compared in the database's collation, which a contained database does not
  // give its catalogue.
  const std::string managedEntries =
      "FROM dbo.geometry_columns AS gc\n"
      "INNER JOIN sys.views AS v ON v.name COLLATE DATABASE_DEFAULT = gc.f_table_name\n"
      "INNER JOIN sys.schemas AS s\n"
      "    ON s.schema_id = v.schema_id AND s.name COLLATE DATABASE_DEFAULT = gc.f_table_schema\n"
      "INNER JOIN sys.extended_properties AS ep ON ep.major_id = v.object_id\n"
      "WHERE ep.class = 1 AND ep.minor_id = 0 AND ep.name = @p1";
  sql.clearManagedCatalogue = "DELETE gc\n" + managedEntries;
  sql.objectExists = "select cast(case when object_id(@p1) is null then 0 else 1 end as bit)";
  sql.viewDefinition = "SELECT OBJECT_DEFINITION(OBJECT_ID(@p1))";
  sql.readRegisteredViews = "SELECT s.name, v.name\n" + managedEntries;
  sql.createLayerView = CreateLayerView;
  sql.createSearchView = CreateSearchView;
  sql.countRows = CountRows;
  // The catalogue's columns are varchar and the database's name nvarchar: rows are written and
  // found by the same converted name, so a name outside the column's code page still matches.
  sql.addCatalogueEntry =
      "DELETE FROM dbo.geometry_columns WHERE f_table_schema = @p1 AND f_table_name = @p2;\n"
      "INSERT INTO dbo.geometry_columns\n"
      "    (f_table_catalog, f_table_schema, f_table_name, f_geometry_column, coord_dimension, "
      "srid, geometry_type)\n"
      "VALUES (CONVERT(varchar(128), DB_NAME()), @p1, @p2, 'shape', 2, @p3, @p4);";
  sql.markView =
      "EXEC sys.sp_addextendedproperty @name = @p1, @value = @p2,\n"
      "    @level0type = N'SCHEMA', @level0name = @p3, @level1type = N'VIEW', @level1name = @p4;";
  sql.markViewIfUnmarked =
      "IF NOT EXISTS (SELECT 1 FROM sys.extended_properties WHERE major_id = OBJECT_ID(@p1) AND "
      "minor_id = 0)\n"
      "    EXEC sys.sp_addextendedproperty @name = @p2, @value = @p3,\n"
      "        @level0type = N'SCHEMA', @level0name = @p4, @level1type = N'VIEW', @level1name = "
      "@p5;";
  // A default style another owner saved for the view stays the one QGIS applies.
  sql.replaceStyle =
      "DELETE FROM dbo.layer_styles\n"
      "WHERE f_table_catalog = DB_NAME() AND f_table_schema = @p1 AND f_table_name = @p2\n"
      "    AND f_geometry_column = 'shape' AND owner = @p3;\n"
      "INSERT INTO dbo.layer_styles\n"
      "    (f_table_catalog, f_table_schema, f_table_name, f_geometry_column, styleName, styleQML, "
      "styleSLD,\n"
      "     useAsDefault, description, owner, ui, update_time)\n"
      "SELECT DB_NAME(), @p1, @p2, 'shape', @p2, @p4, NULL,\n"
      "    CASE WHEN EXISTS (\n"
      "        SELECT 1 FROM dbo.layer_styles\n"
      "        WHERE f_table_catalog = DB_NAME() AND f_table_schema = @p1 AND f_table_name = @p2\n"
      "            AND f_geometry_column = 'shape' AND useAsDefault = 1 AND (owner IS NULL OR "
      "owner <> @p3)\n"
      "    ) THEN 0 ELSE 1 END,\n"
      "    @p5, @p3, NULL, GETDATE();";
  sql.removeViewMetadata =
      "DELETE FROM dbo.layer_styles\n"
      "WHERE f_table_catalog = DB_NAME() AND f_table_schema = @p1 AND f_table_name = @p2\n"
      "    AND f_geometry_column = 'shape' AND owner = @p3;\n"
      "DELETE FROM dbo.geometry_columns\n"
      "WHERE f_table_catalog = CONVERT(varchar(128), DB_NAME()) AND f_table_schema = @p1 AND "
      "f_table_name = @p2\n"
      "    AND f_geometry_column = 'shape';";
  sql.dropView = DropView;
  // A failed drop usually costs only itself, but a deadlock victim's transaction is rolled back
  // whole (and the next statement would start a new one): then the refresh cannot go on.
  sql.afterFailedDrop =
      "IF XACT_STATE() <> 1\n"
      "    THROW 51000, N'The QGIS layer refresh transaction was rolled back.', 1;";
  return sql;
}

}  // namespace korvel::db
