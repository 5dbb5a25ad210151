/*
 * Fills one Backend with everything specific to PostgreSQL: its names, settings file and password
 * account, settings readers, schema scripts, sync statements and layer SQL. Its two callbacks pass
 * values to the schema scripts through transaction-local settings made with set_config.
 */
#include "db/postgres/backend.hpp"

#include "db/postgres/settings.hpp"

namespace korvel::db {

Backend PostgresBackend() {
  Backend b;
  b.name = "postgres";
  b.label = "PostgreSQL";
  b.settingsFile = kPostgresSettingsFile;
  b.secretAccount = kPostgresPasswordAccount;
  b.readSettings = SettingsReader<PostgresConnectionState>(&PostgresConnectionState::Read);
  b.emptySettings = [] { return std::make_unique<PostgresConnectionState>(PostgresSettings{}); };
  b.schema = PostgresSchemaScripts();
  b.sql = &PostgresSyncStatements();
  b.applyScript = [](Transaction& tx, const SchemaScript& script, int64_t epsg) -> Status {
    // Visible to this transaction only; the scripts read it with current_setting.
    auto set = tx.Exec("SELECT set_config('korvel.geometry_epsg', $1, true)",
                       {Value{std::to_string(epsg)}});
    // A failed set_config stops here, so the script never runs without its EPSG.
    if (!set) return std::unexpected(set.error());
    auto run = tx.Exec(script.text);
    if (!run) return std::unexpected(run.error());
    return {};
  };
  b.allowSchemaRepair = [](Transaction& tx) -> Status {
    // Transaction-local like the EPSG, so the flag lapses when the transaction ends.
    auto set = tx.Exec("SELECT set_config('korvel.repair_schema', 'on', true)");
    if (!set) return std::unexpected(set.error());
    return {};
  };
  b.layerSql = PostgresLayerSql();
  return b;
}

}  // namespace korvel::db
