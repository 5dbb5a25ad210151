// The pull answer as the service sends it, read as it arrives (in two pieces, cut where the
// input says): the answer checked and split into records, and each record's values read the
// way the raw import and publishing read them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "pull/pull.hpp"
#include "records/component_values.hpp"
#include "records/labels.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvel::pull;
  using namespace korvel::records;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  PulledAnswer answer(0, input.size());
  const size_t cut = size > 0 ? data[0] % (size + 1) : 0;
  if (!answer.Receive(input.substr(0, cut)) || !answer.Receive(input.substr(cut))) return 0;
  if (!answer.Finish()) return 0;
  RecordTexts texts(answer.Body());
  for (const auto& [type, records] : answer.Types()) {
    for (const RecordRef& ref : records.live) {
      auto json = texts.Text(ref);
      if (!json) continue;
      auto id = LiveRecordId(*json);
      if (!id) continue;
      for (const char* column : {"created_at", "created_by", "comment", "parent_id"}) {
        (void)parseSyncRawValue(*json, column);
      }
      auto custom = parseSyncRawValue(*json, "data");
      if (!custom) continue;
      const auto* text = std::get_if<std::string>(&*custom);
      if (text == nullptr) continue;
      (void)RelabelCustomData(*text, {{"a", "_b"}}, {{"a", {{"1", "One"}}}});
      syncPublishRecord published{*id, std::nullopt, "cfg", std::nullopt, *text, std::nullopt};
      (void)componentPublishValues("{}", false, published, {});
    }
  }
  return 0;
}
