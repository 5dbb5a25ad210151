// `korvel-cli cache -database postgres` as a user runs it: a mirror configured by the built
// program in a real PostgreSQL + PostGIS server, its password in the real secret store, and
// Debian's own ogr2ogr and ogrinfo writing and reading the GeoPackage.

#include <gtest/gtest.h>

#include <filesystem>

#include "db/postgres/settings.hpp"
#include "platform/secret_store.hpp"
#include "support/geopackage.hpp"
#include "support/postgres_fixture.hpp"
#include "support/test_support.hpp"

namespace korvel::testing {
namespace {

// Published rows: assets a1 and a2 of configuration c1 (a point and a line), a3 of c2 (a
// polygon), and a component without a shape.
constexpr const char* kMirror = R"(
INSERT INTO korvel_assets (asset_record_id, asset_config_id, asset_class, asset_custom_data) VALUES
  ('a1', 'c1', 'Pipe', '{}'), ('a2', 'c1', 'Pipe', '{}'), ('a3', 'c2', 'Pit', '{}');
INSERT INTO korvel_geometry (shape_record_id, shape) VALUES
  ('s1', 'SRID=28355;POINT(300000 5800000)'),
  ('s2', 'SRID=28355;LINESTRING(300000 5800000, 300100 5800100)'),
  ('s3', 'SRID=28355;POLYGON((300000 5800000, 300100 5800000, 300100 5800100, 300000 5800000))');
INSERT INTO korvel_components (component_record_id, asset_record_id, component_config_id, component_custom_data,
                               shape_record_id, asset_class) VALUES
  ('k1', 'a1', 'cc1', '{}', 's1', 'Pipe'), ('k2', 'a2', 'cc1', '{}', 's2', 'Pipe'),
  ('k3', 'a3', 'cc2', '{}', 's3', 'Pit'), ('k4', 'a1', 'cc1', '{}', NULL, 'Pipe');
)";

// Layer views of configuration c1 as the layer refresh builds them and records them in its
// register (the polygon one empty), the search view, and spatial objects that are not layers: a
// table and a user's own view in kr, and a view of our own in public.
constexpr const char* kLayers = R"(
CREATE SCHEMA kr;
CREATE VIEW kr.pipe_none_none_point AS
  SELECT v.fid, v.component_record_id, v.asset_record_id, v.shape::geometry(Point, 28355) AS shape, a.asset_config_id
  FROM public.korvel_asset_components_point v JOIN public.korvel_assets a ON a.asset_record_id = v.asset_record_id
  WHERE a.asset_config_id = 'c1';
CREATE VIEW kr."water-pipe_none_none_line" AS
  SELECT v.fid, v.component_record_id, v.shape::geometry(LineString, 28355) AS shape, a.asset_config_id
  FROM public.korvel_asset_components_line v JOIN public.korvel_assets a ON a.asset_record_id = v.asset_record_id
  WHERE a.asset_config_id = 'c1';
CREATE VIEW kr.pipe_none_none_poly AS
  SELECT v.fid, v.component_record_id, v.shape::geometry(Polygon, 28355) AS shape, a.asset_config_id
  FROM public.korvel_asset_components_polygon v JOIN public.korvel_assets a ON a.asset_record_id = v.asset_record_id
  WHERE a.asset_config_id = 'c1';
CREATE TABLE public._korvel_managed_views (view_schema text, view_name text, property text, value text);
INSERT INTO public._korvel_managed_views VALUES
  ('kr', 'pipe_none_none_point', 'korvel_cli_view', 'korvel-cli'),
  ('kr', 'water-pipe_none_none_line', 'korvel_cli_view', 'korvel-cli'),
  ('kr', 'pipe_none_none_poly', 'korvel_cli_view', 'korvel-cli');
CREATE VIEW kr.my_valves AS
  SELECT fid, shape::geometry(Point, 28355) AS shape FROM public.korvel_geometry WHERE shape_type = 'Point';
CREATE TABLE kr.notes (id integer PRIMARY KEY, shape geometry(Point, 28355));
INSERT INTO kr.notes VALUES (1, 'SRID=28355;POINT(1 2)');
CREATE VIEW public.my_points AS
  SELECT fid, shape::geometry(Point, 28355) AS shape FROM public.korvel_geometry WHERE shape_type = 'Point';
INSERT INTO layer_styles (f_table_catalog, f_table_schema, f_table_name, f_geometry_column, stylename,
                          styleqml, useasdefault, description, owner)
SELECT current_database(), 'kr', v, 'shape', v, XMLPARSE(DOCUMENT q), d, 'ours', o
FROM (VALUES
  ('pipe_none_none_point', '<qgis><note>O''Neil "x" &amp; ü</note></qgis>', true, 'korvel-cli'),
  ('water-pipe_none_none_line', '<qgis><note>line</note></qgis>', true, 'korvel-cli'),
  ('pipe_none_none_poly', '<qgis><note>empty view</note></qgis>', true, 'korvel-cli'),
  ('pipe_none_none_point', '<qgis><note>a user''s own</note></qgis>', false, 'gis_officer'),
  ('my_valves', '<qgis><note>a user''s view</note></qgis>', true, 'gis_officer')) AS s(v, q, d, o);
CREATE SCHEMA pozi;
CREATE VIEW pozi.search AS
  SELECT comp.asset_record_id AS display_text, comp.asset_record_id AS search_text,
         comp.asset_class AS pozi_search_category,
         ST_PointOnSurface(ST_Union(g.shape))::geometry(Point, 28355) AS shape
  FROM public.korvel_geometry g JOIN public.korvel_components comp ON g.shape_record_id = comp.shape_record_id
  GROUP BY comp.asset_record_id, comp.asset_class;
)";

const std::vector<std::string> kExpectedLayers = {"korvel_asset_components_line:GEOMETRY:28355",
                                                  "korvel_asset_components_point:GEOMETRY:28355",
                                                  "korvel_asset_components_polygon:GEOMETRY:28355",
                                                  "kr.pipe_none_none_point:POINT:28355",
                                                  "kr.water-pipe_none_none_line:LINESTRING:28355",
                                                  "pozi.search:POINT:28355"};

class CacheExport : public PostgresTest {
 protected:
  void SetUp() override {
    PostgresTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(platform::UserSecretStore().Remove(db::kPostgresPasswordAccount));
    // The mirror is configured by the program itself: settings file, password, schema.
    const auto s = Settings();
    const RunResult configured = Cli({"sync", "configure", "--database", "postgres"},
                                     s.host + "\n" + std::to_string(s.port) + "\n" + database_ +
                                         "\n28355\n" + s.user + "\n" + s.password + "\ndisable\n");
    ASSERT_EQ(configured.exitCode, 0) << configured.out;
    Exec(kMirror);
    Exec(kLayers);
    std::filesystem::create_directory(work_ / "field");
  }

  RunResult Cli(const std::vector<std::string>& args, const std::string& input = "") {
    RunOptions options;
    options.workDir = work_.path();
    options.stdinText = input;
    options.env = {
        {"HOME", home_.path()},         {"KORVEL_AUTH_TOKEN", std::nullopt},
        {"KORVEL_CLI_LOG", "true"},     {"KORVEL_API_BASE_URL", "http://127.0.0.1:1/api"},
        {"OSGEO4W_ROOT", std::nullopt}, {"GDAL_DATA", std::nullopt},
        {"PGPASSWORD", std::nullopt}};
    return RunProgram(KORVEL_CLI_PATH, args, options);
  }
  RunResult Cache(const std::vector<std::string>& flags = {}) {
    std::vector<std::string> args{"cache", "-o", "field/", "-database", "postgres"};
    args.insert(args.end(), flags.begin(), flags.end());
    return Cli(args);
  }
  std::string GeoPackage() const { return work_ / "field/korvel_cache.gpkg"; }

  std::vector<std::string> Layers() const { return GeoPackageLayers(GeoPackage()); }
  std::vector<std::string> RowCounts() const {
    std::vector<std::string> names;
    for (const std::string& layer : kExpectedLayers)
      names.push_back(layer.substr(0, layer.find(':')));
    return GeoPackageRows(GeoPackage(), names);
  }

  TempDir home_;
  TempDir work_;
};

TEST_F(CacheExport, WritesTheRegisteredLayersAndReplacesThemOnTheNextRun) {
  const RunResult r = Cache({"-debug"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("100 - done."), std::string::npos) << r.out;  // ogr2ogr's progress, as it is

  // Only the layers SQL Server's catalogue would list: no raw tables, no korvel_geometry, no
  // unfiltered component view, no empty layer view, nothing that is not ours.
  EXPECT_EQ(Layers(), kExpectedLayers);
  EXPECT_EQ(RowCounts(), (std::vector<std::string>{
                             "korvel_asset_components_line:1", "korvel_asset_components_point:1",
                             "korvel_asset_components_polygon:1", "kr.pipe_none_none_point:1",
                             "kr.water-pipe_none_none_line:1", "pozi.search:3"}));
  const RunResult listed = RunProgram("/usr/bin/ogrinfo", {"-ro", "-q", GeoPackage()}, {});
  EXPECT_EQ(listed.exitCode, 0);
  EXPECT_NE(listed.out.find("kr.water-pipe_none_none_line (Line String)"), std::string::npos)
      << listed.out;

  const std::string log = ReadFile(work_ / "korvelcli.log");
  EXPECT_NE(log.find("\"message\":\"Running VACUUM on cache GeoPackage file\""), std::string::npos);

  // The styles of the layers copied, as each one's default, in the table QGIS keeps in a
  // GeoPackage: found by table and geometry column, registered as an attribute table.
  EXPECT_EQ(GeoPackageValues(
                GeoPackage(),
                "SELECT s.f_table_name || '|' || s.f_table_catalog || s.f_table_schema || '|' || "
                "(s.f_geometry_column = g.column_name) || '|' || s.styleName || '|' || "
                "s.styleQML || '|' || s.styleSLD || '|' || s.useAsDefault || '|' || "
                "s.description || '|' || s.owner || '|' || s.ui || '|' || "
                "(julianday('now') - julianday(s.update_time) < 0.01) AS v FROM layer_styles s "
                "LEFT JOIN gpkg_geometry_columns g ON g.table_name = s.f_table_name ORDER BY s.id"),
            (std::vector<std::string>{
                "kr.pipe_none_none_point||1|pipe_none_none_point|<qgis><note>O'Neil \"x\" &amp; "
                "ü</note></qgis>||1|ours|korvel-cli||1",
                "kr.water-pipe_none_none_line||1|water-pipe_none_none_line|<qgis><note>line</note>"
                "</qgis>||1|ours|korvel-cli||1"}));
  EXPECT_EQ(GeoPackageValues(GeoPackage(),
                             "SELECT data_type || ':' || (SELECT group_concat(name || ' ' || type, "
                             "', ') FROM pragma_table_info('layer_styles')) AS v FROM "
                             "gpkg_contents WHERE table_name = 'layer_styles'"),
            std::vector<std::string>{
                "attributes:id INTEGER, f_table_catalog TEXT, f_table_schema TEXT, f_table_name "
                "TEXT, f_geometry_column TEXT, styleName TEXT, styleQML TEXT, styleSLD TEXT, "
                "useAsDefault BOOLEAN, description TEXT, owner TEXT, ui TEXT, update_time "
                "DATETIME"});
  // The file the styles travelled in is gone.
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(work_ / "field"))
    files.push_back(entry.path().filename().string());
  EXPECT_EQ(files, std::vector<std::string>{"korvel_cache.gpkg"});
  // The password travelled in PGPASSWORD only: not in the console, the log or any file.
  EXPECT_EQ(EverythingWritten(r, {home_.path(), work_.path()}).find(Settings().password),
            std::string::npos);

  // The next run replaces the layers: no row is there twice.
  Exec(
      "INSERT INTO korvel_assets (asset_record_id, asset_config_id, asset_custom_data) VALUES "
      "('a4', 'c1', '{}');"
      "INSERT INTO korvel_geometry (shape_record_id, shape) VALUES ('s4', 'SRID=28355;POINT(300050 "
      "5800050)');"
      "INSERT INTO korvel_components (component_record_id, asset_record_id, component_config_id,"
      "  component_custom_data, shape_record_id) VALUES ('k5', 'a4', 'cc1', '{}', 's4');");
  const RunResult again = Cache();
  ASSERT_EQ(again.exitCode, 0) << again.out;
  EXPECT_EQ(Layers(), kExpectedLayers);
  EXPECT_EQ(RowCounts(), (std::vector<std::string>{
                             "korvel_asset_components_line:1", "korvel_asset_components_point:2",
                             "korvel_asset_components_polygon:1", "kr.pipe_none_none_point:2",
                             "kr.water-pipe_none_none_line:1", "pozi.search:4"}));
}

TEST_F(CacheExport, AnOutputFolderThatCannotBeWrittenFailsTheExport) {
  // A file in the folder's place stops even root, and is named before GDAL starts.
  std::filesystem::remove(work_ / "field");
  WriteFile(work_ / "field", "not a folder");
  const RunResult r = Cache();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out.find("ERROR 1: "), std::string::npos) << r.out;  // GDAL never ran
  const std::string log = ReadFile(work_ / "korvelcli.log");
  EXPECT_NE(
      log.find("\"error\":\"" + JSONEscaped("output folder \"field\" is not a folder") + "\""),
      std::string::npos)
      << log;
  EXPECT_EQ(log.find("Running cache export"), std::string::npos);
  EXPECT_EQ(ReadFile(work_ / "field"), "not a folder");
}

}  // namespace
}  // namespace korvel::testing
