// The dimension words of well-known text: what goes to the server, and what is refused.

#include "publish/wkt.hpp"

#include <gtest/gtest.h>

#include <string>

namespace korvel::publish {
namespace {

TEST(WKTDimensions, DropsTheWordsAndKeepsEverythingElse) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"POINT Z (1 2 3)", "POINT (1 2 3)"},
      {"point zm (1 2 3 4)", "point (1 2 3 4)"},
      {"GEOMETRYCOLLECTION Z (POINT Z (1 2 3), LineString ZM (0 0 0 0, 1 1 1 1))",
       "GEOMETRYCOLLECTION (POINT (1 2 3), LineString (0 0 0 0, 1 1 1 1))"},
      {"MULTIPOLYGON\t\n Z(((0 0 1, 1 0 1, 1 1 1, 0 0 1)))",
       "MULTIPOLYGON(((0 0 1, 1 0 1, 1 1 1, 0 0 1)))"},
      {"POLYGON ((0 0, 1 0, 1 1, 0 0))", "POLYGON ((0 0, 1 0, 1 1, 0 0))"},
      // Not the pattern: no blank before the word, a longer word, a keyword inside a word.
      {"POINTZ (1 2 3)", "POINTZ (1 2 3)"},
      {"POINT ZED (1 2)", "POINT ZED (1 2)"},
      {"POINT Z1 (1 2)", "POINT Z1 (1 2)"},
      {"XPOINT Z (1 2 3)", "XPOINT Z (1 2 3)"},
      {"MULTIPOINTS Z (1 2 3)", "MULTIPOINTS Z (1 2 3)"},
      {"CIRCULARSTRING Z (0 0 0, 1 1 1, 2 0 0)", "CIRCULARSTRING Z (0 0 0, 1 1 1, 2 0 0)"},
      // A keyword at the very end, and one whose word ends the text.
      {"POINT", "POINT"},
      {"POINT Z", "POINT"},
      {"", ""},
  };
  for (const Case& c : cases) {
    auto out = RewriteWKTDimensions(c.in);
    ASSERT_TRUE(out) << c.in << ": " << out.error().message();
    EXPECT_EQ(*out, c.out) << c.in;
  }
}

TEST(WKTDimensions, RefusesAMeasureWithoutElevationAnywhere) {
  for (const char* wkt : {"POINT M (1 2 3)", "point m(1 2 3)",
                          "GEOMETRYCOLLECTION (POINT (1 2), LINESTRING M (0 0 1, 1 1 2))",
                          "GEOMETRYCOLLECTION Z (POINT Z (1 2 3), POINT M (1 2 3))"}) {
    auto out = RewriteWKTDimensions(wkt);
    ASSERT_FALSE(out) << wkt;
    EXPECT_EQ(out.error().message(), "M-only WKT is not supported");
  }
}

TEST(WKTDimensions, MegabytesPassInOneLinearScan) {
  // A polygon of a million coordinates, with and without words to drop: the scanner may not
  // backtrack, so this is as fast as copying.
  std::string ring;
  for (int i = 0; i < 1000000; ++i) ring += std::to_string(i) + " " + std::to_string(i) + " 1, ";
  ring += "0 0 1";
  const std::string wkt = "POLYGON Z ((" + ring + "))";
  auto out = RewriteWKTDimensions(wkt);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "POLYGON ((" + ring + "))");
}

}  // namespace
}  // namespace korvel::publish
