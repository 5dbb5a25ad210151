#pragma once
// The EPSG coordinate reference systems a GeoPackage mirror can be configured with: name and
// WKT 1 definition of every projected and two-dimensional geographic CRS in PROJ's database,
// taken from it when the program is built.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace korvel::db::gpkg {

struct SrsDefinition {
  int32_t code;
  std::string_view name;
  std::string_view wkt;
};

// Every definition, in ascending code order.
std::span<const SrsDefinition> EpsgDefinitions();

// The definition of one EPSG code, or nullopt when PROJ's database has none.
std::optional<SrsDefinition> FindEpsg(int64_t code);

}  // namespace korvel::db::gpkg
