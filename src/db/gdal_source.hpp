#pragma once
// Where GDAL's ogr2ogr reads a mirror from, as each backend's settings describe it, and the
// layer styles that go into the GeoPackage with the layers.

#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "db/database.hpp"

namespace korvel::db {

// The default style the layer refresh stored for a layer of the mirror.
struct GdalLayerStyle {
  std::string layer;  // the layer's name as GDAL gives it: "kr.water_pipe_none_none_line"
  std::string name;   // the style's name
  std::string qml;
  std::string description;
};

struct GdalSource {
  std::string text;                 // "MSSQL:..." or "PG:..."
  std::vector<std::string> layers;  // the layers to copy, by name; empty: every layer GDAL lists
  // Variables that carry the login to the child; never on its command line.
  std::vector<std::pair<std::string, std::string>> credentials;
  // Texts that never reach the console or the log (removed from the child's output).
  std::vector<std::string> secrets;
  // The styles to write into the GeoPackage's own layer_styles.
  std::vector<GdalLayerStyle> styles;
};

// The styles of the program's own rows (owner p1) as the backend's `sql` reads them: one row
// each of layer, style name, QML and description. Styles are a courtesy of the export: when
// they cannot be read, a warning says so and the data goes without them.
std::vector<GdalLayerStyle> ReadCacheStyles(Database& db, const Deadline& deadline,
                                            std::string_view sql);
// The warning of a mirror whose styles could not be read.
void WarnCacheWithoutStyles(const Error& error);

}  // namespace korvel::db
