// Any bytes as a GeoPackage geometry from a file a user can edit: ReadBlob, LayerBlob, the type
// name and BlobFromWKB never read past the end (the sanitizer sees every byte), and an
// envelope they work out is that of the coordinates, as a plain walk over the well-known
// binary and GEOS's own reading of it find them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/gpkg/geometry.hpp"
#include "shape_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvel::db::gpkg;
  static fuzz::GeosReference reference;
  const std::string_view blob(reinterpret_cast<const char*>(data), size);
  auto shown = [&] { return "blob " + fuzz::Hex(blob) + ": "; };

  auto name = GeometryTypeName(blob);
  auto layer = LayerBlob(blob);
  const auto parts = ReadBlob(blob);
  if (!parts) {
    FUZZ_CHECK(!layer && !name,
               shown() + "a layer shape or a type name from no GeoPackage geometry");
    return 0;
  }

  fuzz::Ordinates ordinates;
  size_t used = 0;
  const bool walked = fuzz::WalkWkb(parts->wkb, used, ordinates);
  const auto coordinates = walked ? fuzz::EnvelopeOf(ordinates.xy) : std::nullopt;
  // An envelope from the header is the file's own; one worked out must be the coordinates'.
  const bool inHeader = ((static_cast<uint8_t>(blob[3]) >> 1) & 7) != 0;
  if (!inHeader && !parts->empty) {
    FUZZ_CHECK(fuzz::SameEnvelope(parts->envelope, coordinates),
               shown() + "envelope " + fuzz::Describe(parts->envelope) + ", the coordinates' " +
                   fuzz::Describe(coordinates));
  }
  if (!parts->empty)
    FUZZ_CHECK(layer.has_value() == walked, shown() + "a layer shape iff it walks");

  if (layer) {
    const auto layerParts = ReadBlob(*layer);
    fuzz::Ordinates flat;
    size_t flatUsed = 0;
    FUZZ_CHECK(layerParts && fuzz::WalkWkb(layerParts->wkb, flatUsed, flat) &&
                   flatUsed == layerParts->wkb.size(),
               shown() + "the layer shape does not walk whole: " + fuzz::Hex(*layer));
    FUZZ_CHECK(flat.topType >= 4 && flat.topType <= 7,
               shown() + "the layer shape is no multi-shape");
    FUZZ_CHECK(parts->empty || flat.xy.size() == ordinates.xy.size(),
               shown() + "the layer shape has other points");
    // An empty shape has no envelope, whatever its header said.
    const auto envelope = parts->empty ? std::nullopt : parts->envelope;
    FUZZ_CHECK(
        fuzz::SameEnvelope(layerParts->envelope, envelope) && layerParts->empty == parts->empty,
        shown() + "the layer shape's envelope or empty flag differs");
  }

  if (walked) {
    auto rewrapped = BlobFromWKB(parts->wkb, parts->srid);
    FUZZ_CHECK(rewrapped.has_value(), shown() + "BlobFromWKB refuses well-known binary that walks");
    const auto again = ReadBlob(*rewrapped);
    FUZZ_CHECK(again && fuzz::SameEnvelope(again->envelope, coordinates) &&
                   again->empty == !coordinates.has_value(),
               shown() + "BlobFromWKB's envelope " +
                   fuzz::Describe(again ? again->envelope : coordinates) + ", the coordinates' " +
                   fuzz::Describe(coordinates));
  }

  // Where GEOS reads the same bytes (it is the laxer: any byte order but 0 is its machine's,
  // a type code's upper bits are ignored) it finds the same type and, when they walk, the same
  // places.
  auto theirs = reference.FromWkb(parts->wkb);
  if (theirs == nullptr) return 0;
  const std::string type = reference.TypeName(theirs.get());
  FUZZ_CHECK(!name || *name == type,
             shown() + "type name " + name.value_or("none") + ", GEOS says " + type);
  if (walked) {
    std::vector<double> xy;
    reference.XY(theirs.get(), xy);
    const auto geos = fuzz::EnvelopeOf(xy);
    FUZZ_CHECK(fuzz::SameEnvelope(coordinates, geos), shown() + "the coordinates' envelope " +
                                                          fuzz::Describe(coordinates) +
                                                          ", GEOS's " + fuzz::Describe(geos));
  }
  return 0;
}
