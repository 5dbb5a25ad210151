#pragma once
// Attribute labels: each attribute of a form gets a label unique within the form, choice
// values are replaced by their option labels, and a record's custom attributes are rewritten
// under those labels. The QGIS styles use the same labels, so there is one algorithm for both.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace korvel::records {

// field_uid -> unique label.
using LabelMap = std::map<std::string, std::string, std::less<>>;
// field_uid -> (option value -> option label).
using OptionLabelMap =
    std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>>;

struct UniqueFormLabels {
  LabelMap labels;
  std::vector<std::string> numbered;   // field_uids given a numbered label, in form order
  std::vector<std::string> fieldUIDs;  // every attribute's field_uid, in form order
};

Result<UniqueFormLabels> BuildUniqueFormLabels(std::string_view formJSON);
Result<OptionLabelMap> BuildFormOptionLabels(std::string_view formJSON);

// The cause every "unknown option value" warning carries, so a run can count them.
const Error& WarnUnknownOptionValue();

struct RelabelledCustomData {
  std::string json;
  std::vector<Error> warnings;
};

Result<RelabelledCustomData> RelabelCustomData(std::string_view data, const LabelMap& labels,
                                               const OptionLabelMap& optionLabels);

}  // namespace korvel::records
