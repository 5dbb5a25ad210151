#pragma once
// The PostgreSQL + PostGIS backend: its settings, schema scripts and statement texts.

#include <span>

#include "db/backend.hpp"

namespace korvel::db {

Backend PostgresBackend();

std::span<const SchemaScript> PostgresSchemaScripts();
LayerSql PostgresLayerSql();
const SyncStatements& PostgresSyncStatements();

}  // namespace korvel::db
