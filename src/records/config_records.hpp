#pragma once
// The service's configuration list as the sync stores it: one sync classification record per
// asset configuration and per component configuration nested in it, each with its record
// written again in one normal form (config_json).

#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_schema.hpp"

namespace korvel::records {

struct syncPullClassification {
  std::string configID;          // "asset/<config_id>" or "classification/<config_id>"
  std::string sourceConfigID;    // config_id as received
  std::string classificationID;  // the record's id
  std::string kind;              // "asset" or "component", from the nesting
  std::string parentConfigID;    // for a component, its asset's configID
  std::string recordJSON;        // the normal form of the record
  std::vector<json::FieldSpan> recordJSONFields;

  // The JSON text of one top-level member of recordJSON; empty when there is none.
  std::string_view Field(std::string_view key) const;
};

Result<std::vector<syncPullClassification>> parseSyncClassifications(std::string_view body);

// The record schemas, shared with the readers of stored attribute forms.
const json::Schema& AssetConfigSchema();
const json::Schema& ComponentConfigSchema();
const json::Schema& AttributeFormSchema();

}  // namespace korvel::records
