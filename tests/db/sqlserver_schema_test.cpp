// The SQL Server schema scripts: no SQL Server runs here, so their names, order and the
// statements users' databases depend on are checked as text.

#include <gtest/gtest.h>

#include "db/schema.hpp"
#include "db/sqlserver/backend.hpp"

namespace korvel::db {
namespace {

// Compares the full ordered list of script names with a fixed list, so adding, removing, renaming
// or reordering any script fails here.
TEST(SqlServerSchema, ScriptsInOrder) {
  const std::vector<std::string> want = {"0001_collation_check.sql",
                                         "0002_korvel_sync_batches.sql",
                                         "0003_korvel_raw_originals.sql",
                                         "0004_korvel_raw_shapes.sql",
                                         "0005_korvel_raw_defects.sql",
                                         "0006_korvel_raw_defect_actions.sql",
                                         "0007_korvel_raw_defect_action_associations.sql",
                                         "0008_korvel_raw_programs.sql",
                                         "0009_korvel_raw_task_user_groups.sql",
                                         "0010_korvel_raw_program_items.sql",
                                         "0011_korvel_raw_task_record_association.sql",
                                         "0012_korvel_raw_notes.sql",
                                         "0013_korvel_raw_requests.sql",
                                         "0014_korvel_raw_program_item_attachment.sql",
                                         "0015_korvel_classifications.sql",
                                         "0016_korvel_assets.sql",
                                         "0017_korvel_components.sql",
                                         "0018_korvel_geometry.sql",
                                         "0019_korvel_asset_components.sql",
                                         "0020_geometry_columns.sql",
                                         "0021_layer_styles.sql",
                                         "0022_korvel_sync_payload_parts.sql",
                                         "0023_korvel_assets_config_index.sql"};
  std::vector<std::string> names;
  // EXPECT_EQ on the two vectors checks both the length and each position.
  for (const auto& s : SqlServerSchemaScripts()) names.emplace_back(s.name);
  EXPECT_EQ(names, want);
}

// Returns the text of the first script whose name matches exactly. An unknown name gives an empty
// view, so a later find returns npos and the calling expectation fails rather than the lookup.
std::string_view Script(std::string_view name) {
  for (const auto& s : SqlServerSchemaScripts()) {
    if (s.name == name) return s.text;
  }
  return {};
}

TEST(SqlServerSchema, StatementsTheDatabasesDependOn) {
  struct Case {
    const char* script;
    const char* text;
  };
  // Each text must occur verbatim in its script, spacing included. For example, the 0012 case also
  // fixes the order of the comment and location_wkt columns and their eight-space indentation.
  const Case cases[] = {
      {"0001_collation_check.sql", "SET XACT_ABORT ON;"},
      {"0001_collation_check.sql",
       "THROW 51000, N'The sync database must use SQL_Latin1_General_CP1_CS_AS default collation. "
       "Configure the "
       "database before initialising raw storage.', 1;"},
      {"0001_collation_check.sql",
       "CONVERT(nvarchar(128), DATABASEPROPERTYEX(DB_NAME(), 'Collation')) <> "
       "N'SQL_Latin1_General_CP1_CS_AS'"},
      {"0002_korvel_sync_batches.sql", "IF OBJECT_ID(N'dbo._korvel_sync_batches', N'U') IS NULL"},
      {"0002_korvel_sync_batches.sql",
       "CONSTRAINT ck_korvel_sync_batches_payload_json CHECK (ISJSON(payload_json) = 1)"},
      {"0012_korvel_raw_notes.sql",
       "CONSTRAINT uq_korvel_raw_notes UNIQUE (batch_id, id, is_deleted)"},
      {"0012_korvel_raw_notes.sql",
       "CONSTRAINT fk_korvel_raw_notes_batch FOREIGN KEY (batch_id) REFERENCES "
       "dbo._korvel_sync_batches (batch_id)"},
      {"0012_korvel_raw_notes.sql",
       "CONSTRAINT ck_korvel_raw_notes_record_json CHECK (is_deleted = 1 OR (record_json IS NOT "
       "NULL AND ISJSON(record_json) = 1))"},
      {"0012_korvel_raw_notes.sql",
       "[comment] nvarchar(max) NULL,\n        [location_wkt] nvarchar(max) NULL,\n"},
      {"0018_korvel_geometry.sql",
       "shape_type AS CONVERT(nvarchar(32), shape.STGeometryType()) PERSISTED"},
      {"0018_korvel_geometry.sql",
       "CREATE INDEX ix_korvel_geometry_shape_type ON dbo.korvel_geometry (shape_type) INCLUDE "
       "(shape_record_id);"},
      {"0019_korvel_asset_components.sql",
       "INNER JOIN dbo.korvel_assets AS a ON a.asset_record_id = c.asset_record_id"},
      {"0019_korvel_asset_components.sql",
       "LEFT JOIN dbo.korvel_geometry AS g ON g.shape_record_id = c.shape_record_id"},
      // Stored and compared as the same varchar value, whatever the database's name.
      {"0020_geometry_columns.sql",
       "DECLARE @catalog varchar(128) = CONVERT(varchar(128), DB_NAME());"},
      {"0020_geometry_columns.sql", "WHERE f_table_catalog = @catalog"},
      {"0020_geometry_columns.sql",
       "(@catalog, 'dbo', 'korvel_asset_components_polygon', 'shape', 2, @geometry_epsg, "
       "'POLYGON');"},
      {"0021_layer_styles.sql", "update_time datetime NULL DEFAULT GETDATE()"},
  };
  for (const auto& c : cases) {
    // The failure message names the script and the text it lacks.
    EXPECT_NE(Script(c.script).find(c.text), std::string_view::npos) << c.script << ": " << c.text;
  }
  // DB_NAME() itself (nvarchar) is never stored in or compared with the varchar catalogue.
  const std::string_view catalogue = Script("0020_geometry_columns.sql");
  // find and rfind agree only when DB_NAME() occurs at most once, so a second use anywhere in 0020
  // fails.
  EXPECT_EQ(catalogue.find("DB_NAME()"), catalogue.rfind("DB_NAME()"));
  // Every table but the catalogue tables is created only when missing.
  for (const auto& s : SqlServerSchemaScripts()) {
    // Checked script by script: a script with CREATE TABLE passes once the OBJECT_ID guard text
    // appears anywhere in it.
    if (s.text.find("CREATE TABLE") != std::string_view::npos) {
      EXPECT_NE(s.text.find("', N'U') IS NULL"), std::string_view::npos) << s.name;
    }
  }
}

TEST(SqlServerSchema, ViewColumnsInOrder) {
  const std::string_view view = Script("0019_korvel_asset_components.sql");
  // 49 columns: the component's, the asset's two, the shape's two, then the details.
  size_t columns = 0;
  // Counts commas from the first SELECT up to the FROM clause. For 49 columns that is 48 commas. A
  // comma inside a function call in the select list would count as well.
  const size_t from = view.find("FROM dbo.korvel_components");
  for (size_t i = view.find("SELECT"); i < from; ++i) columns += view[i] == ',';
  EXPECT_EQ(columns + 1, 49u);
  // These two position checks pin the order: asset columns, then shape and shape_type, then the
  // component status code.
  EXPECT_LT(view.find("a.asset_custom_data"), view.find("g.shape, g.shape_type"));
  EXPECT_LT(view.find("g.shape_type"), view.find("c.component_status_code"));
}

}  // namespace
}  // namespace korvel::db
