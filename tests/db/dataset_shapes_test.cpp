// The generated shapes in a real PostGIS: every WKT readable once its dimension words are
// dropped (as publishing sends it), exactly the counted ones invalid, all valid after
// ST_MakeValid, and the geometry types after both pulls as the data set says.

#include <gtest/gtest.h>

#include "core/json_scan.hpp"
#include "db/database.hpp"
#include "fake_service/dataset.hpp"
#include "pull/pull.hpp"
#include "support/postgres_fixture.hpp"
#include "support/whole_answer.hpp"

namespace korvel::testing {
namespace {

using namespace std::chrono_literals;

using DatasetShapes = PostgresTest;

// Stores the shapes of one pull: live ones with their WKT, deleted ones without.
void LoadShapes(db::Database& db, const std::string& body, int64_t checkpoint, int64_t pull) {
  auto response = testing::parseSyncPullResponse(body, checkpoint);
  ASSERT_TRUE(response) << response.error().message();
  auto block = testing::decodeSyncChangeBlock(response->Changes.at("shapes"));
  ASSERT_TRUE(block) << block.error().message();
  auto tx = db.Begin(db::DeadlineIn(60s));
  ASSERT_TRUE(tx) << tx.error().message();
  auto copy = (*tx)->BeginBulkInsert("shapes", {"pull", "id", "wkt"});
  ASSERT_TRUE(copy) << copy.error().message();
  for (const auto& record : block->live) {
    std::string wkt;
    const Status read =
        json::ParseObject(record.json, [&](std::string_view key, const json::Value& v) -> Status {
          if (key != "shape_wkt") return {};
          auto text = json::DecodeString(v.text);
          if (!text) return std::unexpected(text.error());
          wkt = std::move(*text);
          return {};
        });
    ASSERT_TRUE(read && !wkt.empty()) << record.id;
    ASSERT_TRUE((*copy)->Send({db::Value{pull}, db::Value{record.id}, db::Value{wkt}}));
  }
  for (const std::string& id : block->deleted) {
    ASSERT_TRUE((*copy)->Send({db::Value{pull}, db::Value{id}, db::kNull}));
  }
  ASSERT_TRUE((*copy)->Complete());
  ASSERT_TRUE((*tx)->Commit());
}

TEST_F(DatasetShapes, ReadableInvalidOnlyWhereCountedAndTypedAsCounted) {
  const Dataset dataset({.records = 4000, .seed = 11, .faults = {}});
  DatasetPullFacts first;
  DatasetPullFacts second;
  const std::string firstBody = dataset.FirstPull(&first);
  const std::string secondBody = dataset.SecondPull(&second);
  Exec("CREATE TABLE shapes (pull int, id text, wkt text)");
  auto db = Connect();
  LoadShapes(*db, firstBody, 0, 1);
  LoadShapes(*db, secondBody, dataset.FirstTimestamp(), 2);

  // What publishing sends: the WKT without its dimension words, read with the batch's EPSG.
  Exec(R"(CREATE TABLE geoms AS SELECT pull, id, ST_GeomFromText(regexp_replace(wkt,
         '\m(POINT|LINESTRING|POLYGON|MULTIPOINT|MULTILINESTRING|MULTIPOLYGON|GEOMETRYCOLLECTION)\s+(ZM|Z|M)\M', '\1', 'gi'),
         28355) AS g FROM shapes WHERE wkt IS NOT NULL)");
  for (const auto& [pull, facts] : {std::pair{1, first}, std::pair{2, second}}) {
    EXPECT_EQ(Scalar("SELECT count(*) FROM geoms WHERE pull = " + std::to_string(pull) +
                     " AND NOT ST_IsValid(g)"),
              std::to_string(facts.repairedShapes));
  }
  EXPECT_EQ(Scalar("SELECT count(*) FROM geoms WHERE NOT ST_IsValid(ST_MakeValid(g))"), "0");
  EXPECT_EQ(Scalar("SELECT count(*) FROM geoms WHERE ST_IsEmpty(g)"), "0");

  // The published table after both pulls: the latest version of each shape not deleted.
  Exec(R"(CREATE TABLE published AS
          SELECT DISTINCT ON (id) id, CASE WHEN ST_IsValid(g) THEN g ELSE ST_MakeValid(g) END AS g
          FROM geoms WHERE id NOT IN (SELECT id FROM shapes WHERE pull = 2 AND wkt IS NULL)
          ORDER BY id, pull DESC)");
  std::string want;
  for (const auto& [type, n] : second.publishedAfter.shapesByType)
    want += type + ":" + std::to_string(n) + ",";
  EXPECT_EQ(Scalar(R"(SELECT string_agg(t || ':' || n, ',' ORDER BY t) || ',' FROM (
                        SELECT CASE GeometryType(g) WHEN 'POINT' THEN 'Point' WHEN 'LINESTRING' THEN 'LineString'
                          WHEN 'POLYGON' THEN 'Polygon' WHEN 'MULTIPOINT' THEN 'MultiPoint'
                          WHEN 'MULTILINESTRING' THEN 'MultiLineString' WHEN 'MULTIPOLYGON' THEN 'MultiPolygon'
                          WHEN 'GEOMETRYCOLLECTION' THEN 'GeometryCollection' ELSE GeometryType(g) END AS t,
                          count(*) AS n
                        FROM published GROUP BY 1) s)"),
            want);
}

}  // namespace
}  // namespace korvel::testing
