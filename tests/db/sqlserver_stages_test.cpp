// What the stages do on SQL Server's side when the server answers as SQL Server does: through
// the real FreeTDS driver to the TDS stand-in. The stand-in runs no T-SQL; where a test needs
// the server's behaviour (a deadlock victim's transaction is rolled back whole; XACT_STATE()
// is then 0), the script plays it as Microsoft documents it.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "db/sqlserver/backend.hpp"
#include "db/sqlserver/settings.hpp"
#include "layers/layers.hpp"
#include "layers/refresh.hpp"
#include "layers/style.hpp"
#include "support/log_capture.hpp"
#include "support/sqlserver_standin.hpp"

namespace korvel::testing {
namespace {

using namespace std::chrono_literals;
using tds::Column;
using tds::Reply;
using Type = tds::Column::Type;

tds::ResultSet Texts(std::vector<std::string> names, std::vector<std::vector<tds::Cell>> rows) {
  tds::ResultSet set;
  for (std::string& name : names) set.columns.push_back({std::move(name), Type::NVarChar, 256});
  set.rows = std::move(rows);
  return set;
}

// The condition read's rows as SQL Server describes them: the configuration and the source
// view's suffix as nvarchar, the label as the column's nvarchar(max), MIN of an int column.
tds::ResultSet Conditions(std::vector<std::vector<tds::Cell>> rows) {
  return {{{"asset_config_id", Type::NVarChar, 256},
           {"source", Type::NVarChar, 7},
           {"condition_label", Type::NVarCharMax},
           {"", Type::Int}},
          std::move(rows)};
}

class SqlServerRefresh : public StandInTest {
 protected:
  // A refresh with no layers and two obsolete managed views, [kr].[old_a] and [kr].[old_b];
  // the first one's drop gets `dropReply`.
  Result<layers::RefreshOutcome> Run(Reply dropReply) {
    const db::LayerSql sql = db::SqlServerLayerSql();
    server_.Answer(
        sql.readConfigurations,
        Reply::Rows(Texts({"config_id", "kind", "parent_config_id", "asset_class", "asset_type",
                           "asset_subtype", "asset_group", "attribute_form_json"},
                          {})));
    server_.Answer(sql.readConditions, Reply::Rows(Conditions({})));
    server_.Answer(
        sql.readManagedViews,
        Reply::Rows(Texts({"schema", "name"}, {{std::string("kr"), std::string("old_a")},
                                               {std::string("kr"), std::string("old_b")}})));
    server_.Answer(sql.readRegisteredViews, Reply::Rows(Texts({"schema", "name"}, {})));
    server_.Answer(sql.viewDefinition, Reply::Value({"", tds::Column::Type::NVarCharMax}, {}));
    server_.Answer(sql.dropView("[kr].[old_a]"), std::move(dropReply));
    // XACT_STATE() is 1 inside the transaction and 0 once the server rolled it back.
    server_.Respond([sql](const tds::Request& r) -> std::optional<Reply> {
      if (r.text != sql.afterFailedDrop || r.inTransaction) return std::nullopt;
      return Reply::Error(51000, "The QGIS layer refresh transaction was rolled back.");
    });
    auto db = Open();
    return layers::RefreshQGISLayers(*db, 7844, sql);
  }

  // What arrived after the first drop.
  std::vector<tds::Request> AfterTheDrop() const {
    const auto all = server_.Requests();
    auto drop = std::find_if(all.begin(), all.end(), [](const tds::Request& r) {
      return r.text == "drop view [kr].[old_a]";
    });
    return drop == all.end() ? std::vector<tds::Request>{}
                             : std::vector<tds::Request>(drop + 1, all.end());
  }
};

// A deadlock victim's transaction is rolled back whole, and the statements after it would run
// outside it: the refresh stops there, says why, and commits nothing.
TEST_F(SqlServerRefresh, ADropThatCostTheTransactionEndsTheRefresh) {
  Reply deadlock = Reply::Error(
      1205,
      "Transaction (Process ID 57) was deadlocked on lock resources with another process and "
      "has been chosen as the deadlock victim. Rerun the transaction.",
      51, 13);
  deadlock.rollsBack = true;
  const auto st = Run(deadlock);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "could not remove view [kr].[old_a], and the layer refresh transaction did not "
            "survive it: Transaction (Process ID 57) was deadlocked on lock resources with "
            "another process and has been chosen as the deadlock victim. Rerun the transaction. "
            "(SQL Server error 1205)");
  // Only the check follows the drop; the second view is never touched, nothing is committed.
  std::vector<std::string> after;
  for (const tds::Request& r : AfterTheDrop()) {
    if (r.IsStatement()) after.push_back(r.text);
    EXPECT_NE(r.kind, tds::Request::Kind::Commit) << Transcript();
  }
  EXPECT_EQ(after, std::vector<std::string>{db::SqlServerLayerSql().afterFailedDrop})
      << Transcript();
}

// A drop that fails on its own (a user's view depends on the old one) leaves the transaction
// as it was: a warning, and the refresh goes on and commits.
TEST_F(SqlServerRefresh, ADropThatFailsAloneIsAWarning) {
  LogCapture log;
  const auto st = Run(Reply::Error(
      3729, "Cannot DROP VIEW 'kr.old_a' because it is being referenced by object 'my_view'.", 1,
      16));
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(st->notRemoved, 1);  // counted for the run's summary
  bool droppedB = false, committed = false;
  for (const tds::Request& r : AfterTheDrop()) {
    droppedB = droppedB || r.text == "drop view [kr].[old_b]";
    committed = committed || r.kind == tds::Request::Kind::Commit;
  }
  EXPECT_TRUE(droppedB) << Transcript();
  EXPECT_TRUE(committed) << Transcript();
  EXPECT_NE(log.Lines().find("could not remove view [kr].[old_a]. Cannot DROP VIEW 'kr.old_a' "
                             "because it is being referenced by object 'my_view'. (SQL Server "
                             "error 3729)"),
            std::string::npos)
      << log.Lines();
}

// The condition labels cross the driver as the server sends them (nvarchar(max), accented
// text, an int or NULL) and come back as each view's categories, ordered by the smallest raw
// value of a label across the mirror; the style goes back whole as nvarchar(max).
TEST_F(SqlServerRefresh, ConditionLabelsReadThroughTheDriverBecomeEachViewsCategories) {
  const db::LayerSql sql = db::SqlServerLayerSql();
  server_.Answer(
      sql.readConfigurations,
      Reply::Rows(
          Texts({"config_id", "kind", "parent_config_id", "asset_class", "asset_type",
                 "asset_subtype", "asset_group", "attribute_form_json"},
                {{std::string("asset/1"), std::string("asset"), tds::Cell{}, std::string("Water"),
                  std::string("Pipe"), tds::Cell{}, tds::Cell{}, tds::Cell{}}})));
  server_.Answer(
      sql.readConditions,
      Reply::Rows(Conditions(
          {{std::string("asset/1"), std::string("line"), std::string("Poor"), int64_t{4}},
           {std::string("asset/1"), std::string("line"), std::string("Très bon"), int64_t{1}},
           {std::string("asset/1"), std::string("line"), std::string("Unrated"), tds::Cell{}},
           {std::string("asset/1"), std::string("point"), std::string("Poor"), int64_t{5}}})));
  server_.Answer(sql.readManagedViews, Reply::Rows(Texts({"schema", "name"}, {})));
  server_.Answer(sql.readRegisteredViews, Reply::Rows(Texts({"schema", "name"}, {})));
  server_.Answer(sql.viewDefinition, Reply::Value({"", tds::Column::Type::NVarCharMax}, {}));
  server_.Respond([sql](const tds::Request& r) -> std::optional<Reply> {
    if (r.text == sql.objectExists) return Reply::Value({"", Type::Bit}, false);
    if (r.text.starts_with("SELECT CASE WHEN EXISTS (SELECT 1 FROM "))
      return Reply::Value({"", Type::Int}, int64_t{3});
    return std::nullopt;
  });
  auto db = Open();
  const auto st = layers::RefreshQGISLayers(*db, 7844, sql);
  ASSERT_TRUE(st) << st.error().message() << Transcript();

  auto layers = layers::BuildQGISLayers(
      {{"asset/1", "asset", "", {{"Water", "Pipe", std::nullopt, std::nullopt}}, std::nullopt}});
  ASSERT_TRUE(layers);
  const layers::ConditionScale scale(
      {{"Poor", 4}, {"Très bon", 1}, {"Unrated", std::nullopt}, {"Poor", 5}});
  const std::map<std::string, std::string> want = {
      {"water_pipe_none_none_point",
       layers::LayerViewStyle(layers->front(), layers::qgisGeometryKinds[0], scale, {"Poor"})},
      {"water_pipe_none_none_line",
       layers::LayerViewStyle(layers->front(), layers::qgisGeometryKinds[1], scale,
                              {"Poor", "Très bon", "Unrated"})},
      {"water_pipe_none_none_poly",
       layers::LayerViewStyle(layers->front(), layers::qgisGeometryKinds[2], scale, {})}};
  std::map<std::string, std::string> stored;
  std::set<std::string> plain;
  for (const tds::Request& r : Sent()) {
    if (r.text != sql.replaceStyle) continue;
    ASSERT_EQ(r.params.size(), 5u) << tds::Describe(r);
    const std::string view = std::get<std::string>(r.params[1].value);
    // The views of no layer get a short plain style; the layer views' documents run long.
    if (!want.contains(view)) {
      plain.insert(std::get<std::string>(r.params[0].value) + "." + view);
      continue;
    }
    EXPECT_EQ(r.params[3].declared, "nvarchar(max)");
    stored[view] = std::get<std::string>(r.params[3].value);
  }
  EXPECT_EQ(stored, want);
  EXPECT_EQ(plain, (std::set<std::string>{"dbo.korvel_asset_components_line",
                                          "dbo.korvel_asset_components_point",
                                          "dbo.korvel_asset_components_polygon", "pozi.search"}));
  EXPECT_NE(stored["water_pipe_none_none_line"].find(
                R"(<category value="Très bon" symbol="0" label="Très bon" render="true">)"),
            std::string::npos);
}

class SqlServerCacheStyles : public StandInTest {};

// The cache export reads the stored styles through our own connection (GDAL's has no way to
// them): long documents arrive whole, a row without a document is no style, and a mirror
// without layer_styles gives a warning and a source without styles.
TEST_F(SqlServerCacheStyles, TheExportSourceCarriesTheStylesTheMirrorHolds) {
  std::string qml = "<qgis>";
  while (qml.size() < 100'000) qml += "<note>Très bon, O'Neil &amp; ü</note>";
  qml += "</qgis>";
  tds::ResultSet set{
      {{"", Type::NVarChar, 2049},
       {"styleName", Type::NVarChar, 1024},
       {"styleQML", Type::NVarCharMax},
       {"description", Type::NVarCharMax}},
      {{std::string("kr.water_pipe_none_none_line"), std::string("water_pipe_none_none_line"), qml,
        std::string("Written by korvel-cli")},
       {std::string("kr.water_pipe_none_none_point"), std::string("water_pipe_none_none_point"),
        tds::Cell{}, tds::Cell{}}}};
  std::optional<Reply> answer = Reply::Rows(set);
  server_.Respond([&answer](const tds::Request& r) -> std::optional<Reply> {
    if (r.text.find("FROM dbo.layer_styles AS s") == std::string::npos) return std::nullopt;
    return answer;
  });
  const db::SQLServerConnectionState state(Settings(), store_);
  auto source = state.ExportSource();
  ASSERT_TRUE(source) << source.error().message();
  EXPECT_TRUE(source->text.starts_with("MSSQL:"));
  ASSERT_EQ(source->styles.size(), 1u) << Transcript();
  EXPECT_EQ(source->styles[0].layer, "kr.water_pipe_none_none_line");
  EXPECT_EQ(source->styles[0].name, "water_pipe_none_none_line");
  EXPECT_TRUE(source->styles[0].qml == qml) << source->styles[0].qml.size();
  EXPECT_EQ(source->styles[0].description, "Written by korvel-cli");
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u) << Transcript();
  ASSERT_EQ(sent[0].params.size(), 1u) << Transcript();
  EXPECT_EQ(sent[0].params[0].declared, "nvarchar(4000)");
  EXPECT_EQ(sent[0].params[0].value, tds::Cell{std::string("korvel-cli")});

  answer = Reply::Error(208, "Invalid object name 'dbo.layer_styles'.");
  LogCapture log;
  source = state.ExportSource();
  ASSERT_TRUE(source) << source.error().message();
  EXPECT_TRUE(source->styles.empty());
  EXPECT_NE(log.Lines().find("The cache file gets no layer styles: could not read them from the "
                             "mirror"),
            std::string::npos)
      << log.Lines();
  EXPECT_NE(log.Lines().find("Invalid object name 'dbo.layer_styles'. (SQL Server error 208)"),
            std::string::npos)
      << log.Lines();
}

class SqlServerConnectionTest : public StandInTest {};

// `sync configure` tests the connection: the database's name, then the server's version, which
// must have CREATE OR ALTER (SQL Server 2016 SP1).
TEST_F(SqlServerConnectionTest, AServerTooOldForTheSchemaIsNamed) {
  struct Case {
    std::string version;
    int64_t edition;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"13.0.1601.5", 3,
       "SQL Server 13.0.1601.5 is too old: korvel-cli needs SQL Server 2016 SP1 (13.0.4001) or "
       "later, whose CREATE OR ALTER the sync's schema and layer views use"},
      {"13.0.4001.0", 2, ""},
      {"16.0.4135.4", 3, ""},
      {"12.0.2000.8", 5, ""},  // Azure SQL Database names an old version but is current
  };
  server_.Answer("SELECT DB_NAME()",
                 Reply::Value({"", Type::NVarChar, 128}, std::string("mirror")));
  for (const Case& c : cases) {
    tds::ResultSet version;
    version.columns = {{"product_version", Type::NVarChar, 128}, {"engine_edition", Type::Int}};
    version.rows = {{c.version, c.edition}};
    server_.Answer(db::kSqlServerVersionQuery, Reply::Rows(version));
    const Status st = db::SQLServerConnectionState(Settings(), store_).Test();
    if (c.error.empty()) {
      EXPECT_TRUE(st) << c.version << ": " << st.error().message();
    } else {
      ASSERT_FALSE(st) << c.version;
      EXPECT_EQ(st.error().message(), c.error);
    }
  }
}

}  // namespace
}  // namespace korvel::testing
