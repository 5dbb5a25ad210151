#pragma once
// A PostgreSQL + PostGIS test database with the sync schema applied as `sync configure` applies
// it, and helpers that store published rows directly, as publishing would leave them.

#include <cstdint>
#include <optional>
#include <string>

#include "support/postgres_fixture.hpp"

namespace korvel::testing {

class PublishedDataTest : public PostgresTest {
 protected:
  static constexpr int64_t kEPSG = 28355;

  void SetUp() override;

  // One stored classification; `parent` is the asset configuration of a component.
  void AddClassification(const std::string& configID, const std::string& kind,
                         std::optional<std::string> parent, std::optional<std::string> assetClass,
                         std::optional<std::string> assetType, std::optional<std::string> form);
  void AddAsset(const std::string& recordID, const std::string& configID,
                const std::string& customData);
  // A component of the asset with its shape as WKT in kEPSG (none when empty).
  void AddComponent(const std::string& recordID, const std::string& assetRecordID,
                    const std::string& configID, const std::string& customData,
                    const std::string& wkt);

  // `text` as a PostgreSQL string constant.
  static std::string Literal(const std::string& text);
  static std::string Literal(const std::optional<std::string>& text);
};

}  // namespace korvel::testing
