#pragma once
// The cache export itself: ogr2ogr copies the mirror's layers into a new GeoPackage, then
// ogrinfo compacts it. The new file is written under a name of its own beside the cache file
// and replaces the earlier one only once it is whole.

#include <string>

#include "core/error.hpp"
#include "db/gdal_source.hpp"
#include "platform/gdal_install.hpp"

namespace korvel::cache {

struct ExportOptions {
  std::string path;       // the GeoPackage to write
  std::string osgeoRoot;  // GDAL's installation root; empty: the system's GDAL
  bool debug = false;     // GDAL's own debug output
  bool skipFailures = false;
};

// The folder the GeoPackage goes into exists and takes new files: checked before GDAL starts,
// whose own words for it ("sqlite3_open(...) failed") tell a user nothing.
Status CheckOutputFolder(const std::string& outputPath);

// Checks the output folder, then runs the export.
Status ExportMirror(const db::GdalSource& source, const ExportOptions& options,
                    const platform::GDALInstallLayout& layout);

}  // namespace korvel::cache
