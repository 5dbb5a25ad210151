#include "fake_service/dataset_wkt.hpp"

namespace korvel::testing::dataset {
namespace {

// The dimension word, letter case and spacing of one WKT text, and its coordinates.
class WktWriter {
 public:
  WktWriter(std::string& out, Rng& rng) : out_(out), rng_(rng) {
    const int64_t dims = rng.Below(100);
    dims_ = dims < 80 ? 2 : dims < 94 ? 3 : 4;
    lower_ = rng.Chance(30);
    wide_ = rng.Chance(20);
    // Around Melbourne in GDA94 / MGA zone 55 metres, in hundredths.
    x_ = 32000000 + rng.Below(2000000);
    y_ = 581000000 + rng.Below(2000000);
  }

  void Write(ShapeKind kind) {
    const int64_t r = 300 + rng_.Below(2700);  // radius of areas, 3 to 30 metres
    switch (kind) {
      case ShapeKind::Point:
        Tag("POINT");
        PointBody(x_, y_);
        break;
      case ShapeKind::LineString:
        Tag("LINESTRING");
        LineBody(x_, y_);
        break;
      case ShapeKind::Polygon:
        Tag("POLYGON");
        PolygonBody(x_, y_, r);
        break;
      case ShapeKind::MultiPoint:
        Multi("MULTIPOINT", 2 + rng_.Below(4),
              [&](int64_t i) { PointBody(x_ + i * 700 + rng_.Below(500), y_ + rng_.Below(3000)); });
        break;
      case ShapeKind::MultiLineString:
        Multi("MULTILINESTRING", 2 + rng_.Below(2),
              [&](int64_t i) { LineBody(x_ + i * 20000, y_); });
        break;
      case ShapeKind::MultiPolygon:
        // Parts three radii apart never touch.
        Multi("MULTIPOLYGON", 2 + rng_.Below(2),
              [&](int64_t i) { PolygonBody(x_ + i * 3 * r, y_, r); });
        break;
      case ShapeKind::Collection:
        Tag("GEOMETRYCOLLECTION");
        out_ += '(';
        Tag("POINT");
        PointBody(x_, y_);
        out_ += ", ";
        Tag("LINESTRING");
        LineBody(x_ + 5000, y_);
        if (rng_.Chance(500)) {
          out_ += ", ";
          Tag("POLYGON");
          PolygonBody(x_ - 3 * r, y_, r);
        }
        out_ += ')';
        break;
      case ShapeKind::SelfIntersecting:
        // A bow tie: its two edges cross, and MakeValid splits it into two triangles.
        Tag("POLYGON");
        out_ += "((";
        Coord(x_ - r, y_ - r);
        out_ += ", ";
        Coord(x_ + r, y_ + r);
        out_ += ", ";
        Coord(x_ + r, y_ - r);
        out_ += ", ";
        Coord(x_ - r, y_ + r);
        out_ += ", ";
        Coord(x_ - r, y_ - r);
        out_ += "))";
        break;
    }
  }

 private:
  // The keyword with the dimension word: "POINT Z ", "linestring  zm ", "POLYGON ".
  void Tag(std::string_view keyword) {
    for (char c : keyword) out_ += lower_ ? static_cast<char>(c - 'A' + 'a') : c;
    if (dims_ > 2) {
      out_ += wide_ ? "  " : " ";
      const std::string_view word = dims_ == 3 ? (lower_ ? "z" : "Z") : (lower_ ? "zm" : "ZM");
      out_ += word;
    }
    out_ += ' ';
  }

  // The keyword with its parts in parentheses, for the multi-geometries.
  template <class Part>
  void Multi(std::string_view keyword, int64_t parts, const Part& part) {
    Tag(keyword);
    out_ += '(';
    for (int64_t i = 0; i < parts; ++i) {
      if (i > 0) out_ += ", ";
      part(i);
    }
    out_ += ')';
  }

  void Coord(int64_t x, int64_t y) {
    AppendCents(out_, x);
    out_ += ' ';
    AppendCents(out_, y);
    if (dims_ > 2) {
      out_ += ' ';
      AppendCents(out_, rng_.Below(10000));
    }
    if (dims_ > 3) {
      out_ += ' ';
      AppendCents(out_, rng_.Below(100000));
    }
  }

  void PointBody(int64_t x, int64_t y) {
    out_ += '(';
    Coord(x, y);
    out_ += ')';
  }

  // 2 to 16 points, no two in a row equal.
  void LineBody(int64_t x, int64_t y) {
    const int64_t n = 2 + rng_.Below(15);
    out_ += '(';
    for (int64_t i = 0; i < n; ++i) {
      if (i > 0) {
        out_ += ", ";
        x += 1 + rng_.Below(800);
        y += rng_.Below(1601) - 800;
      }
      Coord(x, y);
    }
    out_ += ')';
  }

  // Unit vectors for sixteen directions, times 10000.
  static constexpr int64_t kDirections[16][2] = {
      {10000, 0},    {9239, 3827},  {7071, 7071},  {3827, 9239},   {0, 10000},     {-3827, 9239},
      {-7071, 7071}, {-9239, 3827}, {-10000, 0},   {-9239, -3827}, {-7071, -7071}, {-3827, -9239},
      {0, -10000},   {3827, -9239}, {7071, -7071}, {9239, -3827}};

  void Ring(int64_t cx, int64_t cy, int64_t r, uint32_t mask) {
    out_ += '(';
    int first = -1;
    for (int d = 0; d < 16; ++d) {
      if ((mask & (1u << d)) == 0) continue;
      if (first >= 0) out_ += ", ";
      if (first < 0) first = d;
      Coord(cx + r * kDirections[d][0] / 10000, cy + r * kDirections[d][1] / 10000);
    }
    out_ += ", ";
    Coord(cx + r * kDirections[first][0] / 10000, cy + r * kDirections[first][1] / 10000);
    out_ += ')';
  }

  // Points of a circle in turn make a simple ring; some polygons have a hole well inside.
  void PolygonBody(int64_t cx, int64_t cy, int64_t r) {
    out_ += '(';
    if (rng_.Chance(200)) {
      Ring(cx, cy, r, 0x5555);  // an octagon
      out_ += ", ";
      Ring(cx, cy, r / 3, 0x2222);  // a square inside it
    } else {
      uint32_t mask = static_cast<uint32_t>(rng_.Next() & 0xffff);
      if (__builtin_popcount(mask) < 3) mask |= 0x0421;  // three directions apart
      Ring(cx, cy, r, mask);
    }
    out_ += ')';
  }

  std::string& out_;
  Rng& rng_;
  int dims_ = 2;
  bool lower_ = false;
  bool wide_ = false;
  int64_t x_ = 0;
  int64_t y_ = 0;
};

}  // namespace

ShapeKind DrawShapeKind(Rng& rng) {
  const int64_t r = rng.Below(1000);
  if (r < 270) return ShapeKind::Point;
  if (r < 520) return ShapeKind::LineString;
  if (r < 710) return ShapeKind::Polygon;
  if (r < 770) return ShapeKind::MultiPoint;
  if (r < 840) return ShapeKind::MultiLineString;
  if (r < 910) return ShapeKind::MultiPolygon;
  if (r < 990) return ShapeKind::Collection;
  return ShapeKind::SelfIntersecting;
}

void AppendWkt(std::string& out, Rng& rng, ShapeKind kind) {
  WktWriter(out, rng).Write(kind);
}

std::string_view PublishedType(ShapeKind kind) {
  switch (kind) {
    case ShapeKind::Point:
      return "Point";
    case ShapeKind::LineString:
      return "LineString";
    case ShapeKind::Polygon:
      return "Polygon";
    case ShapeKind::MultiPoint:
      return "MultiPoint";
    case ShapeKind::MultiLineString:
      return "MultiLineString";
    case ShapeKind::MultiPolygon:
      return "MultiPolygon";
    case ShapeKind::Collection:
      return "GeometryCollection";
    case ShapeKind::SelfIntersecting:
      return "MultiPolygon";
  }
  return "";
}

}  // namespace korvel::testing::dataset
