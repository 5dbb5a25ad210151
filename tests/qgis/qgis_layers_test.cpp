// What a GIS officer sees: a mirror pulled by the built program from a generated data set, and
// Debian's QGIS, headless, opening every layer view through its PostgreSQL provider and every
// layer of the exported GeoPackage, applying the default style stored with it, and drawing two
// of them as a condition map.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <tuple>

#include "core/json_write.hpp"
#include "layers/style.hpp"
#include "support/gpkg_fixture.hpp"
#include "support/pulled_mirror.hpp"
#include "support/test_cluster.hpp"

namespace korvel::testing {
namespace {

// Debian's interpreter: the one python3-qgis installs into, whatever else is on PATH.
constexpr const char* kPython = "/usr/bin/python3";

using FieldColumns = std::map<std::string, std::string>;

// Expression fields of the styles and the view columns that must hold the same values. The
// pipe form's Class, quoted and coinciding labels (its component form's Material has no column:
// the asset's Material came first), and the valve's Notes, which its component form shares.
const FieldColumns kPipeFields = {
    {"Class [Asset]", "asset_class_2"},
    {"Material [Asset]", "asset_material"},
    {"Size [Asset]", "asset_size"},
    {"Size (1) [Asset]", "asset_size-1"},
    {"size [Asset]", "asset_size_2"},
    {"_p-installed [Asset]", "asset_p-installed"},
    {"O'Brien \"Yard\" [Asset]", "asset_obrien-yard"},
    {"Install year [Component]", "component_install-year"},
    {"Install year (1) [Component]", "component_install-year-1"},
    {"Notes <m> & \\ 'x' [Component]", "component_notes-m-and-x"},
};
const FieldColumns kValveFields = {
    {"Turns to close [Asset]", "asset_turns-to-close"},
    {"Notes <m> & \\ 'x' [Asset]", "asset_notes-m-and-x"},
    {"Install year [Component]", "component_install-year"},
};

class QGISOnAPulledMirror : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTestCluster())
      GTEST_SKIP() << "no test cluster: run through tests/support/with-postgres";
    const RunResult probe = RunProgram(kPython, {"-c", "import qgis.core"}, {});
    if (probe.exitCode != 0)
      GTEST_SKIP() << "python3-qgis is not installed (scripts/setup installs it)";
  }

  RunResult CheckInQGIS(const PulledMirror& mirror, const std::string& layers,
                        const std::string& more) {
    WriteFile(dir_ / "expected.json",
              R"({"schemas":["kr","pozi"],"layers":[)" + layers + "]," + more + "}");
    const auto s = mirror.Db().Settings();
    RunOptions options;
    options.env = {{"QT_QPA_PLATFORM", "offscreen"},
                   {"HOME", dir_.path()},
                   {"XDG_RUNTIME_DIR", dir_.path()},
                   {"PGHOST", s.host},
                   {"PGPORT", std::to_string(s.port)},
                   {"PGDATABASE", s.database},
                   {"PGUSER", s.user},
                   {"PGPASSWORD", s.password}};
    return RunProgram(
        kPython, {std::string(KORVEL_TESTS_DIR) + "/qgis/check_layers.py", dir_ / "expected.json"},
        options);
  }

  TempDir dir_;
};

// The colours of the generated data set's grades, good to poor, on the fixed ramp.
const std::map<std::string, std::string> kGradeColours = {{"Very good", "#1a9641"},
                                                          {"Good", "#a6d96a"},
                                                          {"Fair", "#e6c229"},
                                                          {"Poor", "#fdae61"},
                                                          {"Very poor", "#d7191c"}};

std::string Hex(const layers::Colour& c) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", c.r, c.g, c.b);
  return text;
}

// The renderer a view's style must give: its grades in order, or one symbol in its layer's
// colour when its components have none.
std::string Renderer(const PulledMirror& mirror, const std::string& view) {
  const std::string grades = mirror.Db().Scalar(
      "SELECT coalesce(string_agg(l, ',' ORDER BY r, l), '') FROM (SELECT condition_label AS l, "
      "min(condition_raw) AS r FROM kr." +
      view + " WHERE condition_label IS NOT NULL GROUP BY 1) AS s");
  JSONWriter w;
  w.BeginObject();
  if (grades.empty()) {
    const std::string layer = view.substr(0, view.rfind('_'));
    w.Key("type").String("singleSymbol").Key("colour").String(Hex(layers::LayerColour(layer)));
    return w.EndObject().str();
  }
  w.Key("type").String("categorizedSymbol").Key("categories").BeginArray();
  for (size_t start = 0; start <= grades.size();) {
    const size_t end = std::min(grades.find(',', start), grades.size());
    const std::string grade = grades.substr(start, end - start);
    start = end + 1;
    w.BeginArray().String(grade).String(grade).String(kGradeColours.at(grade)).EndArray();
  }
  w.BeginArray().String("").String("No condition").String("#969696").EndArray();
  return w.EndArray().EndObject().str();
}

// The plain style of a view that belongs to no layer: one symbol in its name's colour.
std::string PlainRenderer(const std::string& view) {
  JSONWriter w;
  w.BeginObject().Key("type").String("singleSymbol");
  w.Key("colour").String(Hex(layers::LayerColour(view)));
  return w.EndObject().str();
}

std::string Layer(const std::string& schema, const std::string& table, const std::string& type,
                  int64_t count, bool styled, const FieldColumns& fields,
                  const std::string& renderer = "", bool plain = false) {
  JSONWriter w;
  w.BeginObject().Key("schema").String(schema).Key("table").String(table).Key("type").String(type);
  w.Key("srid").Int(kMirrorEPSG).Key("count").Int(count).Key("styled").Bool(styled);
  w.Key("plain").Bool(plain);
  w.Key("fields").BeginObject();
  for (const auto& [field, column] : fields) w.Key(field).String(column);
  w.EndObject();
  if (!renderer.empty()) w.Key("renderer").Raw(renderer);
  w.EndObject();
  return w.str();
}

TEST_F(QGISOnAPulledMirror, EveryLayerOpensAsAConditionMapWithItsTypeSRIDFeaturesAndStyle) {
  PulledMirror mirror({.records = 400, .seed = 7, .faults = {}});
  ASSERT_EQ(mirror.Problem(), "");
  const RunResult configured = mirror.Configure();
  ASSERT_EQ(configured.exitCode, 0) << configured.out << configured.err;
  const RunResult pulled = mirror.Pull();
  ASSERT_EQ(pulled.exitCode, 0) << pulled.out << pulled.err;

  std::filesystem::create_directories(mirror.WorkPath("field"));
  const RunResult cached = mirror.Cache("field");
  ASSERT_EQ(cached.exitCode, 0) << cached.out << cached.err;

  // Every view of every layer, the empty ones too, with the rows the published tables hold;
  // in the GeoPackage the views with rows, under their schema-qualified names.
  const std::map<std::string, int64_t> rows = mirror.PublishedRowsByView(HardConfigurationLayers());
  std::string layers, exported;
  for (const auto& [view, count] : rows) {
    const bool pipe = view.starts_with("water_pipe_"), valve = view.starts_with("water_valve_");
    const std::string type = view.ends_with("_point")  ? "MultiPoint"
                             : view.ends_with("_line") ? "MultiLineString"
                                                       : "MultiPolygon";
    const FieldColumns& fields = pipe ? kPipeFields : valve ? kValveFields : FieldColumns{};
    const std::string renderer = Renderer(mirror, view);
    layers += Layer("kr", view, type, count, true, fields, renderer) + ",";
    if (count > 0) {
      exported += std::string(exported.empty() ? "" : ",") +
                  Layer("", "kr." + view, type, count, true, fields, renderer);
    }
  }
  layers += Layer("pozi", "search", "Point", mirror.PublishedSearchRows(), true, {},
                  PlainRenderer("search"), true);
  // A line layer and a point layer that have every grade, drawn together.
  const std::string png = dir_ / "condition_map.png";
  const std::string gpkg = mirror.WorkPath("field/korvel_cache.gpkg");
  const RunResult r =
      CheckInQGIS(mirror, layers,
                  R"("geopackage":{"path":")" + JSONEscaped(gpkg) + R"(","layers":[)" + exported +
                      R"(]},"render":{"layers":[["kr","parks_furniture_bench_none_point"],)"
                      R"(["kr","buildings_hall_none_none_line"]],"png":")" +
                      JSONEscaped(png) + "\"}");
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("kr.water_pipe_reticulation_none_f4e4_point: MultiPoint 28355 "),
            std::string::npos)
      << r.out << r.err;
  EXPECT_NE(r.out.find("GeoPackage kr.buildings_hall_none_none_line: MultiLineString 28355 "),
            std::string::npos)
      << r.out << r.err;
  EXPECT_TRUE(FileExists(png));
  if (const char* keep = std::getenv("KORVEL_KEEP_RENDER"); keep != nullptr) {
    std::filesystem::copy_file(png, keep, std::filesystem::copy_options::overwrite_existing);
  }
}

// The same layers in a GeoPackage mirror, which QGIS opens as a file with its OGR provider: no
// server, every layer listed with its type and EPSG, each styled by the style stored in it.
class QGISOnAPulledGeoPackage : public GpkgSyncTest {
 protected:
  void SetUp() override {
    const RunResult probe = RunProgram(kPython, {"-c", "import qgis.core"}, {});
    if (probe.exitCode != 0)
      GTEST_SKIP() << "python3-qgis is not installed (scripts/setup installs it)";
    GpkgSyncTest::SetUp();
  }
};

TEST_F(QGISOnAPulledGeoPackage, EveryLayerOpensWithItsTypeSRIDFeaturesAndStyle) {
  ServeHardDataset(service_, {.records = 400, .seed = 7, .faults = {}}, kToken);
  const RunResult pulled = Pull();
  ASSERT_EQ(pulled.exitCode, 0) << pulled.out << pulled.err;

  // The layers with rows (those a GeoPackage lists, as SQL Server's catalogue does), counted in
  // the published tables rather than through the views.
  std::string layers;
  int64_t listed = 0;
  for (const MirrorLayer& layer : HardConfigurationLayers()) {
    for (const char* kind : {"point", "line", "poly"}) {
      const std::string column = std::string(kind) == "poly" ? "polygon" : kind;
      std::string id = layer.configID;
      for (size_t at = id.find('\''); at != std::string::npos; at = id.find('\'', at + 2))
        id.insert(at, "'");
      const int64_t count = Number(
          "SELECT count(*) FROM korvel_components c JOIN korvel_assets a ON a.asset_record_id = "
          "c.asset_record_id JOIN korvel_geometry g ON g.shape_record_id = c.shape_record_id "
          "JOIN korvel_layer_geometry l ON l.fid = g.fid WHERE l." +
          column + " IS NOT NULL AND a.asset_config_id = '" + id + "'");
      if (count == 0) continue;
      const std::string view = layer.name + "_" + kind;
      const bool pipe = view.starts_with("water_pipe_"), valve = view.starts_with("water_valve_");
      const std::string type = std::string(kind) == "point"  ? "MultiPoint"
                               : std::string(kind) == "line" ? "MultiLineString"
                                                             : "MultiPolygon";
      layers += Layer("kr", view, type, count, true,
                      pipe    ? kPipeFields
                      : valve ? kValveFields
                              : FieldColumns{}) +
                ",";
      ++listed;
    }
  }
  EXPECT_GT(listed, 5);
  // The views of no layer open with their plain style, not in a colour QGIS picks.
  for (const auto& [view, type, column] :
       {std::tuple{"korvel_asset_components_point", "MultiPoint", "point"},
        {"korvel_asset_components_line", "MultiLineString", "line"},
        {"korvel_asset_components_polygon", "MultiPolygon", "polygon"}}) {
    const int64_t count = Number(
        std::string("SELECT count(*) FROM korvel_components c JOIN korvel_assets a ON "
                    "a.asset_record_id = c.asset_record_id JOIN korvel_geometry g ON "
                    "g.shape_record_id = c.shape_record_id JOIN korvel_layer_geometry l ON l.fid = "
                    "g.fid WHERE l.") +
        column + " IS NOT NULL");
    layers += Layer("", view, type, count, true, {}, PlainRenderer(view), true) + ",";
  }
  layers += Layer("pozi", "search", "Point", Number("SELECT count(*) FROM \"pozi.search\""), true,
                  {}, PlainRenderer("search"), true);
  TempDir dir;
  WriteFile(dir.path() + "/expected.json", R"({"schemas":["kr","pozi"],"gpkg":)" +
                                               JSONWriter().String(path_).str() + R"(,"layers":[)" +
                                               layers + "]}");
  RunOptions options;
  options.env = {
      {"QT_QPA_PLATFORM", "offscreen"}, {"HOME", dir.path()}, {"XDG_RUNTIME_DIR", dir.path()}};
  const RunResult r = RunProgram(
      kPython,
      {std::string(KORVEL_TESTS_DIR) + "/qgis/check_layers.py", dir.path() + "/expected.json"},
      options);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("kr.water_pipe_reticulation_none_f4e4_point: MultiPoint 28355 "),
            std::string::npos)
      << r.out << r.err;
}

}  // namespace
}  // namespace korvel::testing
