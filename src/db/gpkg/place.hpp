#pragma once
// Where a GeoPackage mirror can live: checked when `sync configure` is given a path, before the
// path is saved, and again when the file cannot be opened, so either says what is wrong with
// the place and what to do instead of SQLite's "unable to open database file".

#include <string>

#include "core/error.hpp"

namespace korvel::db::gpkg {

// "~" and "~/..." (also "~\..." on Windows) in the user's home folder; anything else as given.
std::string ExpandHome(const std::string& path);

// The path names a file (existing or not) in an existing folder that this user can write: SQLite
// keeps the -wal and -shm files beside the GeoPackage while it is open.
Status CheckPlace(const std::string& path);

}  // namespace korvel::db::gpkg
