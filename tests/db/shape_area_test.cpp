// The count of published shapes outside an EPSG's area of use on a real PostgreSQL + PostGIS
// server, which finds them through the spatial index: shapes just beyond each side of the area
// and just within it, so a box the index keeps rounded never leaves one out or lets one in.

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "db/epsg_area.hpp"
#include "db/postgres/backend.hpp"
#include "support/published_data.hpp"
#include "sync/status.hpp"

namespace korvel::testing {
namespace {

class ShapeArea : public PublishedDataTest {
 protected:
  Result<std::optional<sync::AreaCheck>> Check() {
    auto db = Connect();
    return sync::CheckShapeArea(*db, db::PostgresSyncStatements(), kEPSG,
                                db::DeadlineIn(std::chrono::seconds(30)));
  }
};

// A shape of the given envelope, as WKT.
std::string Box(double minX, double minY, double maxX, double maxY) {
  char text[300];
  std::snprintf(text, sizeof text,
                "POLYGON((%.17g %.17g,%.17g %.17g,%.17g %.17g,%.17g %.17g,%.17g %.17g))", minX,
                minY, maxX, minY, maxX, maxY, minX, maxY, minX, minY);
  return text;
}

TEST_F(ShapeArea, ShapesJustBeyondEachSideCountAndShapesJustWithinDoNot) {
  if (IsSkipped()) GTEST_SKIP();
  const auto area = db::FindEpsgArea(kEPSG);
  ASSERT_TRUE(area.has_value());
  const double w = area->maxX - area->minX, h = area->maxY - area->minY;
  // A millionth of a metre is far below what a box of single floats tells apart at these
  // coordinates (hundreds of thousands of metres east, millions north).
  const double d = 1e-6;
  const double midX = area->minX + w / 2, midY = area->minY + h / 2;
  struct Case {
    const char* name;
    std::string wkt;
    bool outside;
  };
  const std::vector<Case> cases = {
      {"beyond the west", Box(area->minX - 10, midY, area->minX - d, midY + 1), true},
      {"beyond the east", Box(area->maxX + d, midY, area->maxX + 10, midY + 1), true},
      {"beyond the south", Box(midX, area->minY - 10, midX + 1, area->minY - d), true},
      {"beyond the north", Box(midX, area->maxY + d, midX + 1, area->maxY + 10), true},
      {"a point beyond the east", "POINT(" + std::to_string(area->maxX + 1) + " 0)", true},
      {"touching the west", Box(area->minX - 10, midY, area->minX, midY + 1), false},
      {"within the east", Box(area->maxX - 10, midY, area->maxX - d, midY + 1), false},
      {"across the north", Box(midX, area->maxY - 1, midX + 1, area->maxY + 1), false},
      {"in the middle", "POINT(" + std::to_string(midX) + " " + std::to_string(midY) + ")", false},
      {"empty", "POLYGON EMPTY", false},
  };
  AddClassification("asset/1", "asset", std::nullopt, "Water", "Pipe", std::nullopt);
  AddAsset("A1", "asset/1", "{}");
  int64_t outside = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    AddComponent("C" + std::to_string(i), "A1", "asset/1", "{}", cases[i].wkt);
    if (cases[i].outside) ++outside;
  }

  auto check = Check();
  ASSERT_TRUE(check && *check) << (check ? "no area" : check.error().message());
  EXPECT_EQ((*check)->outside, outside);
  // Some lie outside, so every shape is counted.
  EXPECT_EQ((*check)->shapes, static_cast<int64_t>(cases.size()));
  EXPECT_FALSE((*check)->MostlyOutside());

  // One at a time: each case alone is found outside or not, by its name.
  for (const Case& c : cases) {
    Exec("DELETE FROM public.korvel_components; DELETE FROM public.korvel_geometry");
    AddComponent("C", "A1", "asset/1", "{}", c.wkt);
    auto one = Check();
    ASSERT_TRUE(one && *one) << c.name;
    EXPECT_EQ((*one)->outside, c.outside ? 1 : 0) << c.name;
    EXPECT_EQ((*one)->MostlyOutside(), c.outside) << c.name;
  }
}

}  // namespace
}  // namespace korvel::testing
