#pragma once
// What the QGIS layer refresh says to a database, described once per backend: how names and
// texts taken from the data are quoted, and the text of every statement. The refresh is written
// once against this description and never asks which server it talks to.
//
// Statements take their values as positional parameters, listed below as p1, p2, ... (written
// @p1 in SQL Server texts and $1 in PostgreSQL ones). An empty text means the backend has nothing
// to do at that point.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::db {

// The owner of the style rows the program writes; rows of other owners are never touched.
inline constexpr std::string_view kStyleOwner = "korvel-cli";

// One custom column of a layer view: the member `label` of the view's `<kind>_custom_data`,
// read as text with JSON's lax meaning (a scalar's text; NULL for an object, an array or a
// missing member).
struct CustomColumnSql {
  std::string kind;    // "asset" or "component"
  std::string label;   // the attribute's unique label, the member's name
  std::string column;  // the column's name, not quoted
};

// A layer view to create or replace.
struct LayerViewSql {
  std::string schema;        // not quoted
  std::string name;          // not quoted
  std::string source;        // the source view's suffix: "point", "line", "polygon"
  std::string geometryType;  // "POINT", "LINESTRING", "POLYGON"
  int64_t epsg = 0;
  std::vector<std::string> sourceColumns;  // the source view's columns, in order
  std::vector<CustomColumnSql> customColumns;
  std::string filterConfigID;  // the layer's asset configuration
};

struct LayerSql {
  // Quoting of a name and of a text taken from the data and spliced into a statement.
  std::string (*quoteName)(std::string_view name) = nullptr;
  std::string (*quoteText)(std::string_view text) = nullptr;
  // The quoted name of a view in a schema; by default the quoted schema, "." and the quoted
  // view. A database without schemas (SQLite) names the view itself "schema.view".
  std::string (*qualifiedName)(std::string_view schema, std::string_view view) = nullptr;
  // The longest view or column name the server keeps.
  size_t maxNameLength = 0;
  // The schema of the component views (korvel_asset_components_point, ...), as the style rows
  // name it: empty where the views' names carry none (SQLite).
  std::string componentViewSchema;

  // Makes sure a schema (one of the program's fixed names) exists; one affected row says it was
  // created.
  std::string (*createSchema)(std::string_view schema) = nullptr;
  // Run in every refresh once the layer schema exists.
  std::vector<std::string> prepare;
  // config_id, kind, parent_config_id, asset_class, asset_type, asset_subtype, asset_group,
  // attribute_form_json of every stored classification.
  std::string readConfigurations;
  // The condition labels on the published components, for the layer styles: the asset
  // configuration, the source view's suffix ("point", "line", "polygon"), a condition label and
  // the smallest condition_raw given with it, one row per label of a configuration and view.
  std::string readConditions;
  // Schema and name of every managed view. p1: the marker's name.
  std::string readManagedViews;
  // Removes the geometry catalogue rows of every managed view. p1: the marker's name.
  std::string clearManagedCatalogue;
  // One row with one boolean: whether an object of the qualified name p1 exists.
  std::string objectExists;
  // One row with the definition of the view of the qualified name p1 as the server keeps it, or
  // NULL when there is none: read before and after a view is replaced, to tell whether the
  // refresh changed it.
  std::string viewDefinition;
  // Schema and name of every managed view in the geometry catalogue, read before the refresh
  // clears it; empty when the server keeps no catalogue of its own. p1: the marker's name.
  std::string readRegisteredViews;
  // Creates or replaces a layer view.
  std::string (*createLayerView)(const LayerViewSql& view) = nullptr;
  // Where a view cannot give a computed column a type (SQLite), each custom column is kept by
  // the published table itself and the view selects it: a query whose one row holds a number
  // greater than zero when the column is there, and the statement that adds it. Unset where
  // the view computes its custom columns.
  std::string (*customColumnExists)(const CustomColumnSql& column) = nullptr;
  std::string (*addCustomColumn)(const CustomColumnSql& column) = nullptr;
  // Creates or replaces the search view of the qualified name.
  std::string (*createSearchView)(std::string_view qualifiedName, int64_t epsg) = nullptr;
  // One row with a number, greater than zero when the view of the qualified name has rows.
  std::string (*countRows)(std::string_view qualifiedName) = nullptr;
  // Registers a view in the geometry catalogue. p1 schema, p2 view, p3 SRID, p4 geometry type.
  std::string addCatalogueEntry;
  // Marks a view as managed. p1 marker name, p2 marker value, p3 schema, p4 view.
  std::string markView;
  // Marks the view of the qualified name p1 as managed unless it carries a property already.
  // p2 marker name, p3 marker value, p4 schema, p5 view.
  std::string markViewIfUnmarked;
  // Replaces the view's default style written by the program. p1 schema (empty for a view whose
  // name has none), p2 view (also the style's name), p3 owner, p4 QML document, p5 description.
  std::string replaceStyle;
  // Removes the style rows of owner p3 and the catalogue rows of a view about to be dropped.
  // p1 schema, p2 view, p3 owner.
  std::string removeViewMetadata;
  // Drops the view of the qualified name.
  std::string (*dropView)(std::string_view qualifiedName) = nullptr;
  // Forgets the marker of a dropped view. p1 schema, p2 view.
  std::string unmarkView;
  // Around a drop that may fail while the refresh goes on: where a failed statement spoils the
  // transaction, these keep the failure to the drop itself.
  std::string beforeDrop;
  std::string afterDrop;
  std::string afterFailedDrop;
};

}  // namespace korvel::db
