#pragma once
// GeoPackage geometry blobs: the "GP" header (version, flags, SRS id, an X/Y envelope) followed
// by ISO well-known binary. Shapes arrive as well-known text; they are encoded here with every
// ordinate kept (Z and M included), and handed to GEOS for validity and repair.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace korvel::db::gpkg {

struct Envelope {
  double minX = 0, maxX = 0, minY = 0, maxY = 0;
};

// The shape of well-known text as a GeoPackage blob with the SRS id `srid`. A third ordinate
// without a dimension word is Z and a fourth M; every point of a shape has the same number.
// Curved types are refused: GEOS, which checks and repairs the shapes, does not read them.
Result<std::string> BlobFromWKT(std::string_view wkt, int32_t srid);

// The well-known binary inside a blob, and its SRS id and envelope (computed from the
// coordinates when the header carries none). nullopt for a blob that is not a GeoPackage
// geometry.
struct BlobParts {
  std::string_view wkb;
  int32_t srid = 0;
  bool empty = false;
  std::optional<Envelope> envelope;
};
std::optional<BlobParts> ReadBlob(std::string_view blob);

// The same blob labelled with another SRS id: the header's id is replaced, coordinates and all
// else kept byte for byte. nullopt for a blob that is not a GeoPackage geometry.
std::optional<std::string> WithSrid(std::string_view blob, int32_t srid);

// A blob around ISO well-known binary, with its envelope.
Result<std::string> BlobFromWKB(std::string_view wkb, int32_t srid);

// The shape as a layer shows it: two-dimensional, a point, line or polygon made a one-part
// multi-shape; collections stay collections.
Result<std::string> LayerBlob(std::string_view blob);

// The geometry type's name as SQL Server's STGeometryType writes it ("MultiPolygon").
Result<std::string> GeometryTypeName(std::string_view blob);

}  // namespace korvel::db::gpkg
