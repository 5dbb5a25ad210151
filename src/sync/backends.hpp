#pragma once
// The database backends of this build, found by the name given to --database. Which backends a
// build has is the build's choice: the Windows program has SQL Server only.

#include <string_view>

#include "core/error.hpp"
#include "db/backend.hpp"

namespace korvel::sync {

// The backend named by the --database value ("sqlserver", "postgres", "gpkg"; blanks and letter
// case do not matter). An unknown name fails with "no <purpose> for database backend "name"", a
// backend this build lacks with what it lacks.
Result<db::Backend> FindBackend(std::string_view flagValue,
                                std::string_view purpose = "sync handler");

}  // namespace korvel::sync
