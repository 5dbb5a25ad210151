// The QGIS layer refresh on a real PostgreSQL + PostGIS server: the layer views, their columns
// and geometry types in PostGIS's own catalogue, the search view, the default styles, and what
// a second refresh replaces, drops and refuses.

#include <gtest/gtest.h>

#include "db/layer_sql.hpp"
#include "db/postgres/backend.hpp"
#include "layers/layers.hpp"
#include "layers/refresh.hpp"
#include "layers/style.hpp"
#include "support/log_capture.hpp"
#include "support/published_data.hpp"

namespace korvel::testing {
namespace {

// Labels whose slugs coincide, with an apostrophe and double quotes, and labels whose column
// names are already columns of the view (asset_class, asset_config_id, component_status_code).
const std::string kWaterAssetForm =
    R"({"attributes":[{"field_uid":"a","label":"Pipe Material"},{"field_uid":"b","label":"pipe material"},)"
    R"({"field_uid":"c","label":"O'Brien \"Yard\""},{"field_uid":"d","label":"Class"},)"
    R"({"field_uid":"e","label":"config_id"}]})";
const std::string kWaterComponentForm =
    R"({"attributes":[{"field_uid":"m","label":"Material"},{"field_uid":"a","label":"Pipe Material"},)"
    R"({"field_uid":"s","label":"Status Code"},{"field_uid":"t","label":"status_code"},)"
    R"({"field_uid":"h","label":"Depth <m> & \\ Notes"}]})";
const std::string kSewerConfig = "asset/O'Neil \"x\"";

const std::string kSourceColumns =
    "fid,component_record_id,asset_record_id,component_config_id,component_description,asset_class,"
    "asset_type,"
    "asset_subtype,asset_group,component_group,component_custom_data,shape_record_id,published_at,"
    "asset_description,asset_custom_data,shape,shape_type,component_status_code,condition_label,"
    "condition_raw,"
    "condition_function_id,condition_factors,condition_information,condition_modified_at,condition_"
    "modified_by,"
    "treatment_uid,treatment_label,treatment_description,treatment_cost_units,treatment_unit_of_"
    "measure,"
    "treatment_unit_rate,treatment_cost_method,treatment_cost_label,treatment_default_life,"
    "next_treatment_description,next_treatment_reason,next_treatment_fixed_price,"
    "next_treatment_cost_units_override,next_treatment_cost_unit_factor,next_treatment_expected_"
    "date,"
    "next_treatment_type,next_treatment_uid,next_treatment_label,next_treatment_unit_of_measure,"
    "next_treatment_unit_rate,next_treatment_cost_units,next_treatment_type_label,"
    "next_treatment_cost_units_label,next_treatment_cost_label";

class LayerRefresh : public PublishedDataTest {
 protected:
  void SetUp() override {
    PublishedDataTest::SetUp();
    if (IsSkipped()) return;
    AddClassification("asset/1", "asset", std::nullopt, "Water", "Pipe", kWaterAssetForm);
    AddClassification("classification/2", "component", "asset/1", std::nullopt, std::nullopt,
                      kWaterComponentForm);
    AddClassification(kSewerConfig, "asset", std::nullopt, "Sewer", std::nullopt, std::nullopt);

    AddAsset(
        "A1", "asset/1",
        R"({"Class":12.50,"O'Brien \"Yard\"":"it's \"ok\"","Pipe Material":"PVC","config_id":{"x":1},)"
        R"("pipe material":"pvc"})");
    AddComponent(
        "C1", "A1", "classification/2",
        R"({"Depth <m> & \\ Notes":"1.5 m","Material":"Steel","Status Code":true,"status_code":["a"]})",
        "POINT(1 2)");
    AddComponent("C2", "A1", "classification/2", "{}", "MULTIPOINT((3 4),(5 6))");
    AddComponent("C3", "A1", "classification/2", "{}", "LINESTRING(0 0,1 1)");
    AddComponent("C4", "A1", "classification/2", "{}", "CIRCULARSTRING(0 0,1 1,2 0)");
    AddComponent("C5", "A1", "classification/2", "{}", "POLYGON((0 0,4 0,4 4,0 4,0 0))");
    AddComponent("C6", "A1", "classification/2", "{}",
                 "MULTIPOLYGON(((10 10,11 10,11 11,10 10)),((20 20,21 20,21 21,20 20)))");
    AddComponent("C7", "A1", "classification/2", "{}", "");
    AddAsset("A2", kSewerConfig, "{}");
    AddComponent("D1", "A2", "asset/x", "{}", "POINT(7 8)");
    AddAsset("A3", "asset/1", "{}");
  }

  Result<layers::RefreshOutcome> Refresh() {
    auto db = Connect();
    return layers::RefreshQGISLayers(*db, kEPSG, db::PostgresLayerSql());
  }

  // What a refresh may change, as one text: the views in kr and pozi with their geometry
  // catalogue rows, the style rows and the register of managed views.
  std::string LayerState() {
    return Scalar(
        "SELECT concat_ws(E'\\n', "
        "(SELECT string_agg(f_table_schema || '.' || f_table_name || ':' || type || ':' || srid, "
        "',' "
        "ORDER BY f_table_schema, f_table_name) FROM geometry_columns WHERE f_table_schema IN "
        "('kr', 'pozi')), "
        "(SELECT string_agg(f_table_name || ':' || owner || ':' || useasdefault, ',' ORDER BY "
        "f_table_name, owner) FROM layer_styles), "
        "(SELECT string_agg(view_schema || '.' || view_name, ',' ORDER BY view_schema, view_name) "
        "FROM "
        "_korvel_managed_views), "
        "(SELECT string_agg(table_name, ',' ORDER BY table_name) FROM information_schema.tables "
        "WHERE "
        "table_schema = 'kr'))");
  }

  std::string Columns(const std::string& view) {
    return Scalar(
        "SELECT string_agg(column_name, ',' ORDER BY ordinal_position) FROM "
        "information_schema.columns "
        "WHERE table_schema = 'kr' AND table_name = '" +
        view + "'");
  }
};

TEST_F(LayerRefresh, ViewsColumnsCatalogueAndStyles) {
  ASSERT_TRUE(Refresh());

  // Every view typed with its kind and the EPSG in PostGIS's own catalogue, empty ones too.
  EXPECT_EQ(Scalar("SELECT string_agg(f_table_schema || '.' || f_table_name || ':' || type || ':' "
                   "|| srid, ',' "
                   "ORDER BY f_table_schema, f_table_name) FROM geometry_columns WHERE "
                   "f_table_schema IN ('kr', "
                   "'pozi')"),
            "kr.sewer_none_none_none_line:MULTILINESTRING:28355,kr.sewer_none_none_none_point:"
            "MULTIPOINT:28355,"
            "kr.sewer_none_none_none_poly:MULTIPOLYGON:28355,kr.water_pipe_none_none_line:"
            "MULTILINESTRING:28355,"
            "kr.water_pipe_none_none_point:MULTIPOINT:28355,kr.water_pipe_none_none_poly:"
            "MULTIPOLYGON:28355,"
            "pozi.search:POINT:28355");

  // Columns: the source view's, the asset configuration, then one per label, numbered after
  // the names the view already has.
  const std::string custom =
      ",asset_config_id,asset_pipe-material,asset_pipe-material_2,asset_obrien-yard,asset_class_2,"
      "asset_config_id_2,component_material,component_status-code,component_status_code_2,"
      "component_depth-m-and-notes";
  EXPECT_EQ(Columns("water_pipe_none_none_point"), kSourceColumns + custom);
  EXPECT_EQ(Columns("water_pipe_none_none_poly"), kSourceColumns + custom);
  EXPECT_EQ(Columns("sewer_none_none_none_line"), kSourceColumns + ",asset_config_id");

  // Rows by kind and configuration; single and multi-part shapes and curves all readable.
  EXPECT_EQ(Scalar("SELECT string_agg(component_record_id || ':' || ST_AsText(shape), ',' ORDER BY "
                   "component_record_id) FROM "
                   "kr.water_pipe_none_none_point"),
            "C1:MULTIPOINT((1 2)),C2:MULTIPOINT((3 4),(5 6))");
  EXPECT_EQ(
      Scalar("SELECT string_agg(component_record_id || ':' || GeometryType(shape), ',' ORDER BY "
             "component_record_id) FROM "
             "kr.water_pipe_none_none_line"),
      "C3:MULTILINESTRING,C4:MULTILINESTRING");
  EXPECT_EQ(Scalar("SELECT count(*) FROM kr.water_pipe_none_none_poly"), "2");
  EXPECT_EQ(Scalar("SELECT string_agg(component_record_id || ':' || asset_config_id, ',') FROM "
                   "kr.sewer_none_none_none_point"),
            "D1:" + kSewerConfig);

  // Custom columns read as JSON_VALUE does: a scalar's text as written, NULL for an object, an
  // array or a missing member.
  EXPECT_EQ(
      Scalar(
          "SELECT concat_ws('|', coalesce(\"asset_pipe-material\", 'NULL'), "
          "coalesce(\"asset_pipe-material_2\", "
          "'NULL'), coalesce(\"asset_obrien-yard\", 'NULL'), coalesce(asset_class_2, 'NULL'), "
          "coalesce(asset_config_id_2, 'NULL'), coalesce(component_material, 'NULL'), "
          "coalesce(\"component_status-code\", 'NULL'), coalesce(component_status_code_2, 'NULL'), "
          "\"component_depth-m-and-notes\", asset_class) FROM kr.water_pipe_none_none_point "
          "WHERE component_record_id = 'C1'"),
      "PVC|pvc|it's \"ok\"|12.50|NULL|Steel|true|NULL|1.5 m|Class of A1");

  // One search row per asset with a shape, a point on the union of its shapes.
  EXPECT_EQ(Scalar("SELECT string_agg(display_text || ':' || search_text || ':' || "
                   "pozi_search_category || ':' || "
                   "GeometryType(shape) || ':' || ST_SRID(shape), ',' ORDER BY display_text) FROM "
                   "pozi.search"),
            "A1:A1:Class of A1:POINT:28355,A2:A2:Class of A2:POINT:28355");

  // Each layer view's default style, written by korvel-cli: its layer's QML document with a
  // symbology; no component here has a condition, so one symbol.
  EXPECT_EQ(
      Scalar("SELECT string_agg(f_table_name, ',' ORDER BY f_table_name) FROM layer_styles WHERE "
             "f_table_catalog = current_database() AND f_table_schema = 'kr' AND f_geometry_column "
             "= 'shape' "
             "AND stylename = f_table_name AND useasdefault AND owner = 'korvel-cli' AND "
             "description LIKE "
             "'Written by korvel-cli%' AND update_time > now() - interval '1 hour'"),
      "sewer_none_none_none_line,sewer_none_none_none_point,sewer_none_none_none_poly,"
      "water_pipe_none_none_line,water_pipe_none_none_point,water_pipe_none_none_poly");
  auto layers = layers::BuildQGISLayers(
      {{"asset/1", "asset", "", {{"Water", "Pipe", std::nullopt, std::nullopt}}, kWaterAssetForm},
       {"classification/2", "component", "asset/1", {}, kWaterComponentForm}},
      63);
  ASSERT_TRUE(layers);
  EXPECT_EQ(Scalar("SELECT styleqml::text FROM layer_styles WHERE f_table_name = "
                   "'water_pipe_none_none_line'"),
            layers::LayerViewStyle(layers->front(), layers::qgisGeometryKinds[1], {}, {}));

  EXPECT_EQ(Scalar("SELECT string_agg(view_schema || '.' || view_name || ':' || property || '=' || "
                   "value, ',' ORDER "
                   "BY view_schema, view_name) FROM _korvel_managed_views"),
            "kr.sewer_none_none_none_line:korvel_cli_view=korvel-cli,kr.sewer_none_none_none_point:"
            "korvel_cli_view="
            "korvel-cli,kr.sewer_none_none_none_poly:korvel_cli_view=korvel-cli,kr.water_pipe_none_"
            "none_line:"
            "korvel_cli_view=korvel-cli,kr.water_pipe_none_none_point:korvel_cli_view=korvel-cli,"
            "kr.water_pipe_none_none_poly:korvel_cli_view=korvel-cli,pozi.search:korvel_cli_view="
            "korvel-cli");
}

TEST_F(LayerRefresh, LaterRefreshesReplaceInPlaceAndDropWhatDisappeared) {
  ASSERT_TRUE(Refresh());
  // A user's own default styles, one for a view that will go and one for a view that stays, and
  // a user's view that depends on a layer view that will go.
  Exec(
      "INSERT INTO layer_styles (f_table_catalog, f_table_schema, f_table_name, f_geometry_column, "
      "stylename, "
      "styleqml, useasdefault, owner) SELECT current_database(), 'kr', v, 'shape', 'mine', "
      "'<qgis/>', true, "
      "'gis_officer' FROM unnest(ARRAY['sewer_none_none_none_point', 'water_pipe_none_none_line']) "
      "AS v");
  Exec(
      "CREATE VIEW public.sewer_report AS SELECT component_record_id FROM "
      "kr.sewer_none_none_none_line");

  // The Sewer layer goes; the component form loses an attribute, so the Water views lose a column.
  Exec("DELETE FROM korvel_classifications WHERE config_id = " + Literal(kSewerConfig));
  Exec(
      "UPDATE korvel_classifications SET attribute_form_json = "
      "'{\"attributes\":[{\"field_uid\":\"a\",\"label\":\"Pipe Material\"}]}' WHERE config_id = "
      "'classification/2'");
  LogCapture log;
  ASSERT_TRUE(Refresh());

  EXPECT_EQ(Scalar("SELECT string_agg(table_name, ',' ORDER BY table_name) FROM "
                   "information_schema.views WHERE "
                   "table_schema = 'kr'"),
            "sewer_none_none_none_line,water_pipe_none_none_line,water_pipe_none_none_point,water_"
            "pipe_none_none_poly");
  EXPECT_NE(log.Lines().find(R"("level":"warn")"), std::string::npos);
  EXPECT_NE(
      log.Lines().find(
          R"(could not remove view \"kr\".\"sewer_none_none_none_line\". ERROR:  cannot drop view)"),
      std::string::npos)
      << log.Lines();
  EXPECT_NE(log.Lines().find(R"(Removed: \"kr\".\"sewer_none_none_none_point\")"),
            std::string::npos);
  EXPECT_EQ(Columns("water_pipe_none_none_point"),
            kSourceColumns +
                ",asset_config_id,asset_pipe-material,asset_pipe-material_2,asset_obrien-yard,"
                "asset_class_2,asset_config_id_2");

  // Styles of the dropped views are gone, the users' rows untouched, and a user's default
  // stays the one QGIS applies; the component views and pozi.search keep their plain ones.
  EXPECT_EQ(
      Scalar("SELECT string_agg(f_table_name || ':' || owner || ':' || useasdefault, ',' ORDER BY "
             "f_table_name, "
             "owner) FROM layer_styles"),
      "korvel_asset_components_line:korvel-cli:true,korvel_asset_components_point:korvel-cli:"
      "true,korvel_asset_components_polygon:korvel-cli:true,search:korvel-cli:true,"
      "sewer_none_none_none_point:gis_officer:true,water_pipe_none_none_line:gis_officer:true,"
      "water_pipe_none_none_line:korvel-cli:false,water_pipe_none_none_point:korvel-cli:true,"
      "water_pipe_none_none_poly:korvel-cli:true");
  // The view that could not go stays managed, so a later refresh drops it.
  EXPECT_EQ(
      Scalar("SELECT string_agg(view_name, ',' ORDER BY view_name) FROM _korvel_managed_views"),
      "search,sewer_none_none_none_line,water_pipe_none_none_line,water_pipe_none_none_point,"
      "water_pipe_none_none_poly");

  // Unchanged views are replaced in place: the same relation, so grants and dependants stay.
  const std::string oid = Scalar("SELECT 'kr.water_pipe_none_none_point'::regclass::oid");
  Exec("DROP VIEW public.sewer_report");
  auto again = Refresh();
  ASSERT_TRUE(again);
  EXPECT_EQ(Scalar("SELECT 'kr.water_pipe_none_none_point'::regclass::oid"), oid);
  EXPECT_EQ(Scalar("SELECT count(*) FROM information_schema.views WHERE table_name = "
                   "'sewer_none_none_none_line'"),
            "0");
  EXPECT_EQ(Scalar("SELECT count(*) FROM _korvel_managed_views"), "4");
  // The server's own definitions tell that none of them changed, the search view neither.
  EXPECT_EQ(again->changed, 0);
  EXPECT_EQ(again->layerViews, 3);

  // One more attribute changes the point view's definition: that one view is news.
  Exec(
      "UPDATE korvel_classifications SET attribute_form_json = "
      "'{\"attributes\":[{\"field_uid\":\"a\",\"label\":\"Pipe Material\"},"
      "{\"field_uid\":\"m\",\"label\":\"Material\"}]}' WHERE config_id = 'classification/2'");
  LogCapture changed;
  auto third = Refresh();
  ASSERT_TRUE(third);
  EXPECT_EQ(third->changed, 3);  // the component form is on every Water view
  EXPECT_NE(
      changed.Lines().find(R"({"level":"info","name":"\"kr\".\"water_pipe_none_none_point\"")"),
      std::string::npos)
      << changed.Lines();
  EXPECT_NE(changed.Lines().find(R"({"level":"debug","name":"\"pozi\".\"search\"")"),
            std::string::npos)
      << changed.Lines();
}

// A user's view on a layer view whose columns change: the refresh cannot replace the layer view
// without dropping the user's view, so it stops, names that view and says what to do, and
// changes nothing; once the user's view is out of the way, the next refresh goes through.
TEST_F(LayerRefresh, AUsersViewOnALayerViewWhoseColumnsChangeIsNamedWithTheWayOut) {
  ASSERT_TRUE(Refresh());
  Exec(
      "CREATE VIEW public.pipe_report AS SELECT component_record_id FROM "
      "kr.water_pipe_none_none_point");
  Exec(
      "UPDATE korvel_classifications SET attribute_form_json = "
      "'{\"attributes\":[{\"field_uid\":\"a\",\"label\":\"Pipe Material\"}]}' WHERE config_id = "
      "'classification/2'");
  const std::string before = LayerState();

  auto st = Refresh();
  ASSERT_FALSE(st);
  EXPECT_EQ(
      st.error().message(),
      "could not create QGIS view water_pipe_none_none_point: ERROR:  the columns of the view "
      "\"kr\".\"water_pipe_none_none_point\" changed, so it must be dropped and made again, but "
      "other objects depend on it: view pipe_report depends on view "
      "kr.water_pipe_none_none_point\nHINT:  Drop them (keep their definitions to create them "
      "again afterwards) and run korvel-cli sync pull again (korvel-cli never drops what it "
      "did not make).");
  EXPECT_EQ(LayerState(), before);

  Exec("DROP VIEW public.pipe_report");
  ASSERT_TRUE(Refresh());
  EXPECT_EQ(Columns("water_pipe_none_none_point").find("component_material"), std::string::npos);
}

TEST_F(LayerRefresh, AnUnmanagedTableOfTheSameNameStopsItBeforeAnythingChanges) {
  ASSERT_TRUE(Refresh());
  AddClassification("asset/3", "asset", std::nullopt, "Gas", std::nullopt, std::nullopt);
  Exec("DELETE FROM korvel_classifications WHERE config_id = " + Literal(kSewerConfig));
  Exec("CREATE TABLE kr.gas_none_none_none_line (id int)");
  const std::string before = LayerState();
  const std::string published = Scalar(
      "SELECT (SELECT count(*) FROM korvel_assets) || ',' || (SELECT count(*) FROM "
      "korvel_components) || ',' || (SELECT count(*) FROM korvel_geometry)");

  auto st = Refresh();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "an unmanaged object already uses the name kr.gas_none_none_none_line: korvel-cli "
            "replaces only the "
            "views it created; rename or remove that object");
  EXPECT_EQ(LayerState(), before);
  EXPECT_EQ(Scalar("SELECT (SELECT count(*) FROM korvel_assets) || ',' || (SELECT count(*) FROM "
                   "korvel_components) "
                   "|| ',' || (SELECT count(*) FROM korvel_geometry)"),
            published);

  // Once the table is out of the way, the next refresh does it all.
  Exec("DROP TABLE kr.gas_none_none_none_line");
  ASSERT_TRUE(Refresh());
  EXPECT_EQ(Scalar("SELECT string_agg(table_name, ',' ORDER BY table_name) FROM "
                   "information_schema.views WHERE "
                   "table_schema = 'kr'"),
            "gas_none_none_none_line,gas_none_none_none_point,gas_none_none_none_poly,water_pipe_"
            "none_none_line,"
            "water_pipe_none_none_point,water_pipe_none_none_poly");
}

}  // namespace
}  // namespace korvel::testing

namespace korvel::testing {
namespace {

TEST_F(LayerRefresh, ConditionCategoriesFollowTheDataOnEveryRefresh) {
  // The categories of a view's stored style, "value=label" in order, read by the server's own
  // XML functions.
  const auto categories = [this](const std::string& view) {
    return Scalar(
        "SELECT string_agg(v::text || '=' || l::text, ',' ORDER BY n) FROM layer_styles, "
        "unnest(xpath('//renderer-v2/categories/category/@value', styleqml), "
        "xpath('//renderer-v2/categories/category/@label', styleqml)) WITH ORDINALITY AS c(v, l, "
        "n) WHERE owner = 'korvel-cli' AND f_table_name = " +
        Literal(view));
  };
  Exec(
      "UPDATE korvel_components SET condition_label = c.label, condition_raw = c.raw FROM "
      "(VALUES ('C1', 'Poor', 4), ('C2', 'Very good', 1), ('C3', 'Good', 2), ('C4', 'Good', 2)) "
      "AS c(id, label, raw) WHERE component_record_id = c.id");
  ASSERT_TRUE(Refresh());
  EXPECT_EQ(categories("water_pipe_none_none_point"),
            "Very good=Very good,Poor=Poor,=No condition");
  EXPECT_EQ(categories("water_pipe_none_none_line"), "Good=Good,=No condition");
  // No conditions on the polygons: one symbol.
  EXPECT_EQ(categories("water_pipe_none_none_poly"), "NULL");
  EXPECT_EQ(Scalar("SELECT (xpath('//renderer-v2/@type', styleqml))[1]::text FROM layer_styles "
                   "WHERE f_table_name = 'water_pipe_none_none_poly'"),
            "singleSymbol");

  // A new grade appears, an old one goes: the next refresh writes the categories the data has.
  Exec(
      "UPDATE korvel_components SET condition_label = 'Failed', condition_raw = 9 WHERE "
      "component_record_id = 'C2';"
      "UPDATE korvel_components SET condition_label = 'Fair', condition_raw = NULL WHERE "
      "component_record_id = 'C5';");
  ASSERT_TRUE(Refresh());
  EXPECT_EQ(categories("water_pipe_none_none_point"), "Poor=Poor,Failed=Failed,=No condition");
  EXPECT_EQ(categories("water_pipe_none_none_poly"), "Fair=Fair,=No condition");
  // The six layer views', and a plain one each for the component views and pozi.search.
  EXPECT_EQ(Scalar("SELECT count(*) FROM layer_styles WHERE owner = 'korvel-cli'"), "10");
  EXPECT_EQ(Scalar("SELECT string_agg(f_table_schema || '.' || f_table_name, ',' ORDER BY "
                   "f_table_schema, f_table_name) FROM layer_styles WHERE owner = 'korvel-cli' "
                   "AND f_table_schema <> 'kr'"),
            "pozi.search,public.korvel_asset_components_line,public.korvel_asset_components_"
            "point,public.korvel_asset_components_polygon");
}

}  // namespace
}  // namespace korvel::testing
