#pragma once
// What the geometry targets share: a plain walk over well-known binary that gathers its
// ordinates, and GEOS's own reading of a shape written out with every ordinate exact (GEOS 3.11's
// WKT writer overruns its buffer on ordinates such as 1e300, so the shape is written here from its
// coordinates).

#include <geos_c.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/gpkg/geometry.hpp"
#include "finding.hpp"

namespace fuzz {

// The shortest text that reads back to the same double ("nan", "-0", "1e+300").
inline std::string Exact(double v) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
  return std::string(buffer, result.ptr);
}

inline std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    out += kDigits[static_cast<uint8_t>(c) >> 4];
    out += kDigits[static_cast<uint8_t>(c) & 15];
  }
  return out;
}

// The ordinates of well-known binary, in the order written.
struct Ordinates {
  std::vector<double> all;  // every ordinate, Z and M included
  std::vector<double> xy;   // X and Y of every point
  uint32_t topType = 0;     // the outermost geometry's type code as written
};

// Walks ISO or extended well-known binary in either byte order (0 or 1) from `pos`, the plain way:
// a point is its ordinates, a line its points, a polygon its rings of points, anything else a list
// of geometries. False when it is cut short, nests past 64 or names another type.
inline bool WalkWkb(std::string_view wkb, size_t& pos, Ordinates& out, int depth = 0) {
  if (depth > 64 || pos >= wkb.size() || static_cast<uint8_t>(wkb[pos]) > 1) return false;
  const bool little = wkb[pos] == 1;
  ++pos;
  auto u32 = [&](uint32_t& v) {
    if (wkb.size() - pos < 4) return false;
    std::memcpy(&v, wkb.data() + pos, 4);
    if (!little) v = std::byteswap(v);
    pos += 4;
    return true;
  };
  uint32_t code = 0;
  if (!u32(code) || (code & 0x20000000u) != 0) return false;  // no SRID of its own
  if (depth == 0) out.topType = code;
  bool z = (code & 0x80000000u) != 0;
  bool m = (code & 0x40000000u) != 0;
  const uint32_t iso = code & 0x0fffffffu;
  const uint32_t kind = iso % 1000;
  z = z || iso / 1000 == 1 || iso / 1000 == 3;
  m = m || iso / 1000 == 2 || iso / 1000 == 3;
  const int ordinates = 2 + (z ? 1 : 0) + (m ? 1 : 0);
  auto point = [&] {
    if (wkb.size() - pos < 8u * ordinates) return false;
    for (int i = 0; i < ordinates; ++i) {
      uint64_t bits = 0;
      std::memcpy(&bits, wkb.data() + pos, 8);
      if (!little) bits = std::byteswap(bits);
      pos += 8;
      const double v = std::bit_cast<double>(bits);
      out.all.push_back(v);
      if (i < 2) out.xy.push_back(v);
    }
    return true;
  };
  auto points = [&] {
    uint32_t n = 0;
    if (!u32(n)) return false;
    for (uint32_t i = 0; i < n; ++i) {
      if (!point()) return false;
    }
    return true;
  };
  if (kind < 1 || kind > 7) return false;
  if (kind == 1) return point();
  if (kind == 2) return points();
  uint32_t n = 0;
  if (!u32(n)) return false;
  for (uint32_t i = 0; i < n; ++i) {
    if (!(kind == 3 ? points() : WalkWkb(wkb, pos, out, depth + 1))) return false;
  }
  return true;
}

// The X/Y bounds of the points that have both (a point with a NaN ordinate is no place).
inline std::optional<korvel::db::gpkg::Envelope> EnvelopeOf(const std::vector<double>& xy) {
  std::optional<korvel::db::gpkg::Envelope> e;
  for (size_t i = 0; i + 1 < xy.size(); i += 2) {
    const double x = xy[i], y = xy[i + 1];
    if (std::isnan(x) || std::isnan(y)) continue;
    if (!e) {
      e = korvel::db::gpkg::Envelope{x, x, y, y};
      continue;
    }
    e->minX = std::min(e->minX, x);
    e->maxX = std::max(e->maxX, x);
    e->minY = std::min(e->minY, y);
    e->maxY = std::max(e->maxY, y);
  }
  return e;
}

inline std::string Describe(const std::optional<korvel::db::gpkg::Envelope>& e) {
  if (!e) return "none";
  return Exact(e->minX) + " " + Exact(e->maxX) + " " + Exact(e->minY) + " " + Exact(e->maxY);
}

// Bit for bit: NaN equals NaN, -0 differs from 0.
inline bool SameBits(double a, double b) {
  return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b) ||
         (std::isnan(a) && std::isnan(b));
}

inline bool SameEnvelope(const std::optional<korvel::db::gpkg::Envelope>& a,
                         const std::optional<korvel::db::gpkg::Envelope>& b) {
  if (!a || !b) return !a && !b;
  return SameBits(a->minX, b->minX) && SameBits(a->maxX, b->maxX) && SameBits(a->minY, b->minY) &&
         SameBits(a->maxY, b->maxY);
}

// GEOS read directly through its C API, as the reference.
class GeosReference {
 public:
  struct Free {
    GEOSContextHandle_t h;
    void operator()(GEOSGeometry* g) const { GEOSGeom_destroy_r(h, g); }
  };
  using Geometry = std::unique_ptr<GEOSGeometry, Free>;

  GeosReference() : h_(GEOS_init_r()) {
    GEOSContext_setErrorMessageHandler_r(h_, Keep, &error_);
    wkt_ = GEOSWKTReader_create_r(h_);
    wkb_ = GEOSWKBReader_create_r(h_);
  }
  ~GeosReference() {
    GEOSWKBReader_destroy_r(h_, wkb_);
    GEOSWKTReader_destroy_r(h_, wkt_);
    GEOS_finish_r(h_);
  }
  GeosReference(const GeosReference&) = delete;
  GeosReference& operator=(const GeosReference&) = delete;

  // nullptr when GEOS refuses; Error() says why.
  Geometry FromWkt(const std::string& wkt) {
    error_.clear();
    return Geometry(GEOSWKTReader_read_r(h_, wkt_, wkt.c_str()), Free{h_});
  }
  Geometry FromWkb(std::string_view wkb) {
    error_.clear();
    return Geometry(GEOSWKBReader_read_r(
                        h_, wkb_, reinterpret_cast<const unsigned char*>(wkb.data()), wkb.size()),
                    Free{h_});
  }
  const std::string& Error() const { return error_; }

  std::string TypeName(const GEOSGeometry* g) {
    char* name = GEOSGeomType_r(h_, g);
    std::string out = name != nullptr ? name : "";
    GEOSFree_r(h_, name);
    return out;
  }

  // The shape in GEOS's normal form as WKT, each ordinate written exactly: X and Y, and Z
  // with `z`.
  std::string Normalised(GEOSGeometry* g, bool z) {
    GEOSNormalize_r(h_, g);
    std::string out;
    Write(g, z, out);
    return out;
  }

  // X and Y of every coordinate, in order.
  void XY(const GEOSGeometry* g, std::vector<double>& out) {
    Visit(g, [&](double x, double y, double) {
      out.push_back(x);
      out.push_back(y);
    });
  }

 private:
  static void Keep(const char* message, void* userdata) {
    *static_cast<std::string*>(userdata) = message != nullptr ? message : "";
  }

  template <class F>
  void Sequence(const GEOSGeometry* g, const F& f) {
    const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(h_, g);
    unsigned size = 0;
    if (seq == nullptr || GEOSCoordSeq_getSize_r(h_, seq, &size) == 0) return;
    for (unsigned i = 0; i < size; ++i) {
      double x = 0, y = 0, zv = 0;
      GEOSCoordSeq_getXYZ_r(h_, seq, i, &x, &y, &zv);
      f(x, y, zv);
    }
  }

  template <class F>
  void Visit(const GEOSGeometry* g, const F& f) {
    switch (GEOSGeomTypeId_r(h_, g)) {
      case GEOS_POINT:
      case GEOS_LINESTRING:
      case GEOS_LINEARRING:
        Sequence(g, f);
        return;
      case GEOS_POLYGON: {
        if (GEOSisEmpty_r(h_, g) == 1) return;
        Visit(GEOSGetExteriorRing_r(h_, g), f);
        const int holes = GEOSGetNumInteriorRings_r(h_, g);
        for (int i = 0; i < holes; ++i) Visit(GEOSGetInteriorRingN_r(h_, g, i), f);
        return;
      }
      default: {
        const int n = GEOSGetNumGeometries_r(h_, g);
        for (int i = 0; i < n; ++i) Visit(GEOSGetGeometryN_r(h_, g, i), f);
      }
    }
  }

  void WriteSequence(const GEOSGeometry* g, bool z, std::string& out) {
    bool first = true;
    out += '(';
    Sequence(g, [&](double x, double y, double zv) {
      if (!first) out += ", ";
      first = false;
      out += Exact(x) + " " + Exact(y);
      if (z) out += " " + Exact(zv);
    });
    out += ')';
  }

  void Write(const GEOSGeometry* g, bool z, std::string& out) {
    const int type = GEOSGeomTypeId_r(h_, g);
    out += TypeName(g);
    if (GEOSisEmpty_r(h_, g) == 1) {
      out += " EMPTY";
      return;
    }
    out += ' ';
    switch (type) {
      case GEOS_POINT:
      case GEOS_LINESTRING:
      case GEOS_LINEARRING:
        WriteSequence(g, z, out);
        return;
      case GEOS_POLYGON: {
        out += '(';
        WriteSequence(GEOSGetExteriorRing_r(h_, g), z, out);
        const int holes = GEOSGetNumInteriorRings_r(h_, g);
        for (int i = 0; i < holes; ++i) {
          out += ", ";
          WriteSequence(GEOSGetInteriorRingN_r(h_, g, i), z, out);
        }
        out += ')';
        return;
      }
      default: {
        out += '(';
        const int n = GEOSGetNumGeometries_r(h_, g);
        for (int i = 0; i < n; ++i) {
          if (i > 0) out += ", ";
          Write(GEOSGetGeometryN_r(h_, g, i), z, out);
        }
        out += ')';
      }
    }
  }

  GEOSContextHandle_t h_;
  GEOSWKTReader* wkt_ = nullptr;
  GEOSWKBReader* wkb_ = nullptr;
  std::string error_;
};

}  // namespace fuzz
