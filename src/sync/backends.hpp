#pragma once
// The database backends of this build, found by the name given to --database. Which backends a
// build has is the build's choice: the Windows program has SQL Server only.

#include <string_view>

#include "core/error.hpp"
#include "sync/sync_handler.hpp"

namespace korvel::sync {

// The backend named by the --database value ("sqlserver", "postgres"; blanks and letter case do
// not matter); an error says what this build lacks.
Result<Backend> FindBackend(std::string_view flagValue);

}  // namespace korvel::sync
