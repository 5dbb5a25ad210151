#pragma once
// Where GDAL's ogr2ogr reads a mirror from, as each backend's settings describe it.

#include <string>
#include <utility>
#include <vector>

namespace korvel::db {

struct GdalSource {
  std::string text;                 // "MSSQL:..." or "PG:..."
  std::vector<std::string> layers;  // the layers to copy, by name; empty: every layer GDAL lists
  // Variables that carry the login to the child; never on its command line.
  std::vector<std::pair<std::string, std::string>> credentials;
  // Texts that never reach the console or the log (removed from the child's output).
  std::vector<std::string> secrets;
};

}  // namespace korvel::db
