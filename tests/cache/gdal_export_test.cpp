// The parts of a cache export that do not need GDAL: the output path rules, the source texts,
// the installation layouts of both systems, and where the child's output goes.

#include "cache/gdal_export.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "app/cache_command.hpp"
#include "cache/command_output.hpp"
#include "cli/flags.hpp"
#include "core/log.hpp"
#include "db/postgres/settings.hpp"
#include "db/sqlserver/settings.hpp"
#include "support/test_support.hpp"

namespace korvel::cache {
namespace {

// Captures the global logger's console output, debug events included.
class CapturedLog : public ::testing::Test {
 protected:
  // The console destination points at `log_`, which dies with the fixture, so TearDown must detach
  // it and put the level back to Info before the next test logs.
  void SetUp() override {
    LogDestinations destinations;
    destinations.console = &log_;
    Log().SetDestinations(destinations);
    Log().SetLevel(LogLevel::Debug);
  }
  void TearDown() override {
    Log().SetDestinations({});
    Log().SetLevel(LogLevel::Info);
  }
  std::ostringstream log_;
};

TEST(CacheFilePath, FollowsForwardSlashRulesAndKeepsBackslashes) {
  struct Case {
    std::string folder, name, path;
  };
  // Backslashes are not separators here. "D:\gis\out\" keeps its trailing backslash and then gains
  // "/". The name is joined before cleaning, so "a" + "../../b" gives "a/../../b", which cleans to
  // "../b", and "/../.." cannot climb above "/".
  const Case cases[] = {
      {"out", "korvel_cache", "out/korvel_cache.gpkg"},
      {"D:\\gis\\out", "korvel_cache", "D:\\gis\\out/korvel_cache.gpkg"},
      {"D:\\gis\\out\\", "field", "D:\\gis\\out\\/field.gpkg"},
      {"out//sub/./", "x", "out/sub/x.gpkg"},
      {"out/../other", "x", "other/x.gpkg"},
      {"/", "x", "/x.gpkg"},
      {"/../..", "x", "/x.gpkg"},
      {"../up", "x", "../up/x.gpkg"},
      {"a", "../../b", "../b.gpkg"},
      {".", "x", "x.gpkg"},
      {"/data/out", "field copy", "/data/out/field copy.gpkg"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CacheFilePath(c.folder, c.name), c.path) << c.folder << " + " << c.name;
  // Cleaning an empty path yields "." while joining two empty parts yields "", so the join does
  // not clean.
  EXPECT_EQ(CleanSlashPath(""), ".");
  EXPECT_EQ(JoinSlashPath("", ""), "");
  // The export is written beside the file under a name of its own, with GDAL's ending.
  EXPECT_EQ(WritingPath("D:\\gis\\out/korvel_cache.gpkg"),
            "D:\\gis\\out/korvel_cache.exporting.gpkg");
  // A ".gpkg" ending is replaced by ".exporting.gpkg"; a path without it, like "out/x", keeps its
  // whole name before the new ending.
  EXPECT_EQ(WritingPath("out/x"), "out/x.exporting.gpkg");
}

// The styles reach the GeoPackage through a file ogr2ogr appends as the table QGIS keeps there:
// one row per layer, its default, found by table and geometry column.
TEST(CacheStyles, AGeoJSONFileOfRowsThatOgr2OgrAppendsAsLayerStyles) {
  // One style row: the table name is taken as given, the geometry column is fixed to "shape", and
  // SLD and ui are empty. The QML is escaped as JSON: quotes are escaped, the backslash is
  // doubled, the newline becomes \n, and ü stays as UTF-8.
  const std::string json =
      LayerStylesGeoJSON({{"kr.pipe_none_none_line", "pipe_none_none_line",
                           "<qgis a=\"O'Neil\">\n \\ ü</qgis>", "Written by korvel-cli"}},
                         "2025-01-02T03:04:05+10:00");
  EXPECT_EQ(json,
            R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{)"
            R"("f_table_catalog":"","f_table_schema":"","f_table_name":"kr.pipe_none_none_line",)"
            R"("f_geometry_column":"shape","styleName":"pipe_none_none_line",)"
            R"("styleQML":"<qgis a=\"O'Neil\">\n \\ ü</qgis>","styleSLD":"","useAsDefault":true,)"
            R"("description":"Written by korvel-cli","owner":"korvel-cli","ui":"",)"
            R"("update_time":"2025-01-02T03:04:05+10:00"},"geometry":null}]})");
  // An empty style list still gives a valid FeatureCollection, and the timestamp then appears
  // nowhere.
  EXPECT_EQ(LayerStylesGeoJSON({}, "2025-01-02T03:04:05Z"),
            R"({"type":"FeatureCollection","features":[]})");
  // Appends into the existing GeoPackage as table layer_styles with no geometry type and FID
  // column "id". The destination comes before the source file, in ogr2ogr's order.
  EXPECT_EQ(
      LayerStylesArguments("D:\\gis/korvel_cache.gpkg", "D:\\gis/korvel_cache.gpkg.styles.geojson"),
      (std::vector<std::string>{"-append", "-nln", "layer_styles", "-nlt", "NONE", "-lco", "FID=id",
                                "D:\\gis/korvel_cache.gpkg",
                                "D:\\gis/korvel_cache.gpkg.styles.geojson"}));
}

TEST(CacheSource, SQLServerTextAndLogin) {
  db::SQLServerSettings s;
  s.Server = "localhost";
  s.Port = 1444;
  s.Instance = "SQLEXPRESS";
  s.Database = "korvel";
  s.Authentication = "sql";
  s.Username = "gis";
  s.Password = "pw;1";
  const db::GdalSource sql = db::SQLServerSource(s);
  // Neither port nor instance; the password only in the login variables.
  EXPECT_EQ(sql.text,
            "MSSQL:driver=SQL Server;server=127.0.0.1;database=korvel;trusted_connection=no");
  EXPECT_EQ(sql.credentials, (std::vector<std::pair<std::string, std::string>>{
                                 {"MSSQLSPATIAL_UID", "gis"}, {"MSSQLSPATIAL_PWD", "pw;1"}}));
  EXPECT_EQ(sql.secrets, std::vector<std::string>{"pw;1"});

  // A name cannot add connection attributes of its own.
  s.Server = "db;Driver={evil}";
  s.Database = "a}b";
  s.Authentication = "integrated";
  const db::GdalSource braced = db::SQLServerSource(s);
  // Values holding ';' or '}' are wrapped in braces with each '}' doubled, so "a}b" becomes
  // "{a}}b}". Integrated authentication gives trusted_connection=yes and no login variables.
  EXPECT_EQ(
      braced.text,
      "MSSQL:driver=SQL Server;server={db;Driver={evil}}};database={a}}b};trusted_connection=yes");
  EXPECT_TRUE(braced.credentials.empty());
  EXPECT_TRUE(braced.secrets.empty());
}

TEST(CacheSource, PostgresTextQuotesValuesAndLeavesThePasswordOut) {
  db::PostgresSettings s;
  s.Server = "db.example";
  s.Port = 5433;
  s.Database = "it's \\ mine";
  s.Username = "gis user";
  s.Password = "secret pw";
  const db::GdalSource pg =
      db::PostgresSource(s, {"public.korvel_asset_components_point", "kr.a-b"});
  EXPECT_EQ(pg.text,
            "PG:host='db.example' port='5433' dbname='it\\'s \\\\ mine' user='gis user' "
            "sslmode='prefer'");
  EXPECT_EQ(pg.layers,
            (std::vector<std::string>{"public.korvel_asset_components_point", "kr.a-b"}));
  EXPECT_EQ(pg.credentials,
            (std::vector<std::pair<std::string, std::string>>{{"PGPASSWORD", "secret pw"}}));
  // Passing true puts -skipfailures where an export without it has "-gt 1000000". The requested
  // layers follow the source text.
  const std::vector<std::string> args = Ogr2OgrArguments("out/c.gpkg", pg, true);
  EXPECT_EQ(args,
            (std::vector<std::string>{"-progress", "-overwrite", "-skipfailures", "out/c.gpkg",
                                      pg.text, "public.korvel_asset_components_point", "kr.a-b"}));
}

TEST(GDALRoot, LinuxPrefixPutsItsProgramsFirstAndLeavesPROJAlone) {
  platform::Environment env({"HOME=/home/u", "PATH=/usr/bin:/bin"});
  // The root's trailing slash is dropped. Its bin is put before PATH with ':', and GDAL_DATA and
  // GDAL_DRIVER_PATH are added after the existing entries, with no PROJ_DATA.
  UseGDALRoot(env, "/opt/gdal/", platform::kUnixPrefixLayout);
  EXPECT_EQ(env.Entries(),
            (std::vector<std::string>{"HOME=/home/u", "PATH=/opt/gdal/bin:/usr/bin:/bin",
                                      "GDAL_DATA=/opt/gdal/share/gdal",
                                      "GDAL_DRIVER_PATH=/opt/gdal/lib/gdalplugins"}));
  EXPECT_FALSE(platform::kUnixPrefixLayout.rootRequired);
}

TEST(GDALRoot, OSGeo4WLayoutAppendsWithSemicolonsAndBackslashedFolders) {
  platform::Environment env({"PATH=C:\\Windows;C:\\Windows\\System32", "GDAL_DATA="});
  // Here bin is appended after PATH with ';'. Subfolders are joined to the root with '/' and then
  // backslashed parts. The empty "GDAL_DATA=" counts as unset and is replaced in its own place,
  // and PROJ_DATA is added.
  UseGDALRoot(env, "C:\\OSGeo4W", platform::kOSGeo4WLayout);
  EXPECT_EQ(env.Entries(),
            (std::vector<std::string>{"PATH=C:\\Windows;C:\\Windows\\System32;C:\\OSGeo4W/bin",
                                      "GDAL_DATA=C:\\OSGeo4W/apps\\gdal\\share\\gdal",
                                      "GDAL_DRIVER_PATH=C:\\OSGeo4W/apps\\gdal\\lib\\gdalplugins",
                                      "PROJ_DATA=C:\\OSGeo4W/share\\proj"}));
  EXPECT_TRUE(platform::kOSGeo4WLayout.rootRequired);
}

TEST(GDALRoot, ASetGDALDataOrNoRootLeavesTheEnvironmentAlone) {
  const std::vector<std::string> entries{"PATH=/usr/bin", "GDAL_DATA=/usr/share/gdal"};
  platform::Environment set(entries);
  // A non-empty GDAL_DATA means an installation is already configured, so nothing changes. An
  // empty root below likewise changes nothing.
  UseGDALRoot(set, "/opt/gdal", platform::kUnixPrefixLayout);
  EXPECT_EQ(set.Entries(), entries);
  platform::Environment none({"PATH=/usr/bin"});
  UseGDALRoot(none, "", platform::kOSGeo4WLayout);
  EXPECT_EQ(none.Entries(), std::vector<std::string>{"PATH=/usr/bin"});
}

using CacheToolOnWindows = CapturedLog;

TEST_F(CacheToolOnWindows, NoOSGeoRootWarnsAndAsksForHelpBeforeReadingSettings) {
  testing::EnvGuard root("OSGEO4W_ROOT", std::nullopt);
  // With HOME unset, reading settings would end in a different error, so getting ErrHelp shows the
  // root check comes first.
  testing::EnvGuard home("HOME", std::nullopt);  // settings would fail to resolve if read
  app::CacheTool tool(platform::kOSGeo4WLayout);
  const Status st = tool.Run({"-o", "out"});
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(cli::ErrHelp()));
  EXPECT_NE(
      log_.str().find(
          "WRN\033[0m osgeo path path not set.  Set with env variable OSGEO4W_ROOT or -osgeo flag"),
      std::string::npos)
      << log_.str();

  log_.str("");
  // A root without `-o` still asks for help, but without the root warning, so the log stays empty.
  const Status noFolder = tool.Run({"-osgeo", "C:\\OSGeo4W"});
  ASSERT_FALSE(noFolder);
  EXPECT_TRUE(noFolder.error().Is(cli::ErrHelp()));
  EXPECT_EQ(log_.str(), "");
}

using GDALOutput = CapturedLog;

TEST_F(GDALOutput, ChunksAreRoutedByHowTheyBegin) {
  struct Case {
    std::string chunk;
    std::string console;  // what reaches standard output as it is
    std::string logged;   // the level tag of the log line, if any
  };
  // Routing is case-sensitive and looks only at the chunk's start. "Warning" goes to the warn log
  // only and "Error:" to the error log only. "ERROR 1:", progress dots, lowercase text and a
  // leading blank reach the console unchanged.
  const Case cases[] = {
      {"Warning 1: layer has no rows\n", "", "WRN"},
      {"Error: could not open\n", "", "ERR"},
      {"ERROR 1: sqlite3_open failed\n", "ERROR 1: sqlite3_open failed\n", ""},
      {"0...10...20...", "0...10...20...", ""},
      {"warning in lower case\n", "warning in lower case\n", ""},
      {" Warning after a blank\n", " Warning after a blank\n", ""},
  };
  for (const Case& c : cases) {
    log_.str("");
    std::ostringstream console;
    CommandOutput output(console, {});
    output.Write(c.chunk);
    output.Flush();
    EXPECT_EQ(console.str(), c.console) << c.chunk;
    if (c.logged.empty()) {
      EXPECT_EQ(log_.str(), "") << c.chunk;
    } else {
      // Console log lines carry the level tag, then the colour-reset escape, then the chunk text.
      EXPECT_NE(log_.str().find(c.logged + "\033[0m " + c.chunk), std::string::npos) << log_.str();
    }
  }
}

TEST_F(GDALOutput, SecretsAreMaskedAlsoAcrossChunks) {
  std::ostringstream console;
  // The empty entry masks nothing. Without this, every position would match it.
  CommandOutput output(console, {"s3cr;t", ""});
  // "PWD=s3" could begin the secret, so it is held until the next chunk completes "cr;t" and both
  // copies become ********.
  output.Write("ODBC: SQLDriverConnect(UID=gis;PWD=s3cr;t;PWD=s3");
  output.Write("cr;t)\n");
  output.Write("Error: login failed with s3cr;t\n");
  // The held "s3" is released unmasked once "x" shows it is not the secret. Flush likewise
  // releases "last s3c" as it is.
  output.Write("progress s3");  // could begin the secret: held back, then passed on as it is
  output.Write("x\nlast s3c");
  output.Flush();
  EXPECT_EQ(console.str(),
            "ODBC: SQLDriverConnect(UID=gis;PWD=********;PWD=********)\nprogress s3x\nlast s3c");
  EXPECT_NE(log_.str().find("Error: login failed with ********\n"), std::string::npos)
      << log_.str();
  EXPECT_EQ(log_.str().find("s3cr;t"), std::string::npos);
}

// GDAL's first error line is kept (the cause a failure names first), also across chunks and
// after the progress dots; and whether a line said the disk is full.
TEST_F(GDALOutput, TheFirstErrorAndAFullDiskAreNoted) {
  struct Case {
    std::vector<std::string> chunks;
    std::string firstError;
    bool diskFull;
  };
  // Only the first line beginning "ERROR" or "Error:" is kept, with its trailing newline or "\r\n"
  // removed. It is assembled across chunks even after progress dots. "database or disk is full" or
  // "No space left on device" sets DiskFull. Warnings and progress alone leave both empty.
  const Case cases[] = {
      {{"0...10...20...ERROR 1: sqlite3_exec(COMMIT) failed: database or ", "disk is full\n",
        "ERROR 1: failed to prepare SQL: no such table: src\n"},
       "ERROR 1: sqlite3_exec(COMMIT) failed: database or disk is full",
       true},
      {{"ERROR 4: write failed: No space left on device"},
       "ERROR 4: write failed: No space left on device",
       true},
      {{"Warning 1: no rows\n", "Error: login refused\r\n", "ERROR 1: later\n"},
       "Error: login refused",
       false},
      {{"0...10...100 - done.\n"}, "", false},
  };
  for (const Case& c : cases) {
    std::ostringstream console;
    CommandOutput output(console, {});
    for (const std::string& chunk : c.chunks) output.Write(chunk);
    output.Flush();
    EXPECT_EQ(output.FirstError(), c.firstError) << c.chunks.front();
    EXPECT_EQ(output.DiskFull(), c.diskFull) << c.chunks.front();
  }
}

}  // namespace
}  // namespace korvel::cache
