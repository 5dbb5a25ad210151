// `korvel-cli sync` into a GeoPackage as a user runs it: the built program, the service double
// serving a generated data set, no database server. The file is read back with SQLite, with
// GDAL's ogrinfo and with GDAL's GeoPackage validator.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <regex>
#include <string>

#include "fake_service/dataset.hpp"
#include "support/geopackage.hpp"
#include "support/gpkg_fixture.hpp"
#include "support/publishing_failure.hpp"

namespace korvel::testing {
namespace {

class GpkgSync : public GpkgSyncTest {
 protected:
  void ExpectPublished(const DatasetPublished& expected) {
    EXPECT_EQ(Number("SELECT count(*) FROM korvel_assets"), expected.assets);
    EXPECT_EQ(Number("SELECT count(*) FROM korvel_components"), expected.components);
    EXPECT_EQ(Number("SELECT count(*) FROM korvel_geometry"), expected.shapes);
    for (const auto& [type, n] : expected.shapesByType) {
      EXPECT_EQ(Number("SELECT count(*) FROM korvel_geometry WHERE shape_type = '" + type + "'"), n)
          << type;
    }
    // The R-tree holds every shape that is not empty.
    EXPECT_EQ(Number("SELECT count(*) FROM rtree_korvel_geometry_shape"), expected.shapes);
  }
  void ExpectWarnings(const std::string& log, const DatasetPullFacts& facts) {
    EXPECT_EQ(Occurrences(log, "repaired with MakeValid"), facts.repairedShapes);
    EXPECT_EQ(Occurrences(log, "unknown option value"), facts.unknownOptionValues);
    EXPECT_EQ(Occurrences(log, "colliding attribute labels"), Dataset::CollidingForms());
  }
};

TEST_F(GpkgSync, FirstPullSecondPullAndRebuildOfAGeneratedDataSet) {
  const Dataset dataset({.records = 3000, .seed = 7, .faults = {}});
  const DatasetAnswers answers =
      ServeDataset(service_, dataset, {.token = kToken, .secondPull = true});
  NewLog();

  RunResult r = Pull();
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  std::string log = NewLog();
  EXPECT_NE(log.find("Sync pull completed successfully."), std::string::npos);
  ExpectPublished(answers.firstFacts.publishedAfter);
  ExpectWarnings(log, answers.firstFacts);
  EXPECT_EQ(Number("SELECT count(*) FROM _korvel_raw_originals") +
                Number("SELECT count(*) FROM _korvel_raw_shapes"),
            answers.firstFacts.liveRecords + answers.firstFacts.deletedRecords);
  // The answer stored as received, and every record as the text it came as.
  EXPECT_EQ(Scalar("SELECT payload_json FROM _korvel_sync_batches"), *answers.firstPull);
  EXPECT_EQ(Number("SELECT count(*) FROM _korvel_raw_originals r JOIN _korvel_sync_batches b "
                   "USING (batch_id) WHERE NOT r.is_deleted AND instr(b.payload_json, "
                   "r.record_json) = 0"),
            0);
  EXPECT_NE(Number("SELECT count(*) FROM _korvel_managed_views"), 0);
  EXPECT_EQ(ValidateGeoPackage(path_), "");

  // The second pull asks from the first's timestamp and applies updates and deletions.
  r = Pull();
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  log = NewLog();
  const auto pulls =
      service_.RequestsTo("GET", std::string(FakeService::kApiPrefix) + kSyncPullApiPath);
  ASSERT_EQ(pulls.size(), 2u);
  EXPECT_NE(pulls[1].query.find("last_pulled_at=" + std::to_string(dataset.FirstTimestamp())),
            std::string::npos);
  ExpectPublished(answers.secondFacts.publishedAfter);
  ExpectWarnings(log, answers.secondFacts);
  const std::string published = PublishedContents();
  // The second pull's refresh made the search layer's rows again for the changed assets alone
  // (the rebuild below makes it whole): the same rows either way, one per asset and class.
  const std::string kSearchRows =
      "SELECT count(*) || ':' || group_concat(row, ';') FROM (\n"
      "  SELECT display_text || '|' || search_text || '|' || coalesce(pozi_search_category, '') "
      "|| '|' || hex(shape) AS row\n"
      "  FROM \"pozi.search\" ORDER BY display_text, pozi_search_category)";
  EXPECT_EQ(Number("SELECT whole FROM _korvel_search_state"), 0);
  const std::string search = Scalar(kSearchRows);
  EXPECT_EQ(Number("SELECT count(*) FROM \"pozi.search\""),
            Number("SELECT count(*) FROM (SELECT DISTINCT c.asset_record_id, c.asset_class "
                   "FROM korvel_components c JOIN korvel_geometry g USING (shape_record_id))"));

  // A rebuild publishes both stored batches again, to the same rows.
  r = Run({"sync", "rebuild", "--database", "gpkg"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  log = NewLog();
  EXPECT_EQ(PublishedContents(), published);
  EXPECT_EQ(Scalar(kSearchRows), search);
  EXPECT_EQ(Occurrences(log, "repaired with MakeValid"),
            answers.firstFacts.repairedShapes + answers.secondFacts.repairedShapes);
  EXPECT_EQ(Scalar("SELECT min(fid) FROM korvel_assets"), "1");  // numbering starts again
  EXPECT_EQ(ValidateGeoPackage(path_), "");
}

// What QGIS and GDAL see: every layer with its geometry type and the configured SRS, the
// layer views with their rows, a style for each.
TEST_F(GpkgSync, GdalListsEveryLayerWithItsGeometryTypeAndSrs) {
  const Dataset dataset({.records = 1200, .seed = 11, .faults = {}});
  ServeDataset(service_, dataset, {.token = kToken, .secondPull = false});
  const RunResult r = Pull();
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;

  const std::vector<std::string> layers = OgrInfoLayers(path_);
  std::string registered;
  for (const std::string& layer : layers) registered += layer + "\n";
  EXPECT_NE(registered.find("korvel_geometry:Unknown (any):28355"), std::string::npos)
      << registered;
  EXPECT_NE(registered.find("korvel_asset_components_point:Multi Point:28355"), std::string::npos)
      << registered;
  EXPECT_NE(registered.find("korvel_asset_components_polygon:Multi Polygon:28355"),
            std::string::npos);
  EXPECT_NE(registered.find("pozi.search:Point:28355"), std::string::npos) << registered;
  EXPECT_NE(registered.find("layer_styles:None:"), std::string::npos) << registered;
  // Every registered layer view of kr is typed with its kind and has rows.
  const int64_t views = Number("SELECT count(*) FROM gpkg_contents WHERE table_name LIKE 'kr.%'");
  EXPECT_GT(views, 3);
  EXPECT_EQ(Occurrences(registered, "kr."), views);
  for (const std::string& layer : layers) {
    if (!layer.starts_with("kr.")) continue;
    const std::string name = layer.substr(0, layer.find(':'));
    const std::string kind = name.substr(name.rfind('_') + 1);
    const std::string type = kind == "point"  ? "Multi Point"
                             : kind == "line" ? "Multi Line String"
                                              : "Multi Polygon";
    EXPECT_EQ(layer, name + ":" + type + ":28355");
    EXPECT_GT(Number("SELECT count(*) FROM \"" + name + "\""), 0) << name;
    EXPECT_EQ(Number("SELECT count(*) FROM layer_styles WHERE f_table_name = '" + name +
                     "' AND useAsDefault AND owner = 'korvel-cli'"),
              1)
        << name;
  }
  for (const char* view : {"korvel_asset_components_point", "korvel_asset_components_line",
                           "korvel_asset_components_polygon", "pozi.search"}) {
    EXPECT_EQ(
        Number(std::string("SELECT count(*) FROM layer_styles WHERE f_table_name = '") + view +
               "' AND useAsDefault AND owner = 'korvel-cli' AND styleQML LIKE "
               "'%type=\"singleSymbol\"%'"),
        1)
        << view;
  }
  EXPECT_EQ(Scalar("SELECT srs_name FROM gpkg_spatial_ref_sys WHERE srs_id = 28355"),
            "GDA94 / MGA zone 55");

  // `cache` copies the feature layers into a new file, the internal shape table left out, and
  // each kr layer's default style with it.
  const RunResult cached =
      Run({"cache", "-o", work_.path(), "-name", "snapshot", "-database", "gpkg"});
  ASSERT_EQ(cached.exitCode, 0) << cached.out << cached.err;
  std::vector<std::string> expected, styled;
  for (const std::string& layer : layers) {
    if (!layer.starts_with("korvel_geometry:")) expected.push_back(layer);
    // Every layer opens with a style of its own, the component views and the search view too.
    if (!layer.starts_with("korvel_geometry:") && !layer.starts_with("layer_styles:"))
      styled.push_back(layer.substr(0, layer.find(':')));
  }
  const std::string snapshot = work_.path() + "/snapshot.gpkg";
  std::vector<std::string> copied = OgrInfoLayers(snapshot);
  std::sort(expected.begin(), expected.end());
  std::sort(copied.begin(), copied.end());
  EXPECT_EQ(copied, expected);
  std::vector<std::string> styles = GeoPackageValues(
      snapshot, "SELECT f_table_name AS v FROM layer_styles WHERE useAsDefault = 1");
  std::sort(styled.begin(), styled.end());
  std::sort(styles.begin(), styles.end());
  EXPECT_EQ(styles, styled);
}

// A batch whose publishing fails stays stored and pending, the checkpoint moves past it, and
// the next pull publishes it together with its own batch once the cause is gone.
TEST_F(GpkgSync, APublishingFailureKeepsTheBatchAndTheNextPullPublishesBoth) {
  ScriptPublishingFailureMendedNextPull(service_);

  RunResult r = Pull();
  EXPECT_EQ(r.exitCode, 1);
  const std::string batch = Scalar("SELECT batch_id FROM _korvel_sync_batches");
  EXPECT_NE(NewLog().find(JSONEscaped(PublishingFailureMessage("GeoPackage", batch))),
            std::string::npos);
  EXPECT_EQ(Scalar("SELECT count(*) FROM _korvel_sync_batches WHERE applied_at IS NOT NULL AND "
                   "asset_components_published_at IS NULL"),
            "1");
  EXPECT_EQ(Scalar("SELECT count(*) FROM korvel_assets"), "0");

  r = Pull();
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const auto pulls =
      service_.RequestsTo("GET", std::string(FakeService::kApiPrefix) + kSyncPullApiPath);
  ASSERT_EQ(pulls.size(), 2u);
  EXPECT_NE(pulls[1].query.find("last_pulled_at=1000"), std::string::npos);
  EXPECT_EQ(Scalar("SELECT group_concat(asset_record_id, ',') FROM (SELECT asset_record_id FROM "
                   "korvel_assets ORDER BY 1)"),
            "a1,a2");
}

// The server's refusals, in the GeoPackage's words: a component whose asset is missing names
// the component, and a shape that cannot be read names the shape.
TEST_F(GpkgSync, ARefusedRecordIsNamedAndNothingOfItsBatchStays) {
  struct Case {
    std::string changes;
    std::string message;
  };
  const Case cases[] = {
      {R"j("originals": {"created": [{"id": "c1", "kind": "component", "parent_id": "nowhere",
           "config_id": "classification/x", "data": {"attr": {}}}]})j",
       "could not publish component \"c1\": references missing asset \"nowhere\""},
      {R"j("shapes": {"created": [{"id": "s1", "shape_wkt": "POINT (1 2)"},
                                 {"id": "s2", "shape_wkt": "POLYGON ((0 0, 1"}]})j",
       "could not publish shape \"s2\": invalid WKT at character"},
      {R"j("shapes": {"created": [{"id": "s3", "shape_wkt": "CIRCULARSTRING (0 0, 1 1, 2 0)"}]})j",
       "could not publish shape \"s3\": CIRCULARSTRING is a curved or surface type"},
  };
  int64_t timestamp = 1000;
  for (const Case& c : cases) {
    service_.ScriptApi("GET", kSyncPullApiPath,
                       {ScriptedAnswer(200, R"({"timestamp": )" + std::to_string(++timestamp) +
                                                R"(, "changes": {)" + c.changes + "}}")});
    service_.ScriptApi("GET", kConfigListApiPath, {ScriptedAnswer(200, "[]")});
    NewLog();
    const RunResult r = Pull();
    EXPECT_EQ(r.exitCode, 1);
    const std::string log = NewLog();
    EXPECT_NE(log.find(JSONEscaped(c.message)), std::string::npos) << c.message << "\n" << log;
    EXPECT_EQ(Scalar("SELECT count(*) FROM korvel_geometry"), "0");
    EXPECT_EQ(Scalar("SELECT count(*) FROM korvel_components"), "0");
    // Each pending batch holds back the ones after it: the next case starts with a new file.
    std::remove(path_.c_str());
    std::remove((path_ + "-wal").c_str());
    std::remove((path_ + "-shm").c_str());
  }
}

// Another EPSG configured for a mirror relabels every stored shape (coordinates untouched) and
// says so once; the file stays a valid GeoPackage. A file an earlier release left mixed (its
// catalogue and newer shapes relabelled, older batches and shapes not) is mended by a rebuild.
TEST_F(GpkgSync, AChangedEPSGRelabelsEveryStoredShapeOnce) {
  const Dataset dataset({.records = 1200, .seed = 13, .faults = {}});
  ServeDataset(service_, dataset, {.token = kToken, .secondPull = true});
  auto configure = [this](const std::string& epsg) {
    return Run({"sync", "configure", "--database", "gpkg"}, "y\n" + path_ + "\n" + epsg + "\n");
  };
  // The shapes of each SRS id as their blob headers carry it (little-endian, as written), in
  // hexadecimal: "C36E0000:900" is 900 shapes in 28355.
  auto shapesBySrid = [this](const std::string& table, const std::string& column) {
    return Scalar("SELECT group_concat(srid || ':' || n, ' ') FROM (SELECT hex(substr(" + column +
                  ", 5, 4)) AS srid, count(*) AS n FROM " + table + " WHERE " + column +
                  " IS NOT NULL GROUP BY 1 ORDER BY 1)");
  };
  ASSERT_EQ(configure("7855").exitCode, 0);
  ASSERT_EQ(Pull().exitCode, 0);
  ASSERT_EQ(Occurrences(shapesBySrid("korvel_geometry", "shape"), "AF1E0000:"), 1);
  NewLog();

  RunResult r = configure("28355");
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  r = Pull();
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::string log = NewLog();
  EXPECT_EQ(Occurrences(log, "mirror changes from 7855 to 28355"), 1) << log;
  const int64_t shapes = Number("SELECT count(*) FROM korvel_geometry");
  EXPECT_EQ(shapesBySrid("korvel_geometry", "shape"), "C36E0000:" + std::to_string(shapes));
  for (const char* column : {"point", "line", "polygon"}) {
    EXPECT_EQ(Occurrences(shapesBySrid("korvel_layer_geometry", column), "AF1E0000"), 0) << column;
  }
  EXPECT_EQ(Number("SELECT count(*) FROM _korvel_sync_batches WHERE geometry_epsg <> 28355"), 0);
  EXPECT_EQ(ValidateGeoPackage(path_), "");

  // The file as an earlier release left it: its catalogue and the second batch in 28355, the
  // first batch and its shapes still in 7855.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
  // The R-tree's triggers name the envelope functions; saying every changed shape is empty drops
  // its entry, which the rebuild makes again.
  for (const char* name : {"ST_IsEmpty", "ST_MinX", "ST_MaxX", "ST_MinY", "ST_MaxY"}) {
    sqlite3_create_function(
        db, name, 1, SQLITE_UTF8, nullptr,
        [](sqlite3_context* ctx, int, sqlite3_value**) { sqlite3_result_int(ctx, 1); }, nullptr,
        nullptr);
  }
  std::string mix = "UPDATE _korvel_sync_batches SET geometry_epsg = 7855 WHERE fid = 1;";
  for (const auto& [table, column] : {std::pair{"korvel_geometry", "shape"},
                                      {"korvel_layer_geometry", "point"},
                                      {"korvel_layer_geometry", "line"},
                                      {"korvel_layer_geometry", "polygon"}}) {
    mix += std::string("UPDATE ") + table + " SET " + column + " = substr(" + column +
           ", 1, 4) || X'AF1E0000' || substr(" + column + ", 9) WHERE " + column +
           " IS NOT NULL AND fid % 3 = 0;";
  }
  ASSERT_EQ(sqlite3_exec(db, mix.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_close(db);
  ASSERT_NE(ValidateGeoPackage(path_), "");
  NewLog();
  r = Run({"sync", "rebuild", "--database", "gpkg"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(Occurrences(NewLog(), "mirror changes from 7855 to 28355"), 1);
  EXPECT_EQ(Occurrences(shapesBySrid("korvel_geometry", "shape"), "AF1E0000"), 0);
  EXPECT_EQ(ValidateGeoPackage(path_), "");
}

TEST_F(GpkgSync, ConfigureRefusesWhatIsNoGeoPackage) {
  struct Case {
    std::string name;
    std::string setUp;  // SQL run in a new SQLite file, or "text:" and the file's content
    std::string message;
  };
  const Case cases[] = {
      {"other.sqlite", "CREATE TABLE notes (text TEXT)",
       "is a SQLite database of another application, not a GeoPackage"},
      {"notes.txt", "text:just some notes, and long enough to be no database at all........",
       "file is not a database"},
  };
  for (const Case& c : cases) {
    const std::string path = work_.path() + "/" + c.name;
    if (c.setUp.starts_with("text:")) {
      WriteFile(path, c.setUp.substr(5));
    } else {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(db, c.setUp.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
      sqlite3_close(db);
    }
    const std::string before = ReadFile(path);
    NewLog();
    const RunResult r =
        Run({"sync", "configure", "--database", "gpkg"}, "y\n" + path + "\n28355\n");
    EXPECT_EQ(r.exitCode, 1) << c.name;
    EXPECT_NE(NewLog().find(c.message), std::string::npos) << c.name;
    EXPECT_EQ(ReadFile(path), before) << c.name;  // not a byte written
  }
  // An EPSG PROJ does not know is asked again.
  const RunResult r =
      Run({"sync", "configure", "--database", "gpkg"}, "y\n" + path_ + "\n999998\n7855\n");
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("EPSG:999998 is no projected or geographic coordinate reference system"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(Scalar("SELECT srs_name FROM gpkg_spatial_ref_sys WHERE srs_id = 7855"),
            "GDA2020 / MGA zone 55");
}

// `sync status` on a GeoPackage mirror: read from the file, the one backend configured chosen
// without --database, a status of its own while a batch waits. A pull that brings nothing new
// leaves every view as it was and says so only at debug level.
TEST_F(GpkgSync, StatusOfAPulledMirrorAndAPullThatChangesNothing) {
  RunOptions infoLevel = Options();
  infoLevel.env["KORVEL_CLI_LOG"] = std::nullopt;
  auto run = [&infoLevel](const std::vector<std::string>& args) {
    return RunProgram(KORVEL_CLI_PATH, args, infoLevel);
  };

  // sync configure made the schema: an empty mirror, never published.
  RunResult r = run({"sync", "status", "--json"});
  EXPECT_EQ(r.exitCode, 5) << r.out << r.err;
  EXPECT_EQ(r.out, R"({
  "backend": "gpkg",
  "location": ")" + path_ +
                       R"(",
  "mirror_present": true,
  "schema_present": true,
  "batches": 0,
  "last_received": null,
  "last_applied": null,
  "last_published": null,
  "pending": 0,
  "pending_batches": [],
  "published": {
    "assets": 0,
    "components": 0,
    "shapes": {}
  },
  "layer_views": 0,
  "geometry_epsg": 28355,
  "shapes_outside_epsg_area": 0
}
)");

  const Dataset dataset({.records = 600, .seed = 5, .faults = {}});
  const DatasetAnswers answers =
      ServeDataset(service_, dataset, {.token = kToken, .secondPull = false});
  ASSERT_EQ(Pull().exitCode, 0);
  const int64_t layerViews =
      Number("SELECT count(*) FROM _korvel_managed_views WHERE view_schema = 'kr'");
  ASSERT_GT(layerViews, 0);

  r = run({"sync", "status", "--json"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  const DatasetPublished& published = answers.firstFacts.publishedAfter;
  std::string shapes;
  for (const auto& [type, n] : published.shapesByType) {
    shapes +=
        std::string(shapes.empty() ? "" : ",") + "\n      \"" + type + "\": " + std::to_string(n);
  }
  for (const std::string& part : {
           std::string("\"backend\": \"gpkg\","),
           std::string("\"batches\": 1,"),
           std::string("\"pending\": 0,"),
           "\"assets\": " + std::to_string(published.assets) + ",",
           "\"components\": " + std::to_string(published.components) + ",",
           "\"shapes\": {" + shapes + "\n    }",
           "\"layer_views\": " + std::to_string(layerViews),
       }) {
    EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
  }
  for (const char* moment : {"last_received", "last_applied", "last_published"}) {
    EXPECT_TRUE(std::regex_search(
        r.out,
        std::regex(
            std::string("\"") + moment +
            R"(": \{\n    "at": "20[0-9]{2}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z",\n    "seconds_ago": [0-9]+\n  \})")))
        << moment << "\n"
        << r.out;
  }

  r = run({"sync", "status"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(
      r.out.starts_with("Mirror:           GeoPackage (--database gpkg)\n"
                        "Read from:        " +
                        path_ +
                        "\n"
                        "Schema:           present\nBatches stored:   1\n"))
      << r.out;
  EXPECT_TRUE(std::regex_search(
      r.out, std::regex("\nLast published:   20[0-9-]+ [0-9:]+ UTC \\([0-9]+s ago\\)\n"
                        "Pending batches:  none\n"
                        "Published rows:   [1-9][0-9,]* assets, [1-9][0-9,]* components\n"
                        "Shapes:           [1-9][0-9,]* \\([^)]*Point[^)]*\\)\n"
                        "Layer views:      " +
                        std::to_string(layerViews) + "\nGeometry EPSG:    28355\n$")))
      << r.out;
  EXPECT_EQ(r.err, "");

  // Nothing new: the views are made again with the same texts, so none is listed at info level.
  NewLog();
  r = run(kPull);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ((r.out + r.err).find("Created View"), std::string::npos) << r.out << r.err;
  EXPECT_EQ(NewLog().find("Created View"), std::string::npos);
  EXPECT_NE((r.out + r.err)
                .find(" batches=1 records=0 shapes=0 layer_views=" + std::to_string(layerViews) +
                      " warnings="),
            std::string::npos)
      << r.out << r.err;

  // A batch received but not published: status 3, and the batch in the JSON.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db,
                         "UPDATE _korvel_sync_batches SET asset_components_published_at = NULL "
                         "WHERE fid = 1",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  r = run({"sync", "status", "--database", "gpkg", "--json"});
  EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
  EXPECT_TRUE(std::regex_search(
      r.out, std::regex("\"pending\": 1,\n  \"pending_batches\": \\[\n    \\{\n      "
                        "\"batch_id\": \"[0-9a-f-]{36}\",\n      \"received_at\": "
                        "\"20[0-9-]+T[0-9:]+Z\",\n      \"waiting_seconds\": [0-9]+\n")))
      << r.out;
}

}  // namespace
}  // namespace korvel::testing
