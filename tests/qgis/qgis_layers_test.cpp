// What a GIS officer sees: Debian's QGIS, headless, opens every layer view of a refreshed mirror
// through its PostgreSQL provider and applies the default style stored with it.

#include <gtest/gtest.h>

#include "core/json_write.hpp"
#include "db/layer_sql.hpp"
#include "layers/refresh.hpp"
#include "support/published_data.hpp"
#include "support/test_support.hpp"

namespace korvel::testing {
namespace {

// Debian's interpreter: the one python3-qgis installs into, whatever else is on PATH.
constexpr const char* kPython = "/usr/bin/python3";

struct ExpectedLayer {
  std::string schema;
  std::string table;
  std::string type;
  int64_t count;
  bool styled;
  // Expression fields the style must add, and their values on one feature (see check_layers.py).
  std::string values = "{}";
};

class QGISLayers : public PublishedDataTest {
 protected:
  void SetUp() override {
    const RunResult probe = RunProgram(kPython, {"-c", "import qgis.core"}, {});
    if (probe.exitCode != 0) GTEST_SKIP() << "python3-qgis is not installed (scripts/setup installs it)";
    PublishedDataTest::SetUp();
  }

  RunResult CheckInQGIS(const std::vector<ExpectedLayer>& layers) {
    JSONWriter w;
    w.BeginObject().Key("schemas").BeginArray().String("kr").String("pozi").EndArray();
    w.Key("layers").BeginArray();
    for (const ExpectedLayer& l : layers) {
      w.BeginObject().Key("schema").String(l.schema).Key("table").String(l.table).Key("type").String(l.type);
      w.Key("srid").Int(kEPSG).Key("count").Int(l.count).Key("styled").Bool(l.styled);
      w.Key("values").Raw(l.values);
      w.EndObject();
    }
    w.EndArray().EndObject();
    WriteFile(dir_ / "expected.json", w.str());

    const auto s = Settings();
    RunOptions options;
    options.env = {{"QT_QPA_PLATFORM", "offscreen"}, {"HOME", dir_.path()}, {"XDG_RUNTIME_DIR", dir_.path()},
                   {"PGHOST", s.host},           {"PGPORT", std::to_string(s.port)},
                   {"PGDATABASE", s.database},   {"PGUSER", s.user},
                   {"PGPASSWORD", s.password}};
    return RunProgram(kPython, {std::string(KORVEL_TESTS_DIR) + "/qgis/check_layers.py", dir_ / "expected.json"},
                      options);
  }

  TempDir dir_;
};

TEST_F(QGISLayers, EveryLayerViewOpensWithItsTypeSRIDFeaturesAndStyle) {
  AddClassification("asset/1", "asset", std::nullopt, "Water", "Pipe",
                    R"({"attributes":[{"field_uid":"a","label":"Pipe Material"},{"field_uid":"b","label":"Class"}]})");
  AddClassification("classification/2", "component", "asset/1", std::nullopt, std::nullopt,
                    R"({"attributes":[{"field_uid":"m","label":"O'Brien \"Yard\""}]})");
  AddClassification("asset/3", "asset", std::nullopt, "Sewer", std::nullopt, std::nullopt);
  AddAsset("A1", "asset/1", R"({"Class":"Trunk","Pipe Material":"PVC"})");
  AddComponent("C1", "A1", "classification/2", R"({"O'Brien \"Yard\"":"north"})", "POINT(1 2)");
  AddComponent("C2", "A1", "classification/2", "{}", "MULTIPOINT((3 4),(5 6))");
  AddComponent("C3", "A1", "classification/2", "{}", "LINESTRING(0 0,1 1)");
  AddComponent("C4", "A1", "classification/2", "{}", "POLYGON((0 0,4 0,4 4,0 4,0 0))");
  AddAsset("A2", "asset/3", "{}");
  AddComponent("D1", "A2", "asset/3", "{}", "POINT(7 8)");

  auto db = Connect();
  ASSERT_TRUE(layers::RefreshQGISLayers(*db, kEPSG, db::PostgresLayerSql()));

  // The water layers' styles add one expression field per custom attribute; on the point layer
  // they read the custom data of C1.
  const std::string fields = R"("Pipe Material [Asset]":"PVC","Class [Asset]":"Trunk",)"
                             R"("O'Brien \"Yard\" [Component]":"north")";
  const std::vector<ExpectedLayer> layers = {
      {"kr", "sewer_none_none_none_line", "MultiLineString", 0, true},
      {"kr", "sewer_none_none_none_point", "MultiPoint", 1, true},
      {"kr", "sewer_none_none_none_poly", "MultiPolygon", 0, true},
      {"kr", "water_pipe_none_none_line", "MultiLineString", 1, true, "{" + fields + "}"},
      {"kr", "water_pipe_none_none_point", "MultiPoint", 2, true, R"({"component_record_id":"C1",)" + fields + "}"},
      {"kr", "water_pipe_none_none_poly", "MultiPolygon", 1, true, "{" + fields + "}"},
      {"pozi", "search", "Point", 2, false},
  };
  const RunResult r = CheckInQGIS(layers);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("kr.water_pipe_none_none_point: MultiPoint 28355 2 features, styled"), std::string::npos)
      << r.out << r.err;
}

}  // namespace
}  // namespace korvel::testing
