#pragma once
// The GeoPackage backend: the mirror in one SQLite file that QGIS opens directly, no server.

#include <span>

#include "db/backend.hpp"

namespace korvel::db {

Backend GpkgBackend();

std::span<const SchemaScript> GpkgSchemaScripts();
LayerSql GpkgLayerSql();
const SyncStatements& GpkgSyncStatements();

}  // namespace korvel::db
