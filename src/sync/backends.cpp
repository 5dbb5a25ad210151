#include "sync/backends.hpp"

#include "core/strings.hpp"
#include "db/postgres/postgres.hpp"

namespace korvel::sync {

Result<Backend> FindBackend(std::string_view flagValue) {
  const std::string name = ToLowerASCII(TrimSpace(flagValue));
  if (name == "sqlserver") return SqlServerBackend();
  if (name == "postgres") {
    if (auto st = db::postgres::Available(); !st) return std::unexpected(st.error());
    return PostgresBackend();
  }
  return Fail("no sync handler for database backend " + Quote(flagValue));
}

}  // namespace korvel::sync
