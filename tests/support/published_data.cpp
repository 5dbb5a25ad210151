#include "support/published_data.hpp"

#include "db/postgres/backend.hpp"
#include "sync/sync_handler.hpp"

namespace korvel::testing {

void PublishedDataTest::SetUp() {
  PostgresTest::SetUp();
  if (IsSkipped()) return;
  const db::Backend backend = db::PostgresBackend();
  auto db = Connect();
  auto tx = db->Begin(db::DeadlineIn(std::chrono::seconds(60)));
  ASSERT_TRUE(tx) << tx.error().message();
  for (const db::SchemaScript& script : backend.schema) {
    auto st = backend.applyScript(**tx, script, kEPSG);
    ASSERT_TRUE(st) << script.name << ": " << st.error().message();
  }
  ASSERT_TRUE((*tx)->Commit());
}

std::string PublishedDataTest::Literal(const std::string& text) {
  return SqlLiteral(text);
}

std::string PublishedDataTest::Literal(const std::optional<std::string>& text) {
  return text ? Literal(*text) : "NULL";
}

void PublishedDataTest::AddClassification(const std::string& configID, const std::string& kind,
                                          std::optional<std::string> parent,
                                          std::optional<std::string> assetClass,
                                          std::optional<std::string> assetType,
                                          std::optional<std::string> form) {
  Exec(
      "INSERT INTO korvel_classifications (config_id, source_config_id, classification_id, kind, "
      "parent_config_id, "
      "asset_class, asset_type, attribute_form_json, config_json) VALUES (" +
      Literal(configID) + ", " + Literal(configID) + ", " + Literal(configID) + ", " +
      Literal(kind) + ", " + Literal(parent) + ", " + Literal(assetClass) + ", " +
      Literal(assetType) + ", " + Literal(form) + ", '{}')");
}

void PublishedDataTest::AddAsset(const std::string& recordID, const std::string& configID,
                                 const std::string& customData) {
  Exec(
      "INSERT INTO korvel_assets (asset_record_id, asset_config_id, asset_class, "
      "asset_custom_data) VALUES (" +
      Literal(recordID) + ", " + Literal(configID) + ", 'Class of " + recordID + "', " +
      Literal(customData) + ")");
}

void PublishedDataTest::AddComponent(const std::string& recordID, const std::string& assetRecordID,
                                     const std::string& configID, const std::string& customData,
                                     const std::string& wkt) {
  const std::string shape = wkt.empty() ? "NULL" : Literal("shape-" + recordID);
  if (!wkt.empty()) {
    Exec("INSERT INTO korvel_geometry (shape_record_id, shape) VALUES (" + shape +
         ", ST_GeomFromText(" + Literal(wkt) + ", " + std::to_string(kEPSG) + "))");
  }
  Exec(
      "INSERT INTO korvel_components (component_record_id, asset_record_id, component_config_id, "
      "asset_class, "
      "component_custom_data, shape_record_id) VALUES (" +
      Literal(recordID) + ", " + Literal(assetRecordID) + ", " + Literal(configID) +
      ", 'Class of " + assetRecordID + "', " + Literal(customData) + ", " + shape + ")");
}

}  // namespace korvel::testing
