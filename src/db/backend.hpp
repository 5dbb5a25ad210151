#pragma once
// One database backend as the sync sees it: its name and label, how its settings are read, its
// schema and how a script of it is applied, and the texts its stages send. Each backend's folder
// builds one; the sync's backend table lists them.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "core/error.hpp"
#include "db/connection_state.hpp"
#include "db/database.hpp"
#include "db/layer_sql.hpp"
#include "db/schema.hpp"
#include "db/sync_statements.hpp"

namespace korvel::db {

struct Backend {
  std::string name;   // as given to --database: "postgres"
  std::string label;  // as users read it in messages: "PostgreSQL"
  // The settings file in ~/.korvel-cli ("postgres.json"); the backend counts as configured when
  // it exists.
  std::string settingsFile;
  // The secret store's entry of its password ("postgres-password"); empty when it keeps none.
  std::string secretAccount;
  // The stored settings (the defaults when there is no file).
  std::function<Result<std::unique_ptr<ConnectionState>>()> readSettings;
  // Settings with every field empty, offered when the file could not be read.
  std::function<std::unique_ptr<ConnectionState>()> emptySettings;
  std::span<const SchemaScript> schema;
  // Runs one schema script inside the initialisation's transaction, with the geometry EPSG as
  // its one parameter.
  std::function<Status(Transaction&, const SchemaScript&, int64_t epsg)> applyScript;
  // Run by `sync configure` in the initialisation's transaction before the scripts: lets them
  // make again what was removed from the program's own tables outside it. Empty where the
  // scripts repair nothing.
  std::function<Status(Transaction&)> allowSchemaRepair;
  // The statements of the QGIS layer refresh (layers::RefreshQGISLayers).
  LayerSql layerSql;
  // The texts of the raw import, rebuild and publishing.
  const SyncStatements* sql = nullptr;
};

// readSettings for a settings class whose reader returns its plain settings record.
template <class State, class Settings>
std::function<Result<std::unique_ptr<ConnectionState>>()> SettingsReader(
    Result<Settings> (*read)(platform::SecretStore&)) {
  return [read]() -> Result<std::unique_ptr<ConnectionState>> {
    auto settings = read(platform::UserSecretStore());
    if (!settings) return std::unexpected(settings.error());
    return std::unique_ptr<ConnectionState>(std::make_unique<State>(std::move(*settings)));
  };
}

}  // namespace korvel::db
