#include "sync/sync_handler.hpp"

#include "core/log.hpp"
#include "service/credentials.hpp"
#include "sync/postgres_settings.hpp"
#include "sync/sqlserver_settings.hpp"

namespace korvel::sync {

Backend PostgresBackend() {
  Backend b;
  b.name = "postgres";
  b.label = "PostgreSQL";
  b.readSettings = []() -> Result<std::unique_ptr<ConnectionState>> {
    auto settings = PostgresConnectionState::Read();
    if (!settings) return std::unexpected(settings.error());
    return std::unique_ptr<ConnectionState>(std::make_unique<PostgresConnectionState>(std::move(*settings)));
  };
  b.emptySettings = [] { return std::make_unique<PostgresConnectionState>(PostgresSettings{}); };
  b.schema = db::PostgresSchemaScripts();
  b.applyScript = [](db::Transaction& tx, const db::SchemaScript& script, int64_t epsg) -> Status {
    // Visible to this transaction only; the scripts read it with current_setting.
    auto set = tx.Exec("SELECT set_config('korvel.geometry_epsg', $1, true)", {db::Value{std::to_string(epsg)}});
    if (!set) return std::unexpected(set.error());
    auto run = tx.Exec(script.text);
    if (!run) return std::unexpected(run.error());
    return {};
  };
  b.layerSql = db::PostgresLayerSql();
  return b;
}

Backend SqlServerBackend() {
  Backend b;
  b.name = "sqlserver";
  b.label = "SQL Server";
  b.readSettings = []() -> Result<std::unique_ptr<ConnectionState>> {
    auto settings = SQLServerConnectionState::ReadDBConfig();
    if (!settings) return std::unexpected(settings.error());
    return std::unique_ptr<ConnectionState>(std::make_unique<SQLServerConnectionState>(std::move(*settings)));
  };
  b.emptySettings = [] { return std::make_unique<SQLServerConnectionState>(SQLServerSettings{}); };
  b.schema = db::SqlServerSchemaScripts();
  b.applyScript = [](db::Transaction& tx, const db::SchemaScript& script, int64_t epsg) -> Status {
    auto run = tx.Exec(kSqlServerApplyScript, {db::Value{std::string(script.text)}, db::Value{epsg}});
    if (!run) return std::unexpected(run.error());
    return {};
  };
  b.layerSql = db::SqlServerLayerSql();
  return b;
}

SyncHandler::SyncHandler(Backend backend, std::istream& in, std::ostream& out, int inputFd,
                         service::HttpClientWrapper client)
    : backend_(std::move(backend)), in_(in), out_(out), inputFd_(inputFd), client_(std::move(client)) {
  auto state = backend_.readSettings();
  if (state) {
    state_ = std::move(*state);
  } else {
    stateErr_ = state.error();
  }
}

Result<const ConnectionState*> SyncHandler::ConnectionStateOrError() const {
  if (stateErr_) return Wrapf("could not load " + backend_.label + " connection state: ", *stateErr_);
  if (!state_ || !state_->IsLoaded()) {
    return Fail(backend_.label + " connection state is not available; run 'korvel-cli sync configure --database " +
                backend_.name + "'");
  }
  return state_.get();
}

Status SyncHandler::InitialiseEnvironment() {
  auto state = ConnectionStateOrError();
  if (!state) return std::unexpected(state.error());
  auto db = (*state)->OpenDB();
  if (!db) return std::unexpected(db.error());
  const auto deadline = db::DeadlineIn((*state)->GetDefaultTimeout());
  auto tx = (*db)->Begin(deadline);
  if (!tx) return Wrapf("could not start " + backend_.label + " schema transaction: ", tx.error());
  for (const db::SchemaScript& script : backend_.schema) {
    if (auto st = backend_.applyScript(**tx, script, (*state)->GetEPSG()); !st) {
      return Wrapf("could not apply " + backend_.label + " schema " + std::string(script.name) + ": ", st.error());
    }
    Log().Debug("Applied", {{"file", std::string(script.name)}});
  }
  if (auto st = (*tx)->Commit(); !st) return Wrapf("could not commit " + backend_.label + " schemas: ", st.error());
  return {};
}

Status SyncHandler::ConfigureEnvironment() {
  if (auto st = service::MakeAuthDir(); !st) return st;
  const ConnectionState* current = state_.get();
  std::unique_ptr<ConnectionState> empty;
  if (current == nullptr) {
    empty = backend_.emptySettings();
    current = empty.get();
  }
  auto path = current->FilePath();
  if (!path) return std::unexpected(path.error());

  if (!stateErr_ && state_ && state_->IsLoaded()) {
    state_->LogState();
    auto change = cli::Prompt(*this,
                              "Existing " + backend_.label +
                                  " configuration was found.\n\nChange these connection settings? [y/N]",
                              false);
    if (!change) return std::unexpected(change.error());
    if (!*change) {
      Log().Info("Done! Existing " + backend_.label + " connection configuration has been retained.");
      Log().Info("Testing DB Connection");
      if (auto st = state_->Test(); !st) return st;
      return InitialiseEnvironment();
    }
  }
  auto configured = current->Configure(*this);
  if (!configured) return Wrapf("error running configure for database connection: ", configured.error());
  if (auto st = (*configured)->Save(); !st) return st;
  Log().Info("Wrote Config File: " + *path + "\n");
  // The file stays written even when the test fails, so the next run offers these values.
  if (auto st = (*configured)->Test(); !st) return st;
  state_ = std::move(*configured);
  stateErr_.reset();
  return InitialiseEnvironment();
}

}  // namespace korvel::sync
