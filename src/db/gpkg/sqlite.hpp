#pragma once
// The GeoPackage backend's driver: a SQLite file opened in process. Parameters are ?1, ?2, ...;
// a text of several statements runs them in turn, each given the parameters it names. The
// connection carries the functions the sync's SQL and the GeoPackage's R-tree triggers call
// (geometry from WKT, validity and repair through GEOS, envelopes, the EPSG definitions).

#include <memory>
#include <string>

#include "db/database.hpp"

namespace korvel::db::gpkg {

// A handle on the GeoPackage at `path`, created when missing, opened on first use.
std::unique_ptr<Database> Open(std::string path);
// A handle that only reads an existing file: no journal mode set, nothing created.
std::unique_ptr<Database> OpenReadOnly(std::string path);

}  // namespace korvel::db::gpkg
