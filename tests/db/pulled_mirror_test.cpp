// The QGIS layers and the cache export of a mirror pulled by the built program from the double's
// generated data set, its configuration list edited for the hard cases (support/pulled_mirror.hpp):
// the views each pull leaves, what they read, the styles beside them, and the GeoPackage that
// `cache` makes of them, checked with Debian's ogrinfo.

#include "support/pulled_mirror.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>

#include "support/geopackage.hpp"
#include "support/test_cluster.hpp"

namespace korvel::testing {
namespace {

const DatasetOptions kData{.records = 400, .seed = 7, .faults = {}};

// The view names of a map keyed by them, joined by ",".
std::string Names(const std::map<std::string, int64_t>& byView) {
  std::string names;
  for (const auto& [view, rows] : byView) names += (names.empty() ? "" : ",") + view;
  return names;
}

int64_t Sum(const std::map<std::string, int64_t>& byView, const std::string& prefix) {
  int64_t sum = 0;
  for (const auto& [view, rows] : byView) sum += view.starts_with(prefix) ? rows : 0;
  return sum;
}

// Runs statements on the mirror's database: "" or the error.
std::string Exec(const PulledMirror& mirror, const std::string& sql) {
  const Status st = mirror.Db().Exec(sql);
  return st ? "" : st.error().message();
}

// A mirror configured and pulled once.
std::unique_ptr<PulledMirror> PullOnce(
    const std::function<void(std::string& body)>& editSecondPull = nullptr) {
  auto mirror = std::make_unique<PulledMirror>(kData, editSecondPull);
  EXPECT_EQ(mirror->Problem(), "");
  if (!mirror->Problem().empty()) return nullptr;
  const RunResult configured = mirror->Configure();
  EXPECT_EQ(configured.exitCode, 0) << configured.out << configured.err;
  const RunResult pulled = mirror->Pull();
  EXPECT_EQ(pulled.exitCode, 0) << pulled.out << pulled.err;
  if (configured.exitCode != 0 || pulled.exitCode != 0) return nullptr;
  return mirror;
}

// Everything a layer refresh may change, as one text: the kr views and their columns, the
// geometry catalogue rows in kr and pozi, the style rows and the register of managed views.
std::string LayerState(const PulledMirror& mirror) {
  return mirror.Db().Scalar(
      "SELECT concat_ws(E'\\n', "
      "(SELECT string_agg(table_name || '(' || columns || ')', ',' ORDER BY table_name) FROM "
      "(SELECT table_name, "
      "string_agg(column_name, ',' ORDER BY ordinal_position) AS columns FROM "
      "information_schema.columns WHERE "
      "table_schema = 'kr' GROUP BY table_name) c), "
      "(SELECT string_agg(f_table_schema || '.' || f_table_name || ':' || type || ':' || srid, ',' "
      "ORDER BY "
      "f_table_schema, f_table_name) FROM geometry_columns WHERE f_table_schema IN ('kr', "
      "'pozi')), "
      "(SELECT string_agg(f_table_name || ':' || owner || ':' || useasdefault || ':' || "
      "md5(styleqml::text), ',' "
      "ORDER BY f_table_name, owner) FROM layer_styles), "
      "(SELECT string_agg(view_schema || '.' || view_name, ',' ORDER BY view_schema, view_name) "
      "FROM "
      "_korvel_managed_views))");
}

// The kr views that carry korvel-cli's style, joined by ",".
std::string StyledViews(const PulledMirror& mirror) {
  return mirror.Db().Scalar(
      "SELECT string_agg(f_table_name, ',' ORDER BY f_table_name) FROM layer_styles WHERE "
      "f_table_schema = 'kr' "
      "AND owner = 'korvel-cli' AND stylename = f_table_name AND f_geometry_column = 'shape'");
}

// The style rows that are not korvel-cli's default style of their view: "<view>:<owner>:<default>".
std::string OtherStyles(const PulledMirror& mirror) {
  return mirror.Db().Scalar(
      "SELECT coalesce(string_agg(f_table_name || ':' || owner || ':' || useasdefault, ',' ORDER "
      "BY f_table_name, "
      "owner), '') FROM layer_styles WHERE owner <> 'korvel-cli' OR NOT useasdefault");
}

// The categories of korvel-cli's style of each kr view, "<view>:<value>|...", the last value
// the empty one of components without a condition; "-" for a single symbol.
std::string StyleCategoriesByView(const PulledMirror& mirror) {
  return mirror.Db().Scalar(
      "SELECT string_agg(f_table_name || ':' || coalesce((SELECT string_agg(v::text, '|' ORDER BY "
      "n) FROM unnest(xpath('//renderer-v2/categories/category/@value', styleqml)) WITH "
      "ORDINALITY AS c(v, n)), '-'), ',' ORDER BY f_table_name) FROM layer_styles WHERE owner = "
      "'korvel-cli' AND f_table_schema = 'kr'");
}

// What the categories of each kr view must be, read from the view itself: its condition labels
// by their smallest raw value, then the empty value; "-" for a view without conditions.
std::string ConditionsByView(const PulledMirror& mirror) {
  std::string out;
  const std::string views = mirror.Views("kr");
  for (size_t start = 0; start < views.size();) {
    const size_t end = std::min(views.find(',', start), views.size());
    const std::string view = views.substr(start, end - start);
    start = end + 1;
    out += (out.empty() ? "" : ",") + view + ":" +
           mirror.Db().Scalar(
               "SELECT coalesce(string_agg(l, '|' ORDER BY r, l) || '|', '-') FROM "
               "(SELECT condition_label AS l, min(condition_raw) AS r FROM kr." +
               view + " WHERE condition_label IS NOT NULL GROUP BY 1) AS s");
  }
  return out;
}

std::string ManagedViews(const PulledMirror& mirror) {
  return mirror.Db().Scalar(
      "SELECT string_agg(view_schema || '.' || view_name, ',' ORDER BY view_schema, "
      "view_name) FROM _korvel_managed_views");
}

// The published tables' rows: assets, components, shapes.
std::string Published(const PulledMirror& mirror) {
  return mirror.Db().Scalar(
      "SELECT (SELECT count(*) FROM korvel_assets) || ',' || (SELECT count(*) FROM "
      "korvel_components) || ',' || (SELECT count(*) FROM korvel_geometry)");
}
std::string Published(const DatasetPublished& p) {
  return std::to_string(p.assets) + "," + std::to_string(p.components) + "," +
         std::to_string(p.shapes);
}

// The layers the cache export must write: the three component views of the base schema, the kr
// views with rows, and the search view, with their geometry types, SRID and rows.
struct CacheLayers {
  std::vector<std::string> layers;  // "<layer>:<type>:<SRID>"
  std::vector<std::string> rows;    // "<layer>:<rows>"
};

CacheLayers ExpectedCache(const PulledMirror& mirror) {
  CacheLayers expected;
  const std::string srid = std::to_string(kMirrorEPSG);
  std::map<std::string, std::pair<std::string, std::string>> byLayer;  // type and rows
  for (const char* kind : {"line", "point", "polygon"}) {
    const std::string view = std::string("korvel_asset_components_") + kind;
    byLayer[view] = {"GEOMETRY", mirror.Db().Scalar("SELECT count(shape) FROM " + view)};
  }
  for (const auto& [view, rows] : mirror.ShapesReadByView()) {
    if (rows == 0) continue;
    const std::string type = view.ends_with("_point")  ? "MULTIPOINT"
                             : view.ends_with("_line") ? "MULTILINESTRING"
                                                       : "MULTIPOLYGON";
    byLayer["kr." + view] = {type, std::to_string(rows)};
  }
  byLayer["pozi.search"] = {"POINT", std::to_string(mirror.PublishedSearchRows())};
  for (const auto& [layer, typeAndRows] : byLayer) {
    expected.layers.push_back(layer + ":" + typeAndRows.first + ":" + srid);
    expected.rows.push_back(layer + ":" + typeAndRows.second);
  }
  return expected;
}

// Exports the mirror into `folder` under its working folder and reads the GeoPackage back.
void ExportAndCheck(PulledMirror& mirror, const std::string& folder) {
  std::filesystem::create_directories(mirror.WorkPath(folder));
  const RunResult r = mirror.Cache(folder);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const CacheLayers expected = ExpectedCache(mirror);
  std::vector<std::string> names;
  for (const std::string& layer : expected.layers)
    names.push_back(layer.substr(0, layer.find(':')));
  const std::string gpkg = mirror.WorkPath(folder + "/korvel_cache.gpkg");
  EXPECT_EQ(GeoPackageLayers(gpkg), expected.layers);
  EXPECT_EQ(GeoPackageRows(gpkg, names), expected.rows);

  // Every layer carries its style from the mirror, byte for byte, as its default, found by its
  // table and geometry column: the kr layers' condition maps, the plain ones of the component
  // views (GDAL names them without their schema, public) and of pozi.search.
  std::vector<std::string> styled;
  for (const std::string& name : names) {
    const size_t dot = name.find('.');
    const std::string schema = dot == std::string::npos ? "public" : name.substr(0, dot);
    const std::string table = dot == std::string::npos ? name : name.substr(dot + 1);
    styled.push_back(name + ":1:1:" +
                     mirror.Db().Scalar("SELECT upper(encode(convert_to(styleqml::text, 'UTF8'), "
                                        "'hex')) FROM layer_styles WHERE owner = 'korvel-cli' AND "
                                        "f_table_schema = " +
                                        SqlLiteral(schema) +
                                        " AND f_table_name = " + SqlLiteral(table)));
  }
  EXPECT_EQ(GeoPackageValues(gpkg,
                             "SELECT s.f_table_name || ':' || s.useAsDefault || ':' || "
                             "(s.f_geometry_column = g.column_name) || ':' || hex(s.styleQML) AS v "
                             "FROM layer_styles s LEFT JOIN gpkg_geometry_columns g ON "
                             "g.table_name = s.f_table_name ORDER BY s.f_table_name"),
            styled);
}

// One mirror for the suite, pulled once: its tests only read it.
class PulledMirrorLayers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (HaveTestCluster()) mirror_ = PullOnce();
  }
  static void TearDownTestSuite() { mirror_.reset(); }
  void SetUp() override {
    if (!HaveTestCluster())
      GTEST_SKIP() << "no test cluster: run through tests/support/with-postgres";
    ASSERT_NE(mirror_, nullptr) << "the mirror could not be pulled";
  }

  static std::unique_ptr<PulledMirror> mirror_;
};
std::unique_ptr<PulledMirror> PulledMirrorLayers::mirror_;

TEST_F(PulledMirrorLayers, EveryLayerHasItsThreeViewsReadingThePublishedRows) {
  const PulledMirror& m = *mirror_;
  const auto published = m.PublishedRowsByView(HardConfigurationLayers());
  EXPECT_EQ(m.Views("kr"), Names(published));
  // Every shape read through the views, as many as the published tables hold for the layer and
  // kind, also where the filter id has quotes and where the layer names coincide but for a hash.
  EXPECT_EQ(m.ShapesReadByView(), published);
  EXPECT_GT(Sum(published, "water_pipe_reticulation_none_f4e4_"), 0);
  EXPECT_GT(Sum(published, "water_pipe_reticulation_none_51d7_"), 0);
  EXPECT_EQ(Sum(published, "roads_sign_"), 0);  // no components: its views stay empty
  EXPECT_EQ(m.Db().Scalar("SELECT count(shape) FROM pozi.search"),
            std::to_string(m.PublishedSearchRows()));

  // PostGIS's catalogue types every view, empty ones too; each has korvel-cli's default style;
  // the register holds exactly these views and the search view.
  EXPECT_EQ(
      m.Db().Scalar(
          "SELECT string_agg(f_table_name, ',' ORDER BY f_table_name) FROM geometry_columns WHERE "
          "f_table_schema = 'kr' AND srid = 28355 AND type = CASE substring(f_table_name FROM "
          "'_([a-z]+)$') WHEN 'point' THEN 'MULTIPOINT' WHEN 'line' THEN 'MULTILINESTRING' "
          "WHEN 'poly' THEN 'MULTIPOLYGON' END"),
      m.Views("kr"));
  EXPECT_EQ(StyledViews(m), m.Views("kr"));
  EXPECT_EQ(OtherStyles(m), "");
  // Each style is categorised by the conditions its view has.
  EXPECT_EQ(StyleCategoriesByView(m), ConditionsByView(m));
  EXPECT_NE(StyleCategoriesByView(m).find(
                "buildings_hall_none_none_line:Very good|Good|Fair|Poor|Very poor|,"),
            std::string::npos)
      << StyleCategoriesByView(m);
  std::string managed;
  for (const auto& [view, rows] : published) managed += "kr." + view + ",";
  EXPECT_EQ(ManagedViews(m), managed + "pozi.search");
}

TEST_F(PulledMirrorLayers, CustomColumnsHoldTheValuesOfTheirLabels) {
  const PulledMirror& m = *mirror_;
  // The columns after the source view's.
  auto columns = [&](const std::string& view) {
    return m.Db().Scalar(
        "SELECT string_agg(column_name, ',' ORDER BY ordinal_position) FROM "
        "information_schema.columns WHERE "
        "table_schema = 'kr' AND table_name = '" +
        view +
        "' AND ordinal_position > (SELECT count(*) FROM "
        "information_schema.columns WHERE table_name = 'korvel_asset_components_point')");
  };
  // Class after the view's own asset_class; "Size", "Size" and "size" with their numbered
  // labels and slugs; the component form's Material has no column (the asset's came first).
  const std::string pipe =
      "asset_config_id,asset_class_2,asset_material,asset_size,asset_size-1,asset_size_2,asset_p-"
      "installed,"
      "asset_obrien-yard,component_install-year,component_install-year-1,component_notes-m-and-x";
  for (const char* layer :
       {"water_pipe_reticulation_none_f4e4", "water_pipe_reticulation_none_51d7"}) {
    for (const char* kind : {"_point", "_line", "_poly"})
      EXPECT_EQ(columns(layer + std::string(kind)), pipe);
  }
  EXPECT_EQ(
      columns("water_valve_none_none_line"),
      "asset_config_id,asset_valve-type,asset_turns-to-close,asset_status,asset_notes-m-and-x,"
      "component_material,component_install-year,component_install-year-1");
  EXPECT_EQ(columns("buildings_hall_none_none_poly"), "asset_config_id");

  // Each custom column holds its label's member of the published custom data, on every row of
  // the layer, and somewhere a value: "<mismatches>/<values>".
  struct Case {
    const char* layer;
    const char* column;
    const char* data;
    const char* label;
  };
  const Case cases[] = {
      {"water_pipe_reticulation_none_f4e4", "asset_class_2", "asset_custom_data", "Class"},
      {"water_pipe_reticulation_none_f4e4", "asset_size", "asset_custom_data", "Size"},
      {"water_pipe_reticulation_none_f4e4", "asset_size-1", "asset_custom_data", "Size (1)"},
      {"water_pipe_reticulation_none_f4e4", "asset_size_2", "asset_custom_data", "size"},
      {"water_pipe_reticulation_none_f4e4", "asset_p-installed", "asset_custom_data",
       "_p-installed"},
      {"water_pipe_reticulation_none_f4e4", "asset_obrien-yard", "asset_custom_data",
       "O'Brien \"Yard\""},
      {"water_pipe_reticulation_none_51d7", "asset_class_2", "asset_custom_data", "Class"},
      {"water_pipe_reticulation_none_51d7", "component_notes-m-and-x", "component_custom_data",
       "Notes <m> & \\ 'x'"},
      {"water_valve_none_none", "asset_notes-m-and-x", "asset_custom_data", "Notes <m> & \\ 'x'"},
      {"water_valve_none_none", "component_install-year-1", "component_custom_data",
       "Install year (1)"},
  };
  for (const Case& c : cases) {
    const std::string layer = std::string("kr.") + c.layer;
    const std::string rows = "(SELECT * FROM " + layer + "_point UNION ALL SELECT * FROM " + layer +
                             "_line UNION ALL SELECT * FROM " + layer + "_poly) AS r";
    const std::string column = "\"" + std::string(c.column) + "\"";
    const std::string result = m.Db().Scalar(
        "SELECT count(*) FILTER (WHERE " + column + " IS DISTINCT FROM " + c.data + "::json ->> " +
        SqlLiteral(c.label) + ") || '/' || count(" + column + ") FROM " + rows);
    EXPECT_TRUE(result.starts_with("0/") && result != "0/0")
        << c.layer << " " << c.column << ": " << result;
  }

  // The labels did not take the view's own columns: the class stays the classification's, the
  // configuration the quoted id; Class holds the diameters, the quoted label the rating's options.
  EXPECT_EQ(
      m.Db().Scalar("SELECT string_agg(DISTINCT asset_class || '|' || asset_config_id, ',') FROM "
                    "kr.water_pipe_reticulation_none_f4e4_point"),
      std::string("Water|asset/") + kQuotedConfigID);
  EXPECT_EQ(m.Db().Scalar("SELECT string_agg(DISTINCT asset_class, ',') FROM "
                          "kr.water_pipe_reticulation_none_51d7_line"),
            "WATER");
  EXPECT_EQ(
      m.Db().Scalar(
          "SELECT count(*) FROM kr.water_pipe_reticulation_none_f4e4_line WHERE asset_class_2 !~ "
          "'^[0-9]+[.][0-9]{2}$' OR \"asset_obrien-yard\" NOT IN ('Poor', 'Fair', 'Good', "
          "'RETIRED-1')"),
      "0");
}

TEST_F(PulledMirrorLayers, CacheExportHoldsExactlyTheRegisteredLayers) {
  ExportAndCheck(*mirror_, "first");
}

// Layers that come and go from pull to pull; each test pulls its own mirror, since it changes it.
class PullToPull : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTestCluster())
      GTEST_SKIP() << "no test cluster: run through tests/support/with-postgres";
    mirror_ = PullOnce();
    ASSERT_NE(mirror_, nullptr);
  }

  std::unique_ptr<PulledMirror> mirror_;
};

TEST_F(PullToPull, LayersOfTheNextListReplaceTheOldOnesAndTheNextCacheReplacesItsLayers) {
  PulledMirror& m = *mirror_;
  ASSERT_NO_FATAL_FAILURE(ExportAndCheck(m, "field"));
  // A GIS officer's own default styles: one for a view that will go, one for a view that stays.
  ASSERT_EQ(
      "",
      Exec(
          m,
          "INSERT INTO layer_styles (f_table_catalog, f_table_schema, f_table_name, "
          "f_geometry_column, stylename, styleqml, useasdefault, owner) SELECT current_database(), "
          "'kr', v, 'shape', 'mine', '<qgis/>', true, 'gis_officer' FROM "
          "unnest(ARRAY['parks_tree_none_none_point', 'water_valve_none_none_line']) AS v"));

  // The road signs go from the list, the trees get another type, a valve attribute another label.
  m.ServeConfigList(LaterConfigurationList());
  const RunResult pulled = m.Pull();
  ASSERT_EQ(pulled.exitCode, 0) << pulled.out << pulled.err;
  EXPECT_EQ(Published(m), Published(m.Answers().secondFacts.publishedAfter));

  const auto published = m.PublishedRowsByView(LaterConfigurationLayers());
  EXPECT_EQ(m.Views("kr"), Names(published));
  EXPECT_EQ(m.ShapesReadByView(), published);
  EXPECT_GT(Sum(published, "parks_street_tree_none_none_"), 0);
  EXPECT_NE(m.Db()
                .Scalar("SELECT string_agg(column_name, ',') FROM information_schema.columns WHERE "
                        "table_name = "
                        "'water_valve_none_none_point'")
                .find(",asset_turns,"),
            std::string::npos);

  // korvel-cli's styles follow the views; the officer's rows stay as they were, also where
  // their view went, and the officer's default stays the one QGIS applies.
  EXPECT_EQ(StyledViews(m), m.Views("kr"));
  EXPECT_EQ(
      OtherStyles(m),
      "parks_tree_none_none_point:gis_officer:true,water_valve_none_none_line:gis_officer:true,"
      "water_valve_none_none_line:korvel-cli:false");
  EXPECT_EQ(
      m.Db().Scalar(
          "SELECT string_agg(DISTINCT stylename || ':' || styleqml::text, ',') FROM layer_styles "
          "WHERE owner = 'gis_officer'"),
      "mine:<qgis/>");
  std::string managed;
  for (const auto& [view, rows] : published) managed += "kr." + view + ",";
  EXPECT_EQ(ManagedViews(m), managed + "pozi.search");

  // The next export into the same folder holds the layers of the mirror as it is now: each
  // replaced, none twice, and none whose view has gone.
  SCOPED_TRACE("the export after the second pull");
  ExportAndCheck(m, "field");
}

// The service grades the components of the second pull on a new, worst grade: the refresh after
// it writes the new category wherever a view has it, at the poor end of the ramp.
TEST(PulledMirrorConditions, ANewGradeInTheNextPullBecomesACategoryOfTheViewsThatHaveIt) {
  if (!HaveTestCluster())
    GTEST_SKIP() << "no test cluster: run through tests/support/with-postgres";
  size_t regraded = 0;
  auto mirror = PullOnce([&regraded](std::string& body) {
    // Every graded component of the second pull gets the new grade.
    const std::string from = R"("condition":{)", end = R"(,"function_id":)";
    for (size_t at = body.find(from); at != std::string::npos; at = body.find(from, at)) {
      at += from.size();
      body.replace(at, body.find(end, at) - at, R"("condition":"Failed","condition_raw":6)");
      ++regraded;
    }
  });
  ASSERT_GT(regraded, 0u) << "the second pull grades no component";
  ASSERT_NE(mirror, nullptr);
  PulledMirror& m = *mirror;
  EXPECT_EQ(StyleCategoriesByView(m), ConditionsByView(m));
  EXPECT_EQ(StyleCategoriesByView(m).find("Failed"), std::string::npos);

  const RunResult pulled = m.Pull();
  ASSERT_EQ(pulled.exitCode, 0) << pulled.out << pulled.err;
  const std::string categories = StyleCategoriesByView(m);
  EXPECT_EQ(categories, ConditionsByView(m));
  EXPECT_NE(categories.find("|Very poor|Failed|,"), std::string::npos) << categories;
  // The worst grade takes the ramp's red in every kind of view; the one before it moves towards
  // orange.
  EXPECT_EQ(m.Db().Scalar(
                "SELECT string_agg(DISTINCT c.label || '=' || regexp_replace((xpath('//renderer-v2/"
                "symbols/symbol[@name=\"' || c.symbol || '\"]/layer/Option/Option[@name=\"color\" "
                "or @name=\"line_color\"]/@value', styleqml))[1]::text, ',[0-9]+$', ''), ',') "
                "FROM layer_styles, unnest(xpath('//category/@label', styleqml)::text[], "
                "xpath('//category/@symbol', styleqml)::text[]) AS c(label, symbol) WHERE c.label "
                "IN ('Very poor', 'Failed')"),
            "Failed=215,25,28,Very poor=245,144,83");
}

TEST_F(PullToPull, AnUnmanagedTableStopsOnlyTheLayerRefreshUntilItIsRemoved) {
  PulledMirror& m = *mirror_;
  // A user's table takes the name of a view the next list brings.
  ASSERT_EQ("", Exec(m, "CREATE TABLE kr.parks_street_tree_none_none_line (id integer)"));
  const std::string before = LayerState(m);
  m.ServeConfigList(LaterConfigurationList());
  const RunResult failed = m.Pull();
  EXPECT_EQ(failed.exitCode, 1) << failed.out << failed.err;

  // The batch is stored and published, and the message says so and why the layers were not
  // refreshed; the layers are as they were.
  const std::string batch = m.Db().Scalar(
      "SELECT batch_id FROM _korvel_sync_batches ORDER BY server_timestamp DESC LIMIT 1");
  const std::string refusal =
      "an unmanaged object already uses the name kr.parks_street_tree_none_none_line: korvel-cli "
      "replaces only the "
      "views it created; rename or remove that object";
  EXPECT_NE(ReadFile(m.WorkPath("korvelcli.log"))
                .find("\"error\":\"PostgreSQL batch " + batch +
                      " imported and published, but QGIS layer refresh failed; it will be retried "
                      "on the next pull: " +
                      refusal + "\""),
            std::string::npos)
      << failed.out << failed.err;
  EXPECT_EQ(Published(m), Published(m.Answers().secondFacts.publishedAfter));
  EXPECT_EQ(
      m.Db().Scalar(
          "SELECT count(*) FROM _korvel_sync_batches WHERE asset_components_published_at IS NULL"),
      "0");
  EXPECT_EQ(LayerState(m), before);

  // With the table gone, the next pull (nothing new to fetch) refreshes the layers.
  ASSERT_EQ("", Exec(m, "DROP TABLE kr.parks_street_tree_none_none_line"));
  const RunResult retried = m.Pull();
  ASSERT_EQ(retried.exitCode, 0) << retried.out << retried.err;
  const auto published = m.PublishedRowsByView(LaterConfigurationLayers());
  EXPECT_EQ(m.Views("kr"), Names(published));
  EXPECT_EQ(m.ShapesReadByView(), published);
  EXPECT_EQ(StyledViews(m), m.Views("kr"));

  // sync rebuild refreshes them too: a view a user dropped and replaced by a table of its own
  // stops the rebuild's refresh, not its publishing; once the table is gone the view is back.
  ASSERT_EQ("", Exec(m,
                     "DROP VIEW kr.water_valve_none_none_line; "
                     "CREATE TABLE kr.water_valve_none_none_line (id integer)"));
  const RunResult stopped = m.Rebuild();
  EXPECT_EQ(stopped.exitCode, 1) << stopped.out << stopped.err;
  EXPECT_NE(ReadFile(m.WorkPath("korvelcli.log"))
                .find("\"error\":\"PostgreSQL published data rebuilt, but QGIS layer refresh "
                      "failed; it can be retried "
                      "on the next pull or rebuild: an unmanaged object already uses the name "
                      "kr.water_valve_none_none_line: korvel-cli replaces only the views it "
                      "created; rename or remove "
                      "that object\""),
            std::string::npos)
      << stopped.out << stopped.err;
  EXPECT_EQ(Published(m), Published(m.Answers().secondFacts.publishedAfter));
  ASSERT_EQ("", Exec(m, "DROP TABLE kr.water_valve_none_none_line"));
  const RunResult rebuilt = m.Rebuild();
  ASSERT_EQ(rebuilt.exitCode, 0) << rebuilt.out << rebuilt.err;
  EXPECT_EQ(m.ShapesReadByView(), published);
  EXPECT_EQ(StyledViews(m), m.Views("kr"));
}

}  // namespace
}  // namespace korvel::testing
