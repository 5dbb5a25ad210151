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

// Numbers and times go to the server as text in the form its columns take: a number without an
// exponent, a whole number for an integer column, at most seven fractional-second digits. A
// value its column cannot hold (a fraction for an integer, too many digits for a decimal) is
// NULL instead, with a warning in `warnings` (kind WarnUnstorableValue) when given.
Result<std::vector<db::Value>> componentPublishValues(const std::string& customData,
                                                      bool shapeDeleted,
                                                      const syncPublishRecord& record,
                                                      const syncPublishConfig& config,
                                                      std::vector<Error>* warnings = nullptr);

// The kind of the warning of a component value stored as NULL because its column cannot hold it.
const Error& WarnUnstorableValue();

// A JSON number's text as a plain decimal that a column of `type` ("int", "decimal(15, 4)")
// takes: no exponent, a decimal rounded to its scale, an integer without a fraction. nullopt
// when the column cannot hold the value.
std::optional<std::string> ColumnNumber(std::string_view number, std::string_view type);

// An ISO 8601 time with more fractional-second digits than the seven a server keeps, cut to
// seven; any other text unchanged.
std::string SevenFractionDigits(std::string_view time);

// The member's object text, NULL for an absent or null member, or an error for anything else.
Result<db::Value> componentJSONObject(std::string_view raw);

}  // namespace korvel::records
