#pragma once
// The pieces of a cache export that GDAL is given: the output path, the source it reads, the
// arguments of ogr2ogr and ogrinfo, and the environment the two run in.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/gdal_source.hpp"
#include "platform/gdal_install.hpp"
#include "platform/process.hpp"

namespace korvel::cache {

// Slash-separated path rules: empty parts dropped, repeated "/" collapsed, "." parts removed,
// ".." folding the part before it. Backslashes are ordinary characters.
std::string CleanSlashPath(std::string_view path);
// The non-empty parts joined with "/" and cleaned; empty when every part is.
std::string JoinSlashPath(std::string_view a, std::string_view b);

// <folder>/<name>.gpkg
std::string CacheFilePath(std::string_view folder, std::string_view name);
// Where the export is written until it is whole, beside the cache file:
// <folder>/<name>.exporting.gpkg (GDAL picks its driver by the ending).
std::string WritingPath(std::string_view cachePath);

std::vector<std::string> Ogr2OgrArguments(const std::string& outputPath,
                                          const db::GdalSource& source, bool skipFailures);
std::vector<std::string> VacuumArguments(const std::string& outputPath);

// The layer styles as a GeoJSON file of rows without geometry, in the columns of the
// layer_styles table QGIS keeps in a GeoPackage; each style is its layer's default.
// `updateTime` is an RFC 3339 time.
std::string LayerStylesGeoJSON(const std::vector<db::GdalLayerStyle>& styles,
                               std::string_view updateTime);
// ogr2ogr appending that file to the GeoPackage as its layer_styles table, created by GDAL as
// QGIS creates it: an attribute table with the FID column "id".
std::vector<std::string> LayerStylesArguments(const std::string& outputPath,
                                              const std::string& stylesPath);

// Points GDAL at the installation under `root` (programs on PATH, GDAL_DATA, GDAL_DRIVER_PATH,
// PROJ_DATA as the layout has them), unless GDAL_DATA is set already or there is no root.
void UseGDALRoot(platform::Environment& environment, std::string_view root,
                 const platform::GDALInstallLayout& layout);

// The environment of one GDAL program: `base`, then the debug switches when asked for, the
// GeoPackage writer's cache and journal, and the source's login.
platform::Environment GDALEnvironment(platform::Environment base, bool debug,
                                      const db::GdalSource& source);

}  // namespace korvel::cache
