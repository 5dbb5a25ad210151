// Well-known text from the service turned into a GeoPackage blob, against GEOS: text that
// BlobFromWKT accepts GEOS's WKT reader reads to the same shape (both in GEOS's normal form,
// every ordinate exact); text GEOS refuses is refused, or the sync (check, repair, check again)
// refuses or repairs its blob. The blob itself holds every ordinate of the text in order, an
// envelope and an empty flag true to them, and the layer's two-dimensional copy of it.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/gpkg/geometry.hpp"
#include "db/gpkg/geos.hpp"
#include "shape_checks.hpp"

namespace {

using namespace korvel::db::gpkg;

// The numbers of the text as strtod reads them: every token between blanks, commas and
// parentheses that is no word. nullopt when strtod cannot read one whole.
std::optional<std::vector<double>> NumbersOf(std::string_view wkt) {
  std::vector<double> out;
  std::string token;
  auto flush = [&]() -> bool {
    if (token.empty()) return true;
    const char c = token[0];
    const bool word = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!word) {
      char* end = nullptr;
      const double v = std::strtod(token.c_str(), &end);
      if (end != token.c_str() + token.size()) return false;
      out.push_back(v);
    }
    token.clear();
    return true;
  };
  for (const char c : wkt) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == '(' || c == ')') {
      if (!flush()) return std::nullopt;
    } else {
      token += c;
    }
  }
  if (!flush()) return std::nullopt;
  return out;
}

// The text as GEOS 3.11 can read it: a dimension glued to a keyword ("POINTZ", which PostGIS
// reads and so do we) written apart ("POINT Z").
std::string GeosSpelling(std::string_view wkt) {
  static constexpr std::string_view kKeywords[] = {
      "GEOMETRYCOLLECTION", "MULTILINESTRING", "MULTIPOLYGON", "MULTIPOINT",
      "LINESTRING",         "POLYGON",         "POINT"};
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  std::string out;
  for (size_t i = 0; i < wkt.size();) {
    if (!letter(wkt[i])) {
      out += wkt[i++];
      continue;
    }
    size_t end = i;
    while (end < wkt.size() && letter(wkt[end])) ++end;
    std::string word(wkt.substr(i, end - i));
    std::string upper = word;
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    for (std::string_view keyword : kKeywords) {
      const std::string_view rest =
          std::string_view(upper).substr(std::min(keyword.size(), upper.size()));
      if (upper.starts_with(keyword) && (rest == "Z" || rest == "M" || rest == "ZM")) {
        word.insert(keyword.size(), " ");
        break;
      }
    }
    out += word;
    i = end;
  }
  return out;
}

std::string Join(const std::vector<double>& values) {
  std::string out;
  for (const double v : values) out += (out.empty() ? "" : " ") + fuzz::Exact(v);
  return out;
}

bool SameValues(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!fuzz::SameBits(a[i], b[i])) return false;
  }
  return true;
}

// The blob as the sync stores it: checked, repaired when invalid, refused when GEOS cannot
// read it or the repair is no valid shape either. True when it is stored as it came.
std::optional<bool> StoredUnrepaired(Geos& geos, const std::string& blob) {
  auto valid = geos.IsValid(blob);
  if (!valid) return std::nullopt;
  if (*valid) return true;
  auto repaired = geos.MakeValid(blob);
  if (!repaired) return std::nullopt;
  auto fixed = geos.IsValid(*repaired);
  if (!fixed || !*fixed) return std::nullopt;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::GeosReference reference;
  static Geos sync;
  const std::string wkt(reinterpret_cast<const char*>(data), size);
  auto shown = [&] { return "WKT \"" + wkt + "\": "; };

  auto blob = BlobFromWKT(wkt, 4326);
  if (!blob) return 0;  // refusing what GEOS reads is allowed (curved kinds, trailing text)
  const auto parts = ReadBlob(*blob);
  FUZZ_CHECK(parts && parts->srid == 4326, shown() + "the blob does not read back");

  // Every ordinate of the text, in order, exactly.
  fuzz::Ordinates ordinates;
  size_t used = 0;
  FUZZ_CHECK(
      fuzz::WalkWkb(parts->wkb, used, ordinates) && used == parts->wkb.size(),
      shown() + "the blob's well-known binary does not walk whole: " + fuzz::Hex(parts->wkb));
  std::vector<double> written;
  for (const double v : ordinates.all) {
    if (!std::isnan(v)) written.push_back(v);  // the NaNs are empty points
  }
  const auto numbers = NumbersOf(wkt);
  FUZZ_CHECK(numbers.has_value(), shown() + "accepted a number strtod does not read");
  FUZZ_CHECK(SameValues(*numbers, written),
             shown() + "ordinates written " + Join(written) + ", the text has " + Join(*numbers));

  // The envelope and the empty flag are those of the coordinates.
  const auto envelope = fuzz::EnvelopeOf(ordinates.xy);
  FUZZ_CHECK(fuzz::SameEnvelope(parts->envelope, envelope),
             shown() + "envelope " + fuzz::Describe(parts->envelope) + ", the coordinates' " +
                 fuzz::Describe(envelope));
  FUZZ_CHECK(parts->empty == written.empty(), shown() + "the empty flag is wrong");

  // The layer's copy: X and Y of the same points, a multi-shape or a collection.
  auto layer = LayerBlob(*blob);
  FUZZ_CHECK(layer.has_value(), shown() + "no layer shape");
  const auto layerParts = ReadBlob(*layer);
  fuzz::Ordinates flat;
  size_t flatUsed = 0;
  FUZZ_CHECK(layerParts && fuzz::WalkWkb(layerParts->wkb, flatUsed, flat) &&
                 flatUsed == layerParts->wkb.size(),
             shown() + "the layer shape does not walk whole");
  FUZZ_CHECK(flat.topType >= 4 && flat.topType <= 7, shown() + "the layer shape is no multi-shape");
  FUZZ_CHECK(SameValues(flat.all, flat.xy), shown() + "the layer shape keeps Z or M");
  FUZZ_CHECK(parts->empty || SameValues(flat.xy, ordinates.xy),
             shown() + "the layer shape moves points: " + Join(flat.xy));
  FUZZ_CHECK(fuzz::SameEnvelope(layerParts->envelope, parts->envelope) &&
                 layerParts->empty == parts->empty,
             shown() + "the layer shape's envelope differs");

  auto theirs = reference.FromWkt(GeosSpelling(wkt));
  if (!theirs) {
    const std::string why = reference.Error();
    const auto unrepaired = StoredUnrepaired(sync, *blob);
    FUZZ_CHECK(!unrepaired || !*unrepaired,
               shown() + "GEOS refuses it (" + why + "), and the sync stores it as it came");
    return 0;
  }
  auto ours = reference.FromWkb(parts->wkb);
  FUZZ_CHECK(ours != nullptr, shown() + "GEOS reads the text, not its blob: " + reference.Error());
  auto name = GeometryTypeName(*blob);
  FUZZ_CHECK(name && *name == reference.TypeName(ours.get()),
             shown() + "type name " + name.value_or("none") + ", GEOS says " +
                 reference.TypeName(ours.get()));
  // GEOS 3.11 has no M: it reads "POINT M (1 2 3)" as Z, and drops M from the blob.
  const uint32_t dims = (ordinates.topType & 0x0fffffffu) / 1000;
  const bool z = dims != 2;
  const std::string expected = reference.Normalised(theirs.get(), z);
  const std::string got = reference.Normalised(ours.get(), z);
  FUZZ_CHECK(got == expected,
             shown() + "GEOS reads the blob as " + got + ", the text as " + expected);
  return 0;
}
