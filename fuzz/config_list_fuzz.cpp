// The configuration list as the service sends it, and the attribute forms inside it: the list
// checked and normalised, each record's form turned into unique labels and option labels.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string_view>

#include "records/config_records.hpp"
#include "records/labels.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvel::records;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The input read as a whole list, and as one stored form.
  (void)BuildUniqueFormLabels(input);
  (void)BuildFormOptionLabels(input);
  auto list = parseSyncClassifications(input);
  if (!list) return 0;
  // Records share forms; each distinct one is read once, as publishing reads it.
  std::set<std::string_view> forms;
  for (const auto& classification : *list) {
    const std::string_view form = classification.Field("attribute_form");
    if (form.empty() || !forms.insert(form).second) continue;
    (void)BuildUniqueFormLabels(form);
    (void)BuildFormOptionLabels(form);
  }
  return 0;
}
