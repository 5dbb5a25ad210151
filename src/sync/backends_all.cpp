#include "core/strings.hpp"
#include "sync/backends.hpp"

namespace korvel::sync {

Result<Backend> FindBackend(std::string_view flagValue) {
  const std::string name = ToLowerASCII(TrimSpace(flagValue));
  if (name == "sqlserver") return SqlServerBackend();
  if (name == "postgres") return PostgresBackend();
  return Fail("no sync handler for database backend " + Quote(flagValue));
}

}  // namespace korvel::sync
