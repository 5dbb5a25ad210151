#include "sync/backends.hpp"

#include "core/strings.hpp"
#include "db/gpkg/backend.hpp"
#include "db/postgres/backend.hpp"
#include "db/postgres/postgres.hpp"
#include "db/sqlserver/backend.hpp"

namespace korvel::sync {
namespace {

struct BackendEntry {
  std::string_view name;
  Status (*available)();  // whether this build has it; nullptr: always
  db::Backend (*make)();
};

constexpr BackendEntry kBackends[] = {
    {"sqlserver", nullptr, &db::SqlServerBackend},
    {"postgres", &db::postgres::Available, &db::PostgresBackend},
    {"gpkg", nullptr, &db::GpkgBackend},
};

}  // namespace

Result<db::Backend> FindBackend(std::string_view flagValue, std::string_view purpose) {
  const std::string name = ToLowerASCII(TrimSpace(flagValue));
  for (const BackendEntry& entry : kBackends) {
    if (entry.name != name) continue;
    if (entry.available != nullptr) {
      if (auto st = entry.available(); !st) return std::unexpected(st.error());
    }
    return entry.make();
  }
  return Fail("no " + std::string(purpose) + " for database backend " + Quote(flagValue));
}

}  // namespace korvel::sync
