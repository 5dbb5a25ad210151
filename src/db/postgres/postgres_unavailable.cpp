#include "db/postgres/postgres.hpp"

// The PostgreSQL backend of a build without PostgreSQL's client library: the Windows program.
// libpq cannot be built for Windows with TLS from what Debian ships, and a backend that would
// send the customer's data and login unencrypted is not one to offer.

namespace korvel::db::postgres {
namespace {

Error Unavailable() {
  return Error(
      "this build of korvel-cli has no PostgreSQL backend; use --database sqlserver or --database "
      "gpkg");
}

class UnavailableDatabase final : public Database {
 public:
  Status Ping(Deadline) override { return std::unexpected(Unavailable()); }
  Result<std::unique_ptr<Transaction>> Begin(Deadline) override {
    return std::unexpected(Unavailable());
  }
  Result<std::unique_ptr<RowReader>> Query(Deadline, std::string_view,
                                           const std::vector<Value>&) override {
    return std::unexpected(Unavailable());
  }
  Result<std::vector<Row>> QueryAll(Deadline, std::string_view,
                                    const std::vector<Value>&) override {
    return std::unexpected(Unavailable());
  }
};

}  // namespace

Status Available() {
  return std::unexpected(Unavailable());
}

std::unique_ptr<Database> Open(ConnectionSettings) {
  return std::make_unique<UnavailableDatabase>();
}

}  // namespace korvel::db::postgres
