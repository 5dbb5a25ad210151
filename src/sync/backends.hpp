#pragma once
// The database backends of this build, found by the name given to --database. Which backends a
// build has is the build's choice: the Windows program has SQL Server only.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "db/backend.hpp"

namespace korvel::sync {

// The backend named by the --database value ("sqlserver", "postgres", "gpkg"; blanks and letter
// case do not matter). An unknown name fails with "no <purpose> for database backend "name"", a
// backend this build lacks with what it lacks.
Result<db::Backend> FindBackend(std::string_view flagValue,
                                std::string_view purpose = "sync handler");

// The backend a command works on: the one --database names when it was given (`flagValue`);
// otherwise the only backend of this build that is configured (its settings file exists), and
// sqlserver when none or several are.
Result<db::Backend> ChooseBackend(std::optional<std::string_view> flagValue,
                                  std::string_view purpose = "sync handler");

struct BackendName {
  std::string name;   // "postgres"
  std::string label;  // "PostgreSQL"
};
// Every backend this build has, in the table's order.
std::vector<BackendName> BuiltBackends();

}  // namespace korvel::sync
