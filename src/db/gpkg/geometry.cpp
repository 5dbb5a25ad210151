/*
 * Builds and reads GeoPackage geometry blobs: an 8-byte "GP" header holding flags and the SRS id,
 * an optional X/Y envelope, then ISO well-known binary. WktParser turns well-known text into that
 * binary in one left-to-right pass, patching counts and dimension codes once they are known, and
 * Header puts the GeoPackage header in front. WkbReader walks existing binary in either byte order
 * and reports each geometry, count and point to a Visitor. EnvelopeVisitor, TypeVisitor and
 * FlatVisitor use that walk to find the bounds, find the top-level type, or rewrite the shape flat
 * and multi-part. ReadBlob splits a blob into its parts, and the public functions build on it.
 */
#include "db/gpkg/geometry.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

namespace korvel::db::gpkg {
namespace {

// Put copies values in native byte order while Header always sets the little-endian flag, so the
// two agree only on a little-endian machine.
static_assert(std::endian::native == std::endian::little,
              "blobs are written in the machine's byte order, flagged little-endian");

// ISO type codes; Z adds 1000, M 2000, ZM 3000.
enum WkbType : uint32_t {
  // Only codes 1 to 7 are accepted: the readers refuse any code outside kPoint..kCollection once
  // the dimension part is removed.
  kPoint = 1,
  kLineString = 2,
  kPolygon = 3,
  kMultiPoint = 4,
  kMultiLineString = 5,
  kMultiPolygon = 6,
  kCollection = 7,
};
// The EWKB flag of an SRID written before the coordinates, which no GeoPackage blob holds.
constexpr uint32_t kEwkbSrid = 0x20000000u;

struct Keyword {
  std::string_view name;
  uint32_t type;
};
// Matched by prefix in Header, so letters written onto a keyword ("POINTZM") are left over as the
// dimension.
constexpr Keyword kKeywords[] = {
    {"GEOMETRYCOLLECTION", kCollection},
    {"MULTILINESTRING", kMultiLineString},
    {"MULTIPOLYGON", kMultiPolygon},
    {"MULTIPOINT", kMultiPoint},
    {"LINESTRING", kLineString},
    {"POLYGON", kPolygon},
    {"POINT", kPoint},
};
// Checked before the keywords and refused outright, also with Z or M written onto them
// ("TRIANGLEZ"), so these get their own reason rather than "unknown type".
constexpr std::string_view kCurved[] = {
    "CIRCULARSTRING", "COMPOUNDCURVE", "CURVEPOLYGON", "MULTICURVE",
    "MULTISURFACE",   "TRIANGLE",      "TIN",          "POLYHEDRALSURFACE"};

// Appends the value's raw bytes in native order, which the assertion above makes little-endian.
template <class T>
void Put(std::string& out, T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.append(bytes, sizeof(T));
}

// Overwrites bytes already appended; at plus sizeof(T) must lie inside out, as it does for the
// placeholders that BeginGeometry and CountedList write first.
template <class T>
void PutAt(std::string& out, size_t at, T value) {
  std::memcpy(out.data() + at, &value, sizeof(T));
}

// Grows the envelope by one X/Y pair. NaN pairs, which is how an empty point's ordinates are
// written, are skipped, and the first real pair sets all four bounds through `any`. Example: (3,5)
// then (1,7) gives minX 1, maxX 3, minY 5, maxY 7.
void Widen(Envelope& e, bool& any, double x, double y) {
  if (std::isnan(x) || std::isnan(y)) return;
  if (!any) {
    e = {x, x, y, y};
    any = true;
    return;
  }
  e.minX = std::min(e.minX, x);
  e.maxX = std::max(e.maxX, x);
  e.minY = std::min(e.minY, y);
  e.maxY = std::max(e.maxY, y);
}

// Reads well-known text and writes ISO well-known binary as it goes. Counts and the dimension
// part of type codes are written as placeholders and filled in once known, so the text is
// read once, left to right, without recursion on the coordinates.
class WktParser {
 public:
  explicit WktParser(std::string_view text) : s_(text) {}

  // Returns the buffer by move, so a parser yields its binary once.
  Result<std::string> Parse() {
    if (auto st = Geometry(); !st) return std::unexpected(st.error());
    SkipBlanks();
    if (pos_ != s_.size()) return std::unexpected(Refuse("unexpected text after the geometry"));
    // An empty point read before any dimension was known got two NaN ordinates; if later points
    // have three or four, its bytes would not fit the patched type code.
    if (emptyPoint2D_ && ordinates_ > 2)
      return std::unexpected(Refuse("an empty point cannot stand beside points with Z or M"));
    // Types are patched with the dimension the shape's points have (2 when it has none).
    const uint32_t add = ordinates_ == 3 ? (hasM_ ? 2000u : 1000u) : ordinates_ == 4 ? 3000u : 0u;
    // Example: POINT Z (1 2 3) leaves ordinates_ 3 and hasM_ false, so add is 1000 and the slot's
    // 1 becomes 1001; LINESTRING M (0 0 5, 1 1 6) becomes 2002.
    for (size_t at : typeSlots_) {
      uint32_t t = 0;
      std::memcpy(&t, wkb_.data() + at, 4);
      PutAt<uint32_t>(wkb_, at, t + add);
    }
    return std::move(wkb_);
  }

  // True when no Coordinate call succeeded; empty points write NaNs without one, so they count as
  // no coordinates.
  bool Empty() const { return !anyCoordinate_; }
  const Envelope& Bounds() const { return envelope_; }
  bool HasEnvelope() const { return anyEnvelope_; }

 private:
  // Positions are reported one-based.
  Error Refuse(const std::string& why) const {
    return Error("invalid WKT at character " + std::to_string(pos_ + 1) + ": " + why);
  }

  // The blanks GEOS reads between tokens; a form feed or vertical tab is none.
  void SkipBlanks() {
    while (pos_ < s_.size() &&
           (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) {
      ++pos_;
    }
  }

  // Reads a run of ASCII letters, possibly none, and upper-cases it, so keywords match in any
  // case; digits, signs and brackets end the word.
  std::string Word() {
    SkipBlanks();
    const size_t start = pos_;
    while (pos_ < s_.size() &&
           ((s_[pos_] >= 'A' && s_[pos_] <= 'Z') || (s_[pos_] >= 'a' && s_[pos_] <= 'z'))) {
      ++pos_;
    }
    std::string word(s_.substr(start, pos_ - start));
    for (char& c : word) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return word;
  }

  bool Peek(char c) {
    SkipBlanks();
    return pos_ < s_.size() && s_[pos_] == c;
  }

  Status Expect(char c) {
    if (!Peek(c)) return std::unexpected(Refuse(std::string("expected '") + c + "'"));
    ++pos_;
    return {};
  }

  // A dimension written as a word ("Z", "M", "ZM"), fixed for the whole shape.
  Status Tag(std::string_view tag) {
    int ordinates = 2;
    bool m = false;
    if (tag == "Z") {
      ordinates = 3;
    } else if (tag == "M") {
      ordinates = 3;
      m = true;
    } else if (tag == "ZM") {
      ordinates = 4;
    } else {
      return std::unexpected(Refuse("unknown dimension " + std::string(tag)));
    }
    return Dimension(ordinates, m);
  }

  // The first call fixes the dimension for the whole text; every later one, from a tag or a point,
  // must match it, so collection members all share one dimension.
  Status Dimension(int ordinates, bool m) {
    if (ordinates_ == 0) {
      ordinates_ = ordinates;
      hasM_ = m;
      return {};
    }
    if (ordinates_ != ordinates || hasM_ != m)
      return std::unexpected(Refuse("a shape cannot mix coordinate dimensions"));
    return {};
  }

  // The keyword (with a dimension written onto it or after it) and the type's code slot.
  Result<uint32_t> Header() {
    std::string word = Word();
    if (word.empty()) return std::unexpected(Refuse("expected a geometry type"));
    for (std::string_view curved : kCurved) {
      if (word == curved || word.starts_with(std::string(curved) + "Z") ||
          word.starts_with(std::string(curved) + "M")) {
        return std::unexpected(Error(std::string(curved) +
                                     " is a curved or surface type, which GEOS cannot check "
                                     "or repair; the GeoPackage mirror stores no such shape"));
      }
    }
    for (const Keyword& k : kKeywords) {
      if (!word.starts_with(k.name)) continue;
      // Letters left after the keyword are a dimension written onto it: POINTZM leaves "ZM", and
      // an unknown rest such as POINTX is refused by Tag.
      const std::string_view rest = std::string_view(word).substr(k.name.size());
      if (!rest.empty()) {
        if (auto st = Tag(rest); !st) return std::unexpected(st.error());
      } else {
        // A dimension may also stand as its own word (POINT Z (...)); any other word is put back,
        // so in POINT EMPTY the EMPTY is still there for EmptyWord.
        const size_t before = pos_;
        const std::string next = Word();
        if (next == "Z" || next == "M" || next == "ZM") {
          if (auto st = Tag(next); !st) return std::unexpected(st.error());
        } else {
          pos_ = before;
        }
      }
      return k.type;
    }
    return std::unexpected(Refuse("unknown geometry type " + word));
  }

  // Writes the byte-order byte and the bare type code, noting the code's offset so Parse can add
  // the dimension later; nested geometries are noted too.
  void BeginGeometry(uint32_t type) {
    wkb_ += '\x01';
    typeSlots_.push_back(wkb_.size());
    Put<uint32_t>(wkb_, type);
  }

  // Reads ahead one word and rewinds unless it is EMPTY.
  bool EmptyWord() {
    const size_t before = pos_;
    if (Word() == "EMPTY") return true;
    pos_ = before;
    return false;
  }

  Status Geometry() {
    auto type = Header();
    if (!type) return std::unexpected(type.error());
    BeginGeometry(*type);
    // A WKB point has no count, so an empty one is written as NaN ordinates, as many as the
    // dimension known so far, or two when none is known.
    if (*type == kPoint) {
      if (EmptyWord()) {
        if (ordinates_ == 0) emptyPoint2D_ = true;
        const int n = std::max(ordinates_, 2);
        for (int i = 0; i < n; ++i) Put<double>(wkb_, std::numeric_limits<double>::quiet_NaN());
        return {};
      }
      if (auto st = Expect('('); !st) return st;
      if (auto st = Coordinate(); !st) return st;
      return Expect(')');
    }
    std::optional<bool> parenthesised;  // a multipoint's form, set by its first point
    // Every other type is a counted list whose item depends on the type; a collection's items are
    // whole geometries, parsed recursively with their own headers.
    return CountedList([this, type = *type, &parenthesised]() -> Status {
      switch (type) {
        case kLineString:
          return Coordinate();
        case kPolygon:
          return Points();
        case kMultiPoint: {
          BeginGeometry(kPoint);
          // Either form: MULTIPOINT ((1 2), (3 4)) or MULTIPOINT (1 2, 3 4); GEOS reads no mix.
          const bool open = Peek('(');
          if (!parenthesised) parenthesised = open;
          if (open != *parenthesised)
            return std::unexpected(Refuse("a multipoint's points are written in two forms"));
          if (!open) return Coordinate();
          // Steps past the '(' that Peek found.
          ++pos_;
          if (auto st = Coordinate(); !st) return st;
          return Expect(')');
        }
        case kMultiLineString:
          BeginGeometry(kLineString);
          return Points();
        case kMultiPolygon:
          BeginGeometry(kPolygon);
          return Rings();
        default:
          return Geometry();
      }
    });
  }

  // "(item, item, ...)", or EMPTY for none, written as the count and then the items.
  template <class Item>
  Status CountedList(const Item& item) {
    // The count's offset is kept and a zero written there, then patched when the list ends.
    // Example: LINESTRING (0 0, 1 1, 2 0) patches in 3; EMPTY leaves the zero.
    const size_t count = wkb_.size();
    Put<uint32_t>(wkb_, 0);
    if (EmptyWord()) return {};
    if (auto st = Expect('('); !st) return st;
    uint32_t n = 0;
    for (;;) {
      if (auto st = item(); !st) return st;
      ++n;
      if (!Peek(',')) break;
      ++pos_;
    }
    PutAt<uint32_t>(wkb_, count, n);
    return Expect(')');
  }

  // A line's or a ring's points.
  Status Points() {
    return CountedList([this] { return Coordinate(); });
  }
  // A polygon's rings.
  Status Rings() {
    return CountedList([this] { return Points(); });
  }

  Result<double> Number() {
    SkipBlanks();
    const char* begin = s_.data() + pos_;
    const char* end = s_.data() + s_.size();
    // A sign may lead, one only: from_chars reads "-" but no "+", so "+-1" is no number.
    if (end - begin > 1 && begin[0] == '+' && begin[1] != '-') ++begin;
    double v = 0;
    const auto [ptr, ec] = std::from_chars(begin, end, v);
    // from_chars also reads "nan" and "inf", which no ordinate may be, so those are refused as
    // well.
    if (ec != std::errc() || std::isnan(v) || std::isinf(v))
      return std::unexpected(Refuse("expected a number"));
    pos_ = static_cast<size_t>(ptr - s_.data());
    return v;
  }

  // Reads two to four numbers up to a ',' or ')' or the end of the text, and writes them only once
  // their count passes Dimension.
  Status Coordinate() {
    double values[4];
    int n = 0;
    for (;;) {
      auto v = Number();
      if (!v) return std::unexpected(v.error());
      values[n++] = *v;
      const size_t after = pos_;
      SkipBlanks();
      if (pos_ >= s_.size() || s_[pos_] == ',' || s_[pos_] == ')') break;
      // Ordinates stand apart: "7-19" is no two numbers, as GEOS reads it.
      if (pos_ == after) return std::unexpected(Refuse("expected a blank after a number"));
      // Checked before a fifth number is read, so values never overflows.
      if (n == 4) return std::unexpected(Refuse("a point has at most four ordinates"));
    }
    if (n < 2) return std::unexpected(Refuse("a point needs at least two ordinates"));
    // Three values after an M tag stay XYM, while three values with no tag fix the shape as XYZ.
    // Example: LINESTRING M (0 0 5) passes m true; LINESTRING (0 0 5) sets ordinates_ 3 with hasM_
    // false.
    if (auto st = Dimension(n, ordinates_ == 3 && hasM_ && n == 3); !st) return st;
    for (int i = 0; i < n; ++i) Put<double>(wkb_, values[i]);
    anyCoordinate_ = true;
    // Only X and Y reach the envelope.
    Widen(envelope_, anyEnvelope_, values[0], values[1]);
    return {};
  }

  std::string_view s_;
  size_t pos_ = 0;
  std::string wkb_;
  // Offsets of every type code written, nested ones included, each patched by Parse.
  std::vector<size_t> typeSlots_;
  int ordinates_ = 0;  // 0 until the first point or dimension word
  bool hasM_ = false;
  bool anyCoordinate_ = false;
  bool emptyPoint2D_ = false;
  bool anyEnvelope_ = false;
  Envelope envelope_;
};

// Example: a non-empty shape with an envelope gets flags 0x03 and a 40-byte header (8 bytes plus
// four doubles); an empty one gets 0x11 and an 8-byte header, whatever envelope is passed.
std::string Header(int32_t srid, bool empty, const std::optional<Envelope>& envelope) {
  std::string out = "GP";
  out += '\0';
  // Little-endian, envelope [minx, maxx, miny, maxy] when there is one, the empty flag.
  uint8_t flags = 0x01;
  if (empty) flags |= 0x10;
  if (envelope && !empty) flags |= 0x02;
  out += static_cast<char>(flags);
  Put<int32_t>(out, srid);
  if (envelope && !empty) {
    Put<double>(out, envelope->minX);
    Put<double>(out, envelope->maxX);
    Put<double>(out, envelope->minY);
    Put<double>(out, envelope->maxY);
  }
  return out;
}

// Walks ISO well-known binary (either byte order), calling `point` for each coordinate and
// `geometry` for each geometry's type and dimension.
class WkbReader {
 public:
  explicit WkbReader(std::string_view wkb) : s_(wkb) {}

  // Begin is called for each geometry with its type code stripped of dimension, plus its depth (0
  // for the top); Count for each part count and each ring's point count; Point for every point,
  // NaN ones included.
  struct Visitor {
    virtual ~Visitor() = default;
    virtual void Begin(uint32_t type, int depth) = 0;
    virtual void Count(uint32_t n) = 0;
    virtual void Point(const double* values, int ordinates) = 0;
  };

  Status Walk(Visitor& v, int depth = 0) {
    // Nesting deeper than 64 levels is refused, which bounds the recursion.
    if (depth > 64) return Fail("geometry nested too deep");
    uint8_t order = 0;
    if (!Read(order)) return Fail("truncated geometry");
    if (order > 1) return Fail("unknown byte order " + std::to_string(order));
    // Each nested geometry carries its own byte-order byte, so the order is set again for each
    // one.
    little_ = order == 1;
    uint32_t code = 0;
    if (!ReadNumber(code)) return Fail("truncated geometry");
    // EWKB flags as well as ISO codes; an SRID of its own (0x20000000) is none of the two.
    if ((code & kEwkbSrid) != 0) return Fail("well-known binary with an SRID of its own");
    int ordinates = 2;
    // Example: EWKB 0x80000001 sets z and leaves code 1, three ordinates; ISO 3002 gives dims 3,
    // so z and m are set and code 2 has four ordinates.
    bool z = (code & 0x80000000u) != 0, m = (code & 0x40000000u) != 0;
    code &= 0x0fffffffu;
    const uint32_t dims = code / 1000;
    code %= 1000;
    if (dims == 1 || dims == 3) z = true;
    if (dims == 2 || dims == 3) m = true;
    ordinates += (z ? 1 : 0) + (m ? 1 : 0);
    // Refused before its count is read: an empty shape of another type is no more readable.
    if (code < kPoint || code > kCollection)
      return Fail("unsupported geometry type " + std::to_string(code));
    v.Begin(code, depth);
    // A point has no count; its ordinates follow the type code directly.
    if (code == kPoint) return Point(v, ordinates);
    uint32_t n = 0;
    if (!ReadNumber(n)) return Fail("truncated geometry");
    v.Count(n);
    for (uint32_t i = 0; i < n; ++i) {
      Status st;
      switch (code) {
        case kLineString:
          st = Point(v, ordinates);
          break;
        // A polygon's count is its rings; each ring has its own point count, then its points.
        case kPolygon: {
          uint32_t points = 0;
          if (!ReadNumber(points)) return Fail("truncated geometry");
          v.Count(points);
          for (uint32_t p = 0; p < points && st; ++p) st = Point(v, ordinates);
          break;
        }
        // Each member of a multi-type or collection is a full geometry with its own header, walked
        // one level deeper.
        case kMultiPoint:
        case kMultiLineString:
        case kMultiPolygon:
        case kCollection:
          st = Walk(v, depth + 1);
          break;
        default:
          return Fail("unsupported geometry type " + std::to_string(code));
      }
      if (!st) return st;
    }
    return {};
  }

  size_t Position() const { return pos_; }

 private:
  // Fails without moving when fewer than sizeof(T) bytes remain.
  template <class T>
  bool Read(T& out) {
    if (pos_ + sizeof(T) > s_.size()) return false;
    std::memcpy(&out, s_.data() + pos_, sizeof(T));
    pos_ += sizeof(T);
    return true;
  }
  template <class T>
  bool ReadNumber(T& out) {
    if (!Read(out)) return false;
    // The raw value is swapped only for big-endian input, since the machine is little-endian per
    // the assertion.
    if (!little_) out = std::byteswap(out);
    return true;
  }
  // A double is swapped as a 64-bit integer and only then reinterpreted.
  bool ReadDouble(double& out) {
    uint64_t bits = 0;
    if (!ReadNumber(bits)) return false;
    out = std::bit_cast<double>(bits);
    return true;
  }
  Status Point(Visitor& v, int ordinates) {
    double values[4];
    for (int i = 0; i < ordinates; ++i) {
      if (!ReadDouble(values[i])) return Fail("truncated geometry");
    }
    v.Point(values, ordinates);
    return {};
  }

  std::string_view s_;
  size_t pos_ = 0;
  bool little_ = true;
};

// any stays false when there are no points or every point is NaN, which BlobFromWKB treats as an
// empty shape.
struct EnvelopeVisitor final : WkbReader::Visitor {
  void Begin(uint32_t, int) override {}
  void Count(uint32_t) override {}
  void Point(const double* v, int) override { Widen(envelope, any, v[0], v[1]); }
  Envelope envelope;
  bool any = false;
};

// Keeps the top-level type code only.
struct TypeVisitor final : WkbReader::Visitor {
  void Begin(uint32_t t, int depth) override {
    if (depth == 0) type = t;
  }
  void Count(uint32_t) override {}
  void Point(const double*, int) override {}
  uint32_t type = 0;
};

// Writes the shape again with X and Y only, a single point, line or polygon as a one-part
// multi-shape.
struct FlatVisitor final : WkbReader::Visitor {
  // Example: a top-level polygon is written as 0x01, code 6, count 1, then 0x01, code 3, followed
  // by ring counts and X/Y pairs from Count and Point. Codes arrive without their dimension part,
  // so the output is two-dimensional.
  void Begin(uint32_t type, int depth) override {
    if (depth == 0 && type >= kPoint && type <= kPolygon) {
      out += '\x01';
      Put<uint32_t>(out, type + 3);
      Put<uint32_t>(out, 1);
    }
    out += '\x01';
    Put<uint32_t>(out, type);
  }
  void Count(uint32_t n) override { Put<uint32_t>(out, n); }
  void Point(const double* v, int) override {
    Put<double>(out, v[0]);
    Put<double>(out, v[1]);
  }
  std::string out;
};

}  // namespace

// Parse runs before the header is built because emptiness and the envelope are known only after
// it.
Result<std::string> BlobFromWKT(std::string_view wkt, int32_t srid) {
  WktParser parser(wkt);
  auto wkb = parser.Parse();
  if (!wkb) return std::unexpected(wkb.error());
  std::optional<Envelope> envelope;
  if (parser.HasEnvelope()) envelope = parser.Bounds();
  std::string out = Header(srid, parser.Empty(), envelope);
  out += *wkb;
  return out;
}

std::optional<BlobParts> ReadBlob(std::string_view blob) {
  // At least the 8 fixed bytes: "GP", a version byte that must be 0, the flags and a four-byte SRS
  // id.
  if (blob.size() < 8 || blob[0] != 'G' || blob[1] != 'P' || blob[2] != 0) return std::nullopt;
  const auto flags = static_cast<uint8_t>(blob[3]);
  // Flag bit 0x20 marks an extended geometry type, which is refused.
  if ((flags & 0x20) != 0) return std::nullopt;
  // Bits 1 to 3 give the envelope kind: 0 none, 1 XY, 2 XYZ, 3 XYM, 4 XYZM, that is 0, 4, 6, 6 or
  // 8 doubles; kinds 5 to 7 are refused.
  const int envelopeKind = (flags >> 1) & 7;
  static constexpr size_t kEnvelopeDoubles[] = {0, 4, 6, 6, 8};
  if (envelopeKind > 4) return std::nullopt;
  const size_t header = 8 + 8 * kEnvelopeDoubles[envelopeKind];
  if (blob.size() < header) return std::nullopt;
  BlobParts parts;
  uint32_t srid = 0;
  std::memcpy(&srid, blob.data() + 4, 4);
  // Flag bit 0 set means little-endian; otherwise the id is swapped.
  if ((flags & 1) == 0) srid = std::byteswap(srid);
  parts.srid = static_cast<int32_t>(srid);
  parts.empty = (flags & 0x10) != 0;
  parts.wkb = blob.substr(header);
  if (envelopeKind > 0) {
    double d[4];
    // Only the first four doubles are kept; in every kind they are minX, maxX, minY, maxY.
    for (int i = 0; i < 4; ++i) {
      uint64_t bits = 0;
      std::memcpy(&bits, blob.data() + 8 + 8 * i, 8);
      if ((flags & 1) == 0) bits = std::byteswap(bits);
      d[i] = std::bit_cast<double>(bits);
    }
    parts.envelope = Envelope{d[0], d[1], d[2], d[3]};
  } else if (!parts.empty) {
    EnvelopeVisitor v;
    if (WkbReader(parts.wkb).Walk(v) && v.any) parts.envelope = v.envelope;
  }
  return parts;
}

std::optional<std::string> WithSrid(std::string_view blob, int32_t srid) {
  if (!ReadBlob(blob)) return std::nullopt;
  uint32_t id = static_cast<uint32_t>(srid);
  // The new id is written in the blob's own byte order, taken from flag bit 0.
  if ((static_cast<uint8_t>(blob[3]) & 1) == 0) id = std::byteswap(id);
  std::string out(blob);
  std::memcpy(out.data() + 4, &id, 4);
  return out;
}

Result<std::string> BlobFromWKB(std::string_view wkb, int32_t srid) {
  // The walk both checks the binary and finds its bounds; a shape with no non-NaN point is flagged
  // empty. The WKB is appended unchanged, whatever its byte order and dimension codes.
  EnvelopeVisitor v;
  if (auto st = WkbReader(wkb).Walk(v); !st) return std::unexpected(st.error());
  std::optional<Envelope> envelope;
  if (v.any) envelope = v.envelope;
  std::string out = Header(srid, !v.any, envelope);
  out += wkb;
  return out;
}

Result<std::string> LayerBlob(std::string_view blob) {
  const auto parts = ReadBlob(blob);
  if (!parts) return Fail("not a GeoPackage geometry");
  std::string out = Header(parts->srid, parts->empty, parts->envelope);
  // An empty shape becomes an empty multi-part of the matching type: POINT EMPTY is written as a
  // MultiPoint with count 0, while a multi-type or collection keeps its code.
  if (parts->empty) {
    TypeVisitor type;
    if (auto st = WkbReader(parts->wkb).Walk(type); !st) return std::unexpected(st.error());
    out += '\x01';
    Put<uint32_t>(out, type.type >= kPoint && type.type <= kPolygon ? type.type + 3 : type.type);
    Put<uint32_t>(out, 0);
    return out;
  }
  FlatVisitor flat;
  if (auto st = WkbReader(parts->wkb).Walk(flat); !st) return std::unexpected(st.error());
  out += flat.out;
  return out;
}

Result<std::string> GeometryTypeName(std::string_view blob) {
  const auto parts = ReadBlob(blob);
  // At least the byte-order byte and the four-byte type code.
  if (!parts || parts->wkb.size() < 5) return Fail("not a GeoPackage geometry");
  static constexpr const char* kNames[] = {
      "",           "Point",           "LineString",   "Polygon",
      "MultiPoint", "MultiLineString", "MultiPolygon", "GeometryCollection"};
  if (parts->wkb[0] != 0 && parts->wkb[0] != 1) return Fail("not a GeoPackage geometry");
  uint32_t code = 0;
  std::memcpy(&code, parts->wkb.data() + 1, 4);
  if (parts->wkb[0] == 0) code = std::byteswap(code);
  if ((code & kEwkbSrid) != 0) return Fail("not a GeoPackage geometry");
  // Example: 0x80000006 (EWKB with Z) and 3006 (ISO ZM) both become 6, "MultiPolygon".
  code = (code & 0x0fffffffu) % 1000;
  if (code < 1 || code > 7) return Fail("unsupported geometry type " + std::to_string(code));
  return std::string(kNames[code]);
}

}  // namespace korvel::db::gpkg
