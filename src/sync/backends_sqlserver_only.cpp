#include "core/strings.hpp"
#include "sync/backends.hpp"

namespace korvel::sync {

// PostgreSQL's client library cannot be built for Windows with TLS from what Debian ships, and a
// backend that sends the customer's data unencrypted is no backend to offer.
Result<Backend> FindBackend(std::string_view flagValue) {
  const std::string name = ToLowerASCII(TrimSpace(flagValue));
  if (name == "sqlserver") return SqlServerBackend();
  if (name == "postgres") {
    return Fail("this build of korvel-cli has no PostgreSQL backend; use --database sqlserver");
  }
  return Fail("no sync handler for database backend " + Quote(flagValue));
}

}  // namespace korvel::sync
