#pragma once
// The sync handler: owns one backend's connection settings for a run and carries out
// `sync configure` (ask, test, store, create the schema). The stages it calls are written once;
// what differs between backends lives in its Backend description.

#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>

#include "cli/prompt.hpp"
#include "db/layer_sql.hpp"
#include "db/schema.hpp"
#include "db/sync_statements.hpp"
#include "service/api_client.hpp"
#include "sync/connection_state.hpp"

namespace korvel::sync {

struct Backend {
  std::string name;   // as given to --database: "postgres"
  std::string label;  // as users read it in messages: "PostgreSQL"
  // The stored settings (the defaults when there is no file).
  std::function<Result<std::unique_ptr<ConnectionState>>()> readSettings;
  // Settings with every field empty, offered when the file could not be read.
  std::function<std::unique_ptr<ConnectionState>()> emptySettings;
  std::span<const db::SchemaScript> schema;
  // Runs one schema script inside the initialisation's transaction, with the geometry EPSG as
  // its one parameter.
  std::function<Status(db::Transaction&, const db::SchemaScript&, int64_t epsg)> applyScript;
  // The statements of the QGIS layer refresh (layers::RefreshQGISLayers).
  db::LayerSql layerSql;
  // The texts of the raw import, rebuild and publishing.
  const db::SyncStatements* sql = nullptr;
};

Backend PostgresBackend();
Backend SqlServerBackend();

// How a SQL Server schema script is run: as one batch through sp_executesql, its text and the
// EPSG bound as parameters.
inline constexpr const char* kSqlServerApplyScript =
    "EXEC sys.sp_executesql @p1, N'@geometry_epsg int', @geometry_epsg = @p2";

class SyncHandler final : public cli::ReaderWriter {
 public:
  SyncHandler(Backend backend, std::istream& in, std::ostream& out, int inputFd,
              service::HttpClientWrapper client);

  Result<const ConnectionState*> ConnectionStateOrError() const;
  Status ConfigureEnvironment();
  Status InitialiseEnvironment();
  // `sync pull`: fetch, store the batch, publish every pending batch.
  Status PullChanges();
  // `sync rebuild`: empty the published tables and publish every stored batch again.
  Status Rebuild();

  std::istream& InputReader() override { return in_; }
  std::ostream& OutputWriter() override { return out_; }
  int InputDescriptor() const override { return inputFd_; }

 private:
  // Opens the database and takes the session's sync lock on it, so a second pull or rebuild
  // against the same database stops at once instead of interleaving with this one.
  Result<std::unique_ptr<db::Database>> OpenLocked(const ConnectionState& state);

  Backend backend_;
  std::unique_ptr<ConnectionState> state_;
  std::optional<Error> stateErr_;
  std::istream& in_;
  std::ostream& out_;
  int inputFd_;
  service::HttpClientWrapper client_;
};

}  // namespace korvel::sync
