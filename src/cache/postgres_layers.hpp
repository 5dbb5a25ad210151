#pragma once
// The layers a cache export copies from a PostgreSQL mirror: what GDAL's SQL Server driver would
// find registered on SQL Server, picked by name because PostGIS's catalogue lists every
// geometry column in the database.

#include <string>
#include <vector>

#include "core/error.hpp"
#include "db/database.hpp"

namespace korvel::cache {

// The three asset-component views, every view of the schema kr that has rows, and pozi.search,
// each as schema.view ("public.korvel_asset_components_point"); GDAL writes the public ones
// without their schema.
Result<std::vector<std::string>> PostgresCacheLayers(db::Database& db, const db::Deadline& deadline);

}  // namespace korvel::cache
