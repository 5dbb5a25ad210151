#include "db/sqlserver/backend.hpp"

#include "db/sqlserver/settings.hpp"

namespace korvel::db {

Backend SqlServerBackend() {
  Backend b;
  b.name = "sqlserver";
  b.label = "SQL Server";
  b.settingsFile = kSQLServerSettingsFile;
  b.secretAccount = kSQLServerPasswordAccount;
  b.readSettings =
      SettingsReader<SQLServerConnectionState>(&SQLServerConnectionState::ReadDBConfig);
  b.emptySettings = [] { return std::make_unique<SQLServerConnectionState>(SQLServerSettings{}); };
  b.schema = SqlServerSchemaScripts();
  b.sql = &SqlServerSyncStatements();
  b.applyScript = [](Transaction& tx, const SchemaScript& script, int64_t epsg) -> Status {
    auto run = tx.Exec(kSqlServerApplyScript, {Value{std::string(script.text)}, Value{epsg}});
    if (!run) return std::unexpected(run.error());
    return {};
  };
  b.layerSql = SqlServerLayerSql();
  return b;
}

}  // namespace korvel::db
