#pragma once
// Validity and repair of GeoPackage shapes with GEOS, the library PostGIS checks and repairs
// with, so a shape is repaired (and refused) here exactly when it is there.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace korvel::db::gpkg {

class Geos {
 public:
  Geos();
  ~Geos();
  Geos(const Geos&) = delete;
  Geos& operator=(const Geos&) = delete;

  // GEOSisValid on the blob's shape (its X, Y and Z; M plays no part in validity).
  Result<bool> IsValid(std::string_view blob);
  // GEOSMakeValid's result as a blob with the same SRS id.
  Result<std::string> MakeValid(std::string_view blob);
  // A point on the union of the shapes (two-dimensional), as PostGIS's
  // ST_PointOnSurface(ST_Union(...)) gives it; nullopt-like empty text when there is none.
  Result<std::string> PointOnUnion(const std::vector<std::string>& blobs);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace korvel::db::gpkg
