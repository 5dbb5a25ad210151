// Measures the QGIS layer refresh on PostgreSQL + PostGIS over a generated mirror, and what a
// GIS client pays to read one layer view whole.
//
//   tests/support/with-postgres build/bench/layer_refresh_bench [components] [layers]
//                                                      (default 200000 components, 50 layers)
//
// It applies the sync schema to the cluster's "postgres" database (the throwaway cluster of
// tests/support/with-postgres), stores `layers` asset configurations with ten custom attributes
// each, half as many assets as components, and one shape per component (points, lines and
// polygons in turn) graded on five conditions or none, all set-based. Then it prints the time of
// reading the condition labels the styles are made from, of a first refresh (every view
// created), of a second one (every view replaced), and of reading the largest layer view with
// and without its custom columns.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "db/layer_sql.hpp"
#include "db/postgres/backend.hpp"
#include "db/postgres/postgres.hpp"
#include "layers/refresh.hpp"
#include "support/test_cluster.hpp"
#include "sync/sync_handler.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int64_t kEPSG = 28355;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

template <class T>
void Check(const korvel::Result<T>& r, const char* what) {
  if (!r) {
    std::fprintf(stderr, "%s: %s\n", what, r.error().message().c_str());
    std::exit(1);
  }
}

korvel::Status Run(korvel::db::Database& db, const std::string& sql) {
  auto r = db.QueryAll(korvel::db::DeadlineIn(std::chrono::minutes(30)), sql);
  if (!r) return std::unexpected(r.error());
  return {};
}

void Populate(korvel::db::Database& db, long components, long layers) {
  const korvel::db::Backend backend = korvel::db::PostgresBackend();
  auto tx = db.Begin(korvel::db::DeadlineIn(std::chrono::minutes(5)));
  Check(tx, "begin");
  for (const auto& script : backend.schema)
    Check(backend.applyScript(**tx, script, kEPSG), "schema");
  Check((*tx)->Commit(), "commit schema");

  const std::string n = std::to_string(components), l = std::to_string(layers);
  Check(Run(db,
            "INSERT INTO korvel_classifications (config_id, source_config_id, classification_id, "
            "kind, "
            "asset_class, asset_type, attribute_form_json, config_json) "
            "SELECT 'asset/' || c, 'asset/' || c, 'asset/' || c, 'asset', 'Class ' || c, 'Pipe', "
            "json_build_object('attributes', (SELECT json_agg(json_build_object('field_uid', 'f' "
            "|| f, "
            "'label', 'Field ' || f)) FROM generate_series(1, 10) f))::text, '{}' "
            "FROM generate_series(1, " +
                l + ") c"),
        "classifications");
  Check(Run(db,
            "INSERT INTO korvel_assets (asset_record_id, asset_config_id, asset_class, "
            "asset_custom_data) "
            "SELECT 'a-' || i, 'asset/' || (i % " +
                l +
                " + 1), 'Class', "
                "json_build_object('Field 1', i % 7, 'Field 2', 'Cast iron & steel', 'Field 3', "
                "12.5, "
                "'Field 4', NULL, 'Field 5', 'North ' || i, 'Field 6', true, 'Field 7', 'DN' || (i "
                "% 600), "
                "'Field 8', json_build_array(1, 2), 'Field 9', 'Council', 'Field 10', i)::text "
                "FROM generate_series(1, " +
                n + " / 2) i"),
        "assets");
  Check(Run(db,
            "INSERT INTO korvel_geometry (shape_record_id, shape) SELECT 's-' || i, "
            "ST_SetSRID(CASE i % 3 "
            "WHEN 0 THEN ST_MakePoint(300000 + i % 1000, 5800000 + i / 1000) "
            "WHEN 1 THEN ST_MakeLine(ST_MakePoint(300000 + i % 1000, 5800000 + i / 1000), "
            "ST_MakePoint(300010 + i % 1000, 5800010 + i / 1000)) "
            "ELSE ST_MakeEnvelope(300000 + i % 1000, 5800000 + i / 1000, 300005 + i % 1000, "
            "5800005 + i / 1000) END, 28355) FROM generate_series(1, " +
                n + ") i"),
        "geometry");
  Check(Run(db,
            "INSERT INTO korvel_components (component_record_id, asset_record_id, "
            "component_config_id, "
            "asset_class, component_custom_data, shape_record_id, condition_label, "
            "condition_raw) "
            "SELECT 'c-' || i, 'a-' || ((i - 1) % (" +
                n +
                " / 2) + 1), 'classification/x', 'Class', "
                "'{\"Condition\":\"Good\"}', 's-' || i, "
                "(ARRAY['Very good', 'Good', 'Fair', 'Poor', 'Very poor'])[i % 6], "
                "CASE WHEN i % 6 > 0 THEN i % 6 END FROM generate_series(1, " +
                n + ") i"),
        "components");
  Check(Run(db, "ANALYZE"), "analyze");
}

double TimeRead(korvel::db::Database& db, const std::string& sql, size_t& rows) {
  const auto start = Clock::now();
  auto r = db.QueryAll(korvel::db::DeadlineIn(std::chrono::minutes(30)), sql);
  Check(r, "read");
  rows = r->size();
  return Seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
  const long components = argc > 1 ? std::atol(argv[1]) : 200000;
  const long layers = argc > 2 ? std::atol(argv[2]) : 50;
  if (!korvel::testing::HaveTestCluster()) {
    std::fprintf(stderr, "run through tests/support/with-postgres\n");
    return 2;
  }
  auto db = korvel::db::postgres::Open(korvel::testing::TestClusterSettings("postgres"));
  Check(Run(*db, "CREATE EXTENSION IF NOT EXISTS postgis"), "postgis");

  auto start = Clock::now();
  Populate(*db, components, layers);
  std::printf("mirror: %ld components, %ld assets, %ld layers (%.1f s to generate)\n", components,
              components / 2, layers, Seconds(start));

  const korvel::db::LayerSql sql = korvel::db::PostgresLayerSql();
  size_t rows = 0;
  const double conditions = TimeRead(*db, sql.readConditions, rows);
  std::printf("reading the condition labels of every layer view: %.2f s (%zu rows)\n", conditions,
              rows);
  start = Clock::now();
  Check(korvel::layers::RefreshQGISLayers(*db, kEPSG, sql), "first refresh");
  std::printf("first refresh: %.2f s for %ld layer views and the search view\n", Seconds(start),
              layers * 3);
  start = Clock::now();
  Check(korvel::layers::RefreshQGISLayers(*db, kEPSG, sql), "second refresh");
  std::printf("second refresh: %.2f s\n", Seconds(start));

  const double all = TimeRead(*db, "SELECT * FROM kr.class_1_pipe_none_none_point", rows);
  const double fixed =
      TimeRead(*db, "SELECT fid, shape FROM kr.class_1_pipe_none_none_point", rows);
  std::printf(
      "reading kr.class_1_pipe_none_none_point whole (%zu rows): %.3f s with its 10 custom "
      "columns, "
      "%.3f s geometry only\n",
      rows, all, fixed);
  const double search = TimeRead(*db, "SELECT * FROM pozi.search WHERE search_text = 'a-77'", rows);
  std::printf("one search in pozi.search: %.3f s\n", search);
  return 0;
}
