// The pull answer as the service sends it: the answer checked and split, each change block
// decoded, and each record's values read the way the raw import and publishing read them.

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
  auto response = parseSyncPullResponse(input, 0);
  if (!response) return 0;
  for (const auto& [type, block] : response->Changes) {
    auto decoded = decodeSyncChangeBlock(block);
    if (!decoded) continue;
    for (const auto& record : decoded->live) {
      for (const char* column : {"created_at", "created_by", "comment", "parent_id"}) {
        (void)parseSyncRawValue(record.json, column);
      }
      auto custom = parseSyncRawValue(record.json, "data");
      if (!custom) continue;
      const auto* text = std::get_if<std::string>(&*custom);
      if (text == nullptr) continue;
      (void)RelabelCustomData(*text, {{"a", "_b"}}, {{"a", {{"1", "One"}}}});
      syncPublishRecord published{record.id,    std::nullopt, "cfg",
                                  std::nullopt, *text,        std::nullopt};
      (void)componentPublishValues("{}", false, published, {});
    }
  }
  return 0;
}
