// The QGIS layer refresh on SQL Server: no SQL Server runs here, so every statement and
// parameter it sends is recorded and compared with what users' databases depend on, and its
// T-SQL is parsed with sqlfluff.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>

#include "core/strings.hpp"
#include "db/sqlserver/backend.hpp"
#include "db/sqlserver/settings.hpp"
#include "layers/layers.hpp"
#include "layers/refresh.hpp"
#include "layers/style.hpp"
#include "support/log_capture.hpp"
#include "support/recording_database.hpp"
#include "support/test_support.hpp"

namespace korvel::layers {
namespace {

using testing::RecordingDatabase;
using Kind = RecordingDatabase::Kind;
using Answer = RecordingDatabase::Answer;

const std::string kWaterAssetForm =
    R"({"attributes":[{"field_uid":"a","label":"Pipe Material"},{"field_uid":"b","label":"pipe material"},)"
    R"({"field_uid":"c","label":"O'Brien \"Yard\""},{"field_uid":"d","label":"Class"}]})";
const std::string kWaterComponentForm =
    R"({"attributes":[{"field_uid":"m","label":"Material"},{"field_uid":"a","label":"Pipe Material"},)"
    R"({"field_uid":"h","label":"Depth <m> & \\ Notes"}]})";

db::Row Config(std::string id, std::string kind, db::Value parent, db::Value assetClass,
               db::Value assetType, db::Value form) {
  return {std::move(id),        std::move(kind), std::move(parent), std::move(assetClass),
          std::move(assetType), db::kNull,       db::kNull,         std::move(form)};
}

// Two layers: Water/Pipe with colliding and awkward custom labels and a component form, and
// Sewer whose asset configuration id holds an apostrophe. Water's lines carry two conditions
// and its points one without a raw value; Sewer's lines one more. Managed already: the Water
// point view, an obsolete layer view, the search view and a view marked by hand in dbo, whose
// drop fails.
void Script(RecordingDatabase& db) {
  db.On("FROM dbo.korvel_classifications",
        Answer::Rows({Config("asset/1", "asset", db::kNull, std::string("Water"),
                             std::string("Pipe"), kWaterAssetForm),
                      Config("classification/2", "component", std::string("asset/1"), db::kNull,
                             db::kNull, kWaterComponentForm),
                      Config("asset/O'Neil", "asset", db::kNull, std::string("Sewer"), db::kNull,
                             db::kNull)}));
  db.On("MIN(c.condition_raw)",
        Answer::Rows(
            {{std::string("asset/1"), std::string("line"), std::string("Poor"), int64_t{4}},
             {std::string("asset/1"), std::string("line"), std::string("Good"), int64_t{2}},
             {std::string("asset/1"), std::string("point"), std::string("Unrated"), db::kNull},
             {std::string("asset/O'Neil"), std::string("line"), std::string("Fair"), int64_t{3}}}));
  db.On("FROM sys.views AS v",
        Answer::Rows({{std::string("kr"), std::string("water_pipe_none_none_point")},
                      {std::string("kr"), std::string("old_layer_point")},
                      {std::string("pozi"), std::string("search")},
                      {std::string("dbo"), std::string("hand_marked")}}));
  db.On("object_id(@p1)", Answer::Rows({{true}}), 0, "[kr].[water_pipe_none_none_point]");
  db.On("object_id(@p1)", Answer::Rows({{false}}));
  db.On(
      "SELECT CASE WHEN EXISTS (SELECT 1 FROM [kr].[water_pipe_none_none_point]) THEN 1 ELSE 0 END",
      Answer::Rows({{int64_t{3}}}));
  db.On(
      "SELECT CASE WHEN EXISTS (SELECT 1 FROM [kr].[water_pipe_none_none_poly]) THEN 1 ELSE 0 END",
      Answer::Rows({{int64_t{1}}}));
  db.On("SELECT CASE WHEN EXISTS", Answer::Rows({{int64_t{0}}}));
  db.On(
      "drop view [dbo].[hand_marked]",
      Answer::Fails(
          "Cannot DROP VIEW 'dbo.hand_marked' because it is being referenced by object 'report'."));
}

std::string TestData(const std::string& name) {
  return std::string(KORVEL_TESTS_DIR) + "/layers/testdata/" + name;
}

// The statements a full refresh sends, each once.
std::vector<std::string> DistinctStatements(const RecordingDatabase& db) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& call : db.calls()) {
    if ((call.kind == Kind::Exec || call.kind == Kind::Query || call.kind == Kind::QueryAll) &&
        seen.insert(call.sql).second) {
      out.push_back(call.sql);
    }
  }
  return out;
}

TEST(SqlServerLayerRefresh, EveryStatementAndParameterAsSent) {
  RecordingDatabase db;
  Script(db);
  testing::LogCapture log;
  ASSERT_TRUE(RefreshQGISLayers(db, 28355, db::SqlServerLayerSql()));

  const std::string transcript = db.Transcript();
  const std::string golden = TestData("sqlserver_refresh.golden");
  if (std::getenv("KORVEL_UPDATE_GOLDEN") != nullptr) testing::WriteFile(golden, transcript);
  EXPECT_EQ(transcript, testing::ReadFile(golden));

  // The view statement to the letter: v.*, the asset configuration, the custom columns with
  // their JSON paths, slugs numbered after the source view's columns, the filter quoted.
  EXPECT_NE(
      transcript.find(
          "\ncreate or alter view [kr].[water_pipe_none_none_line] as \nselect \n"
          "v.*,\n"
          "a.asset_config_id,\n"
          "JSON_VALUE(v.asset_custom_data, N'$.\"Pipe Material\"') as [asset_pipe-material],\n"
          "JSON_VALUE(v.asset_custom_data, N'$.\"pipe material\"') as [asset_pipe-material_2],\n"
          "JSON_VALUE(v.asset_custom_data, N'$.\"O''Brien \\\"Yard\\\"\"') as "
          "[asset_obrien-yard],\n"
          "JSON_VALUE(v.asset_custom_data, N'$.\"Class\"') as [asset_class_2],\n"
          "JSON_VALUE(v.component_custom_data, N'$.\"Material\"') as [component_material],\n"
          "JSON_VALUE(v.component_custom_data, N'$.\"Depth <m> & \\\\ Notes\"') as "
          "[component_depth-m-and-notes]\n"
          "from dbo.korvel_asset_components_line v \n"
          "join dbo.korvel_assets a on a.asset_record_id = v.asset_record_id \n"
          "where a.asset_config_id = N'asset/1'\n"),
      std::string::npos);
  EXPECT_NE(transcript.find("from dbo.korvel_asset_components_polygon v"), std::string::npos);
  EXPECT_NE(transcript.find("where a.asset_config_id = N'asset/O''Neil'\n"), std::string::npos);

  // Each view's default style is its layer's document with the symbology of the view's own
  // conditions, coloured on the scale of all of them.
  auto layers = BuildQGISLayers(
      {{"asset/1", "asset", "", {{"Water", "Pipe", std::nullopt, std::nullopt}}, kWaterAssetForm},
       {"classification/2", "component", "asset/1", {}, kWaterComponentForm}});
  ASSERT_TRUE(layers);
  const ConditionScale scale({{"Poor", 4}, {"Good", 2}, {"Unrated", std::nullopt}, {"Fair", 3}});
  std::map<std::string, std::string> want = {
      {"water_pipe_none_none_point",
       LayerViewStyle(layers->front(), qgisGeometryKinds[0], scale, {"Unrated"})},
      {"water_pipe_none_none_line",
       LayerViewStyle(layers->front(), qgisGeometryKinds[1], scale, {"Poor", "Good"})},
      {"water_pipe_none_none_poly",
       LayerViewStyle(layers->front(), qgisGeometryKinds[2], scale, {})}};
  // The three component views and the search view get a plain style of their kind each.
  want.emplace("korvel_asset_components_point",
               PlainStyle(qgisGeometryKinds[0], "korvel_asset_components_point"));
  want.emplace("korvel_asset_components_polygon",
               PlainStyle(qgisGeometryKinds[2], "korvel_asset_components_polygon"));
  want.emplace("search", PlainStyle(qgisGeometryKinds[0], "search"));
  size_t styles = 0;
  for (const auto& call : db.calls()) {
    if (call.sql.find("INSERT INTO dbo.layer_styles") == std::string::npos) continue;
    ++styles;
    const std::string& view = std::get<std::string>(call.params[1]);
    const std::string& qml = std::get<std::string>(call.params[3]);
    if (want.contains(view)) {
      EXPECT_EQ(qml, want.at(view)) << view;
    }
    if (view == "sewer_none_none_none_line") {
      EXPECT_NE(qml.find(R"(<category value="Fair" symbol="0" label="Fair" render="true">)"),
                std::string::npos);
    }
  }
  EXPECT_EQ(styles, 6u + 4u);

  const std::string lines = log.Lines();
  for (
      const char* event : {
          R"("name":"[kr].[water_pipe_none_none_point]","geometry_columns":true,)",
          R"("name":"[kr].[water_pipe_none_none_line]","geometry_columns":false,"no_data":true,)",
          R"("name":"[pozi].[search]",)",
          R"("message":"Dropping old views")",
          R"("message":"Removed: [kr].[old_layer_point]")",
          R"("level":"warn","time":)",
          R"("message":"could not remove view [dbo].[hand_marked]. Cannot DROP VIEW 'dbo.hand_marked' because it )"
          R"(is being referenced by object 'report'.")",
      }) {
    EXPECT_NE(lines.find(event), std::string::npos) << event << "\n" << lines;
  }
}

TEST(SqlServerLayerRefresh, AnyFailureRollsBackWithItsMessage) {
  struct Case {
    std::string fragment;
    std::string param;
    std::string want;
  };
  const Case cases[] = {
      {"BEGIN", "", "could not start transaction: boom"},
      {"FROM sys.schemas", "", "error creating assets schema: boom"},
      {"FROM dbo.korvel_classifications", "",
       "could not korvel classification configurations from database: boom"},
      {"MIN(c.condition_raw)", "", "could not read the condition labels of the QGIS layers: boom"},
      {"FROM sys.views AS v", "", "could not read managed QGIS views: boom"},
      {"DELETE gc", "", "error removing rows from geometry columns table boom"},
      {"object_id(@p1)", "sewer", "could not check QGIS view sewer_none_none_none_point: boom"},
      {"create or alter view [kr].[water_pipe_none_none_poly]", "",
       "could not create QGIS view water_pipe_none_none_poly: boom"},
      {"SELECT CASE WHEN EXISTS (SELECT 1 FROM [kr].[sewer_none_none_none_line]) THEN 1 ELSE 0 END",
       "", "error checking view results sewer_none_none_none_line: boom"},
      {"INSERT INTO dbo.geometry_columns", "water_pipe_none_none_point",
       "error add adding geometry columns entry [kr].[water_pipe_none_none_point]: boom"},
      {"@level1name = @p4", "water_pipe_none_none_line",
       "could not mark QGIS view water_pipe_none_none_line as managed: boom"},
      {"INSERT INTO dbo.layer_styles", "sewer_none_none_none_poly",
       "could not store the QGIS style of sewer_none_none_none_poly: boom"},
      {"WHERE name = N'pozi'", "",
       "error in search view. error creating schema: [pozi]. error creating schema: boom"},
      {"create or alter view [pozi].[search]", "",
       "error in search view. could not create asset search view search: boom"},
      {"OBJECT_ID(@p1) AND minor_id = 0", "",
       "error in search view. could not mark view search as korvel cli managed: boom"},
      {"INSERT INTO dbo.geometry_columns", "search",
       "error add adding geometry columns entry [pozi].[search]: boom"},
      {"DELETE FROM dbo.layer_styles", "old_layer_point",
       "could not remove obsolete QGIS metadata for [kr].[old_layer_point]: boom"},
      {"COMMIT", "", "could not commit QGIS layers: boom"},
  };
  for (const Case& c : cases) {
    RecordingDatabase db;
    db.On(c.fragment, Answer::Fails("boom"), 1, c.param);
    Script(db);
    auto st = RefreshQGISLayers(db, 28355, db::SqlServerLayerSql());
    ASSERT_FALSE(st) << c.fragment;
    EXPECT_EQ(st.error().message(), c.want);
    std::vector<Kind> ends;
    for (const auto& call : db.calls()) {
      if (call.kind == Kind::Commit || call.kind == Kind::Rollback) ends.push_back(call.kind);
    }
    if (c.fragment == "BEGIN") {
      EXPECT_TRUE(ends.empty());
    } else if (c.fragment == "COMMIT") {
      EXPECT_EQ(ends, std::vector<Kind>{Kind::Commit}) << c.fragment;
    } else {
      EXPECT_EQ(ends, std::vector<Kind>{Kind::Rollback}) << c.fragment;
    }
  }
}

TEST(SqlServerLayerRefresh, AnUnmanagedObjectOfTheSameNameStopsIt) {
  RecordingDatabase db;
  db.On("object_id(@p1)", Answer::Rows({{true}}), 0, "[kr].[sewer_none_none_none_line]");
  Script(db);
  auto st = RefreshQGISLayers(db, 28355, db::SqlServerLayerSql());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "an unmanaged object already uses the name kr.sewer_none_none_none_line: korvel-cli "
            "replaces only the "
            "views it created; rename or remove that object");
  for (const auto& call : db.calls()) {
    EXPECT_EQ(call.sql.find("view [kr].[sewer_none_none_none_line]"), std::string::npos)
        << call.sql;
  }
  EXPECT_EQ(db.calls().back().kind, Kind::Rollback);
}

TEST(SqlServerLayerRefresh, NoClassificationsKeepsOnlyTheSearchView) {
  RecordingDatabase db;
  db.On("FROM sys.views AS v",
        Answer::Rows({{std::string("kr"), std::string("water_pipe_none_none_point")},
                      {std::string("pozi"), std::string("search")}}));
  ASSERT_TRUE(RefreshQGISLayers(db, 7844, db::SqlServerLayerSql()));
  std::vector<std::string> drops;
  bool searchRegistered = false;
  for (const auto& call : db.calls()) {
    if (call.sql.starts_with("drop view")) drops.push_back(call.sql);
    if (call.sql.find("INSERT INTO dbo.geometry_columns") != std::string::npos) {
      EXPECT_EQ(call.params, (std::vector<db::Value>{std::string("pozi"), std::string("search"),
                                                     int64_t{7844}, std::string("POINT")}));
      searchRegistered = true;
    }
  }
  EXPECT_TRUE(searchRegistered);
  EXPECT_EQ(drops, std::vector<std::string>{"drop view [kr].[water_pipe_none_none_point]"});
}

// The level of the "Created View" event of `view` in the captured log.
std::string CreatedViewLevel(const std::string& lines, const std::string& view) {
  const size_t at = lines.find("\"name\":\"" + view + "\"");
  if (at == std::string::npos) return "none";
  const size_t start = lines.rfind("{\"level\":\"", at);
  const size_t end = lines.find('"', start + 10);
  return lines.substr(start + 10, end - start - 10);
}

TEST(SqlServerLayerRefresh, AViewLeftAsItWasIsLoggedAtDebugOnly) {
  struct Case {
    std::vector<db::Row> registered;  // the catalogue before the refresh
    std::string after;                // the point view's definition after replacing it
    std::string pointLevel;
    std::string searchLevel;
  };
  const std::string same = "create or alter view ... as before";
  const std::vector<db::Row> both = {{std::string("kr"), std::string("water_pipe_none_none_point")},
                                     {std::string("pozi"), std::string("search")}};
  const Case cases[] = {
      {both, same, "debug", "debug"},            // nothing changed
      {both, "a column more", "info", "debug"},  // its definition changed
      {{both[1]}, same, "info", "debug"},        // it has rows now: registered for QGIS
      {{}, same, "info", "info"},                // neither was registered before
  };
  for (const Case& c : cases) {
    RecordingDatabase db;
    db.On("OBJECT_DEFINITION", Answer::Rows({{same}}), 1, "water_pipe_none_none_point");
    db.On("OBJECT_DEFINITION", Answer::Rows({{c.after}}), 0, "water_pipe_none_none_point");
    db.On("OBJECT_DEFINITION", Answer::Rows({{same}}), 0, "[pozi].[search]");
    db.On("FROM dbo.geometry_columns AS gc", Answer::Rows(c.registered));
    Script(db);
    testing::LogCapture log;
    auto outcome = RefreshQGISLayers(db, 28355, db::SqlServerLayerSql());
    ASSERT_TRUE(outcome) << outcome.error().message();
    const std::string lines = log.Lines();
    EXPECT_EQ(CreatedViewLevel(lines, "[kr].[water_pipe_none_none_point]"), c.pointLevel)
        << c.after;
    EXPECT_EQ(CreatedViewLevel(lines, "[pozi].[search]"), c.searchLevel) << c.after;
    // New views are always news.
    EXPECT_EQ(CreatedViewLevel(lines, "[kr].[sewer_none_none_none_line]"), "info");
    EXPECT_EQ(outcome->layerViews, 6);
    EXPECT_EQ(outcome->changed, 5 + (c.pointLevel == "info") + (c.searchLevel == "info"));
    EXPECT_EQ(outcome->notRemoved, 1);  // the view in dbo that another depends on
  }
}

// The cache export reads the styles the refresh stored for the views GDAL copies, under GDAL's
// names for them; a row without a document is no style, and a mirror that cannot be read gives
// a warning and no styles.
TEST(SqlServerCacheStyles, TheStoredDefaultsOfTheCopiedViewsUnderGDALsNames) {
  RecordingDatabase db;
  db.On("FROM dbo.layer_styles AS s",
        Answer::Rows(
            {{std::string("kr.water_pipe_none_none_line"), std::string("water_pipe_none_none_line"),
              std::string("<qgis>line</qgis>"), std::string("Written by korvel-cli")},
             {std::string("kr.water_pipe_none_none_point"),
              std::string("water_pipe_none_none_point"), db::kNull, db::kNull}}));
  const auto styles = db::SQLServerCacheStyles(db, db::DeadlineIn(std::chrono::seconds(5)));
  ASSERT_EQ(styles.size(), 1u);
  EXPECT_EQ(styles[0].layer, "kr.water_pipe_none_none_line");
  EXPECT_EQ(styles[0].name, "water_pipe_none_none_line");
  EXPECT_EQ(styles[0].qml, "<qgis>line</qgis>");
  EXPECT_EQ(styles[0].description, "Written by korvel-cli");
  ASSERT_EQ(db.calls().size(), 1u);
  EXPECT_EQ(db.calls()[0].kind, Kind::QueryAll);
  EXPECT_EQ(db.calls()[0].params, std::vector<db::Value>{std::string("korvel-cli")});
  // The layer views', the component views' (GDAL names a dbo view without its schema) and the
  // search view's.
  for (const char* part :
       {"s.owner = @p1", "s.f_table_schema IN (N'kr', N'dbo', N'pozi')",
        "FROM dbo.geometry_columns",
        "CASE s.f_table_schema WHEN N'dbo' THEN N'' ELSE s.f_table_schema + N'.' END + "
        "s.f_table_name"}) {
    EXPECT_NE(db.calls()[0].sql.find(part), std::string::npos) << part;
  }

  RecordingDatabase failing;
  failing.On("FROM dbo.layer_styles AS s",
             Answer::Fails("Invalid object name 'dbo.layer_styles'."));
  testing::LogCapture log;
  EXPECT_TRUE(db::SQLServerCacheStyles(failing, db::DeadlineIn(std::chrono::seconds(5))).empty());
  EXPECT_NE(log.Lines().find(R"("level":"warn")"), std::string::npos) << log.Lines();
  EXPECT_NE(log.Lines().find("Invalid object name"), std::string::npos) << log.Lines();
}

// sqlfluff's T-SQL grammar does not know two forms we send; they are replaced by forms it knows
// before parsing: EXEC('<batch>') (the batch is parsed on its own as well) and geometry method
// calls such as GEOMETRY::UnionAggregate(shape).STPointOnSurface().
std::vector<std::string> ParseableForms(const std::string& sql) {
  static const std::regex exec(R"(EXEC\('((?:[^']|'')*)'\))");
  static const std::regex geometry(R"(GEOMETRY::(\w+)\(([^()]*)\)(\.\w+\(\))*)");
  std::vector<std::string> out;
  std::smatch m;
  if (std::regex_search(sql, m, exec))
    out.push_back(std::regex_replace(m[1].str(), std::regex("''"), "'"));
  out.push_back(std::regex_replace(std::regex_replace(sql, exec, "EXEC sp_executesql N'$1'"),
                                   geometry, "$1($2)"));
  return out;
}

TEST(SqlServerLayerRefresh, ItsTSQLParses) {
  const testing::RunResult which =
      testing::RunProgram("/bin/sh", {"-c", "command -v sqlfluff"}, {});
  if (which.exitCode != 0) GTEST_SKIP() << "sqlfluff is not installed (scripts/setup installs it)";
  RecordingDatabase db;
  Script(db);
  ASSERT_TRUE(RefreshQGISLayers(db, 28355, db::SqlServerLayerSql()));
  db::SQLServerCacheStyles(db, db::DeadlineIn(std::chrono::seconds(5)));
  testing::TempDir dir;
  int n = 0;
  for (const std::string& sql : DistinctStatements(db)) {
    for (const std::string& form : ParseableForms(sql)) {
      testing::WriteFile(dir / ("statement_" + std::to_string(++n) + ".sql"), form);
    }
  }
  ASSERT_GT(n, 15);
  const testing::RunResult r = testing::RunProgram(
      std::string(TrimSpace(which.out)),
      {"parse", "--dialect", "tsql", "--nofail", "--format", "yaml", dir.path()}, {});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.find("unparsable"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace korvel::layers
