#pragma once
// A component's status, condition, treatment and next treatment, read from its record data and
// laid out with its identity as the 44 parameters of the component replacement statement.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "db/value.hpp"

namespace korvel::records {

// One raw record as publishing reads it; all but id and deleted are nullable.
struct syncPublishRecord {
  std::string id;
  std::optional<std::string> parentID;
  std::optional<std::string> configID;
  std::optional<std::string> description;
  std::optional<std::string> data;
  std::optional<std::string> shapeID;
  bool deleted = false;
  std::optional<std::string> kind = std::nullopt;
};

// The classification of a record's configuration as publishing stores it.
struct syncPublishConfig {
  std::optional<std::string> assetClass;
  std::optional<std::string> assetType;
  std::optional<std::string> assetSubtype;
  std::optional<std::string> assetGroup;
  std::optional<std::string> componentGroup;
};

inline constexpr size_t kComponentParameterCount = 44;

Result<std::vector<db::Value>> componentPublishValues(const std::string& customData,
                                                      bool shapeDeleted,
                                                      const syncPublishRecord& record,
                                                      const syncPublishConfig& config);

// The member's object text, NULL for an absent or null member, or an error for anything else.
Result<db::Value> componentJSONObject(std::string_view raw);

}  // namespace korvel::records
