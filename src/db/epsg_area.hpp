#pragma once
// Where each EPSG coordinate reference system is meant to be used, as PROJ's database says: its
// area of use as a box in the system's own coordinates (easting or longitude first), taken from
// PROJ when the program is built. Shapes far outside it mean the mirror was configured with an
// EPSG other than the one the data is in.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace korvel::db {

struct EpsgArea {
  int32_t code;
  std::string_view name;  // "GDA94 / MGA zone 55"
  double minX, minY, maxX, maxY;
};

// Every system with a known area, in ascending code order.
std::span<const EpsgArea> EpsgAreas();

// The area of one EPSG code, or nullopt when PROJ's database gives none.
std::optional<EpsgArea> FindEpsgArea(int64_t code);

}  // namespace korvel::db
