#pragma once
// The floors a pull into a GeoPackage is measured against, on the same disk: the same raw and
// published rows loaded into the same tables by prepared statements in one transaction, and
// GDAL's ogr2ogr loading the same shapes (as GeoJSON) into a GeoPackage.

#include <cstdint>
#include <string>

namespace korvel::bench {

struct GpkgLoad {
  double seconds = 0;
  int64_t rows = 0;
};

// Creates a GeoPackage at `path` with the sync schema, as `sync configure` does.
void CreateGpkgSchema(const std::string& path, int epsg);

// Loads the batch row and every raw row of the pulled file `pulled` into the empty GeoPackage
// `limits` by prepared statements, one transaction; only the loading is timed.
GpkgLoad MeasureGpkgRawLimit(const std::string& pulled, const std::string& limits);

// The same for the published rows: assets, components, shapes (with their layer shapes and the
// R-tree the triggers fill).
GpkgLoad MeasureGpkgPublishLimit(const std::string& pulled, const std::string& limits);

// ogr2ogr writing the pulled shapes, saved as GeoJSON beforehand (not timed), into a new
// GeoPackage in `folder`.
GpkgLoad MeasureOgr2OgrLoad(const std::string& pulled, const std::string& folder);

// The single value of a query on a GeoPackage, as text.
std::string GpkgScalar(const std::string& path, const std::string& sql);

}  // namespace korvel::bench
