#pragma once
// The SQL functions of a GeoPackage connection, written in C++ because SQLite has none for
// geometry:
//   korvel_blob_from_wkt(wkt, srid)   the shape of well-known text as a GeoPackage blob
//   korvel_is_valid(blob)             1 or 0, by GEOSisValid
//   korvel_make_valid(blob)           GEOSMakeValid's result
//   korvel_layer_shape(blob)          two-dimensional and multi-part, as layers show it
//   korvel_geometry_type(blob)        "MultiPolygon", as SQL Server's STGeometryType writes it
//   korvel_srid(blob)                 the blob's SRS id; NULL for what is not a shape
//   korvel_set_srid(blob, srid)       the blob labelled with another SRS id
//   korvel_point_on_union(blob)       aggregate: a point on the union of the shapes
//   ST_IsEmpty, ST_MinX, ST_MaxX, ST_MinY, ST_MaxY   what the R-tree triggers call
//   korvel_srs_name(code), korvel_srs_definition(code)   EPSG definitions from PROJ
//   korvel_raise(message)             fails the statement with the message
//   korvel_try_lock(), korvel_unlock()   the sync's lock on the file, held by this connection:
//                                        1 when taken, 0 when another holds it

#include <cstdint>
#include <memory>
#include <string>

struct sqlite3;

namespace korvel::db::gpkg {

// Where in the GeoPackage the sync's lock is taken: 2^48, past the largest file SQLite makes.
inline constexpr uint64_t kSyncLockOffset = uint64_t{1} << 48;

// What the functions share with their connection; freed after the connection is closed.
class Functions;
struct FunctionsDeleter {
  void operator()(Functions* f) const;
};

std::unique_ptr<Functions, FunctionsDeleter> RegisterFunctions(sqlite3* db,
                                                               const std::string& path);

}  // namespace korvel::db::gpkg
