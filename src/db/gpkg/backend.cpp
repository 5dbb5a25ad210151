#include "db/gpkg/backend.hpp"

#include "db/gpkg/settings.hpp"

namespace korvel::db {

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
    return {};
  };
  b.layerSql = GpkgLayerSql();
  return b;
}

}  // namespace korvel::db
