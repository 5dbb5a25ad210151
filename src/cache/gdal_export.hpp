#pragma once
// The pieces of a cache export that GDAL is given: the output path, the source it reads, the
// arguments of ogr2ogr and ogrinfo, and the environment the two run in.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/gdal_install.hpp"
#include "platform/process.hpp"
#include "sync/postgres_settings.hpp"
#include "sync/sqlserver_settings.hpp"

namespace korvel::cache {

// Where ogr2ogr reads the mirror from.
struct CacheSource {
  std::string text;                 // "MSSQL:..." or "PG:..."
  std::vector<std::string> layers;  // the layers to copy, by name; empty: every layer GDAL lists
  // Variables that carry the login to the child; never on its command line.
  std::vector<std::pair<std::string, std::string>> credentials;
  // Texts that never reach the console or the log (removed from the child's output).
  std::vector<std::string> secrets;
};

// "localhost" becomes 127.0.0.1; GDAL reads the layers that dbo.geometry_columns lists; the
// login goes in MSSQLSPATIAL_UID and MSSQLSPATIAL_PWD for sql authentication.
CacheSource SQLServerSource(const sync::SQLServerSettings& settings);
// A libpq connection text without the password, which travels in PGPASSWORD; `layers` are the
// views to copy (see PostgresCacheLayers).
CacheSource PostgresSource(const sync::PostgresSettings& settings, std::vector<std::string> layers);

// Slash-separated path rules: empty parts dropped, repeated "/" collapsed, "." parts removed,
// ".." folding the part before it. Backslashes are ordinary characters.
std::string CleanSlashPath(std::string_view path);
// The non-empty parts joined with "/" and cleaned; empty when every part is.
std::string JoinSlashPath(std::string_view a, std::string_view b);

// <folder>/<name>.gpkg
std::string CacheFilePath(std::string_view folder, std::string_view name);

std::vector<std::string> Ogr2OgrArguments(const std::string& outputPath, const CacheSource& source,
                                          bool skipFailures);
std::vector<std::string> VacuumArguments(const std::string& outputPath);

// Points GDAL at the installation under `root` (programs on PATH, GDAL_DATA, GDAL_DRIVER_PATH,
// PROJ_DATA as the layout has them), unless GDAL_DATA is set already or there is no root.
void UseGDALRoot(platform::Environment& environment, std::string_view root,
                 const platform::GDALInstallLayout& layout);

// The environment of one GDAL program: `base`, then the debug switches when asked for, the
// GeoPackage writer's cache and journal, and the source's login.
platform::Environment GDALEnvironment(platform::Environment base, bool debug, const CacheSource& source);

}  // namespace korvel::cache
