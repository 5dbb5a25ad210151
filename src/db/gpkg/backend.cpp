#include "db/gpkg/backend.hpp"

#include "db/gpkg/settings.hpp"

namespace korvel::db {
namespace {

// A column a table gained after files were made with it: CREATE TABLE IF NOT EXISTS leaves an
// existing table as it was, so the column is added after the table's script when it is missing.
struct AddedColumn {
  const char* table;
  const char* column;
  const char* definition;
};
constexpr AddedColumn kAddedColumns[] = {
    {"_korvel_sync_batches", "_korvel_state_padding",
     "BLOB NULL DEFAULT "
     "X'"
     "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "000'"},
};

Status AddMissingColumns(Transaction& tx, const SchemaScript& script) {
  for (const AddedColumn& added : kAddedColumns) {
    if (script.name.find(added.table) == std::string_view::npos) continue;
    auto rows = tx.Query("SELECT count(*) FROM pragma_table_info(?1) WHERE name = ?2",
                         {std::string(added.table), std::string(added.column)});
    if (!rows) return std::unexpected(rows.error());
    auto row = (*rows)->Next();
    if (!row) return std::unexpected(row.error());
    if (*row && !(*row)->empty() && (**row)[0] != Value{int64_t{0}}) continue;
    auto run = tx.Exec(std::string("ALTER TABLE ") + added.table + " ADD COLUMN " + added.column +
                       " " + added.definition);
    if (!run) return std::unexpected(run.error());
  }
  return {};
}

}  // namespace

Backend GpkgBackend() {
  Backend b;
  b.name = "gpkg";
  b.label = "GeoPackage";
  b.settingsFile = kGpkgSettingsFile;
  b.readSettings = []() -> Result<std::unique_ptr<ConnectionState>> {
    auto settings = GpkgConnectionState::Read();
    if (!settings) return std::unexpected(settings.error());
    return std::unique_ptr<ConnectionState>(
        std::make_unique<GpkgConnectionState>(std::move(*settings)));
  };
  b.emptySettings = [] { return std::make_unique<GpkgConnectionState>(GpkgSettings{}); };
  b.schema = GpkgSchemaScripts();
  b.sql = &GpkgSyncStatements();
  // The scripts name the EPSG as ?1.
  b.applyScript = [](Transaction& tx, const SchemaScript& script, int64_t epsg) -> Status {
    auto run = tx.Exec(script.text, {Value{epsg}});
    if (!run) return std::unexpected(run.error());
    return AddMissingColumns(tx, script);
  };
  b.layerSql = GpkgLayerSql();
  return b;
}

}  // namespace korvel::db
