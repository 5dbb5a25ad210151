// GeoPackage shapes from well-known text, and their validity and repair through GEOS.

#include <gtest/gtest.h>

#include <cstring>

#include "db/gpkg/geometry.hpp"
#include "db/gpkg/geos.hpp"

namespace korvel::db::gpkg {
namespace {

uint32_t WkbType(const std::string& blob) {
  const auto parts = ReadBlob(blob);
  EXPECT_TRUE(parts.has_value());
  uint32_t type = 0;
  std::memcpy(&type, parts->wkb.data() + 1, 4);
  return type;
}

TEST(GpkgGeometry, EncodesEveryOrdinateWithTheIsoTypeCode) {
  struct Case {
    std::string wkt;
    uint32_t type;
    size_t wkbBytes;
    std::string typeName;
  };
  const Case cases[] = {
      {"POINT (1 2)", 1, 21, "Point"},
      {"POINT (1 2 3)", 1001, 29, "Point"},    // a third ordinate is Z
      {"point (1 2 3 4)", 3001, 37, "Point"},  // a fourth is M, both kept
      {"POINT Z (1 2 3)", 1001, 29, "Point"},  // a dimension word still read
      {"POINTM (1 2 3)", 2001, 29, "Point"},   // glued to the keyword
      {"LINESTRING (1 2, 3 4.5e1)", 2, 41, "LineString"},
      {"MULTIPOINT (1 2, 3 4)", 4, 51, "MultiPoint"},  // points without parentheses
      {"MULTIPOINT ((1 2), (3 4))", 4, 51, "MultiPoint"},
      {"POLYGON ((0 0, 1 0, 1 1, 0 0))", 3, 77, "Polygon"},
      {"MULTIPOLYGON (((0 0, 1 0, 1 1, 0 0)), ((5 5, 6 5, 6 6, 5 5)))", 6, 9 + 2 * 77,
       "MultiPolygon"},
      {"GEOMETRYCOLLECTION (POINT (1 2 3 4), LINESTRING (1 2 3 4, 5 6 7 8))", 3007,
       9 + 37 + 9 + 2 * 32, "GeometryCollection"},
      {"POINT EMPTY", 1, 21, "Point"},
      {"LINESTRING EMPTY", 2, 9, "LineString"},
  };
  for (const Case& c : cases) {
    auto blob = BlobFromWKT(c.wkt, 28355);
    ASSERT_TRUE(blob) << c.wkt << ": " << blob.error().message();
    const auto parts = ReadBlob(*blob);
    ASSERT_TRUE(parts) << c.wkt;
    EXPECT_EQ(parts->srid, 28355);
    EXPECT_EQ(WkbType(*blob), c.type) << c.wkt;
    EXPECT_EQ(parts->wkb.size(), c.wkbBytes) << c.wkt;
    EXPECT_EQ(GeometryTypeName(*blob).value_or(""), c.typeName) << c.wkt;
    EXPECT_EQ(parts->empty, c.wkt.ends_with("EMPTY")) << c.wkt;
  }
  auto line = BlobFromWKT("LINESTRING (3 -2, -1 7)", 7855);
  ASSERT_TRUE(line);
  const auto envelope = ReadBlob(*line)->envelope;
  ASSERT_TRUE(envelope);
  EXPECT_EQ(envelope->minX, -1);
  EXPECT_EQ(envelope->maxX, 3);
  EXPECT_EQ(envelope->minY, -2);
  EXPECT_EQ(envelope->maxY, 7);
}

TEST(GpkgGeometry, RefusesWhatItCannotReadOrCheck) {
  struct Case {
    std::string wkt;
    std::string message;
  };
  const Case cases[] = {
      {"POINT (1)", "a point needs at least two ordinates"},
      {"POINT (1 2 3 4 5)", "at most four ordinates"},
      {"LINESTRING (1 2, 3 4 5)", "cannot mix coordinate dimensions"},
      {"POLYGON ((0 0, 1 0, 1 1, 0 0)", "expected ')'"},
      {"POINT (1 2) x", "unexpected text after the geometry"},
      {"POINT (1 nan)", "expected a number"},
      {"SPHERE (1 2)", "unknown geometry type SPHERE"},
      {"CIRCULARSTRING (0 0, 1 1, 2 0)", "CIRCULARSTRING is a curved or surface type"},
      {"MULTISURFACE EMPTY", "MULTISURFACE is a curved or surface type"},
      // Text GEOS refuses: a form feed is no blank, ordinates stand apart, one sign, one form.
      {"POINT (1\f2)", "expected a blank after a number"},
      {"POINT\v(1 2)", "expected '('"},
      {"POINT (7-19)", "expected a blank after a number"},
      {"POINT (+-1 2)", "expected a number"},
      {"MULTIPOINT (1 2, (3 4))", "written in two forms"},
      {"MULTIPOINT ((1 2), 3 4)", "written in two forms"},
  };
  for (const Case& c : cases) {
    auto blob = BlobFromWKT(c.wkt, 4326);
    if (blob) {
      ADD_FAILURE() << c.wkt << " is accepted";
      continue;
    }
    EXPECT_NE(blob.error().message().find(c.message), std::string::npos)
        << c.wkt << ": " << blob.error().message();
  }
}

// Blobs from a file a user can edit: a type, byte order or flag no reader here knows is refused
// by every reader alike, even with nothing in it, and no envelope is made up from it.
TEST(GpkgGeometry, RefusesBlobsItCannotRead) {
  const std::string header("GP\0\x01\xe6\x10\0\0", 8);  // little-endian, SRS 4326
  std::string point("\x01\0\0\0", 4);                   // a point, then its X and Y
  for (const double v : {1.0, 2.0}) point.append(reinterpret_cast<const char*>(&v), sizeof v);
  const std::string blobs[] = {
      // GDAL's MULTISURFACE EMPTY, flagged empty.
      std::string("GP\0\x11\xe6\x10\0\0\x01\x0c\0\0\0\0\0\0\0", 17),
      header + '\x02' + point,  // byte order 2
      header + '\xfe' + point,
      // The EWKB flag of an SRID before the coordinates, which were read as one.
      header + "\x01" + std::string("\x01\0\0\x20\xe6\x10\0\0", 8) + point.substr(4),
  };
  for (const std::string& blob : blobs) {
    EXPECT_FALSE(LayerBlob(blob)) << ::testing::PrintToString(blob);
    EXPECT_FALSE(GeometryTypeName(blob)) << ::testing::PrintToString(blob);
    EXPECT_FALSE(ReadBlob(blob)->envelope) << ::testing::PrintToString(blob);
  }
  EXPECT_EQ(GeometryTypeName(header + '\x01' + point).value_or(""), "Point");
}

TEST(GpkgGeometry, LayersGetTwoDimensionalMultiShapes) {
  struct Case {
    std::string wkt;
    uint32_t type;
  };
  const Case cases[] = {
      {"POINT (1 2 3 4)", 4},
      {"LINESTRING Z (1 2 3, 4 5 6)", 5},
      {"POLYGON ((0 0, 1 0, 1 1, 0 0))", 6},
      {"MULTIPOLYGON Z (((0 0 1, 1 0 1, 1 1 1, 0 0 1)))", 6},
      {"GEOMETRYCOLLECTION (POINT (1 2))", 7},
      {"POINT EMPTY", 4},
  };
  for (const Case& c : cases) {
    auto layer = LayerBlob(*BlobFromWKT(c.wkt, 4326));
    ASSERT_TRUE(layer) << c.wkt;
    EXPECT_EQ(WkbType(*layer), c.type) << c.wkt;
    // The same shape as GEOS reads it, without Z or M.
    Geos geos;
    EXPECT_TRUE(geos.IsValid(*layer).value_or(false)) << c.wkt;
  }
}

// GEOS decides, as it does for PostGIS: a bow tie is invalid, and MakeValid splits it.
TEST(GpkgGeometry, GeosChecksAndRepairs) {
  Geos geos;
  const std::string bowTie = *BlobFromWKT("POLYGON ((0 0, 2 2, 2 0, 0 2, 0 0))", 28355);
  EXPECT_EQ(geos.IsValid(bowTie), false);
  auto repaired = geos.MakeValid(bowTie);
  ASSERT_TRUE(repaired) << repaired.error().message();
  EXPECT_EQ(geos.IsValid(*repaired), true);
  EXPECT_EQ(GeometryTypeName(*repaired).value_or(""), "MultiPolygon");
  EXPECT_EQ(ReadBlob(*repaired)->srid, 28355);

  EXPECT_EQ(geos.IsValid(*BlobFromWKT("POINT (1 2 3 4)", 28355)), true);
  EXPECT_EQ(geos.IsValid(*BlobFromWKT("LINESTRING (1 1, 1 1)", 28355)), false);

  auto point = geos.PointOnUnion({*BlobFromWKT("POLYGON ((0 0, 4 0, 4 4, 0 4, 0 0))", 7855),
                                  *BlobFromWKT("POINT (10 10 5)", 7855)});
  ASSERT_TRUE(point) << point.error().message();
  EXPECT_EQ(GeometryTypeName(*point).value_or(""), "Point");
  EXPECT_EQ(ReadBlob(*point)->srid, 7855);
  EXPECT_FALSE(geos.IsValid("not a blob"));
}

}  // namespace
// A changed EPSG relabels a shape: the header's SRS id, in the header's byte order, and not
// another byte.
TEST(GpkgGeometry, RelabellingChangesOnlyTheSrsId) {
  auto blob = BlobFromWKT("LINESTRING Z (1 2 3, 4 5 6)", 7855);
  ASSERT_TRUE(blob);
  auto relabelled = WithSrid(*blob, 28355);
  ASSERT_TRUE(relabelled);
  EXPECT_EQ(ReadBlob(*relabelled)->srid, 28355);
  EXPECT_EQ(relabelled->substr(8), blob->substr(8));
  EXPECT_EQ(relabelled->substr(0, 4), blob->substr(0, 4));
  std::string bigEndian = *blob;
  bigEndian[3] = static_cast<char>(bigEndian[3] & ~1);
  bigEndian.replace(4, 4, std::string("\x00\x00\x1e\xaf", 4));
  ASSERT_EQ(ReadBlob(bigEndian)->srid, 7855);
  EXPECT_EQ(WithSrid(bigEndian, 28355)->substr(4, 4), std::string("\x00\x00\x6e\xc3", 4));
  EXPECT_FALSE(WithSrid("not a shape", 28355));
}

}  // namespace korvel::db::gpkg
