#pragma once
// Where GDAL's programs and data sit under an installation root, and what this system expects
// of that root. On Windows GDAL comes from an OSGeo4W installation; elsewhere it is the
// system's own, on PATH, and a root is only needed for a GDAL installed under a prefix of its
// own.

#include <string_view>

namespace korvel::platform {

struct GDALInstallLayout {
  // Without a root there is no GDAL to run: the user is told to give one.
  bool rootRequired;
  // Between the entries of PATH.
  char pathListSeparator;
  // The root's programs go before the inherited PATH (else after it).
  bool rootBinFirst;
  // Folders inside the root. An empty one is not set.
  std::string_view binDir;     // added to PATH
  std::string_view dataDir;    // GDAL_DATA
  std::string_view driverDir;  // GDAL_DRIVER_PATH
  std::string_view projDir;    // PROJ_DATA
};

// OSGeo4W on Windows.
inline constexpr GDALInstallLayout kOSGeo4WLayout{
    true,         ';', false, "bin", "apps\\gdal\\share\\gdal", "apps\\gdal\\lib\\gdalplugins",
    "share\\proj"};
// A GDAL installed under a prefix (/usr/local, /opt/gdal). Its PROJ finds its own data.
inline constexpr GDALInstallLayout kUnixPrefixLayout{
    false, ':', true, "bin", "share/gdal", "lib/gdalplugins", ""};

// The layout of the system this program was built for.
const GDALInstallLayout& HostGDALLayout();

}  // namespace korvel::platform
