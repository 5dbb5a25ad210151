// Fuzz target for everything that reads the service's JSON: the pull answer and its change
// blocks, record values, the configuration list, attribute forms, custom data and component
// details. The first byte of the input picks the reader; the rest is its input.
//
// It speaks the libFuzzer interface, so it builds with clang's -fsanitize=fuzzer or with
// AFL++'s libFuzzer-compatible driver (scripts/fuzz).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sync/component_values.hpp"
#include "sync/config_records.hpp"
#include "sync/labels.hpp"
#include "sync/pull.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  using namespace korvel::sync;
  switch (data[0] % 6) {
    case 0: {
      auto response = parseSyncPullResponse(input, 0);
      if (!response) break;
      for (const auto& [type, block] : response->Changes) {
        auto decoded = decodeSyncChangeBlock(block);
        if (!decoded) continue;
        for (const auto& record : decoded->live) {
          (void)parseSyncRawValue(record.json, "data");
        }
      }
      break;
    }
    case 1:
      (void)parseSyncClassifications(input);
      break;
    case 2: {
      auto labels = BuildUniqueFormLabels(input);
      auto options = BuildFormOptionLabels(input);
      if (labels && options) (void)RelabelCustomData(R"({"attr":{"a":"1","b":2}})", labels->labels, *options);
      break;
    }
    case 3:
      (void)RelabelCustomData(input, {{"a", "_b"}}, {{"a", {{"1", "One"}}}});
      break;
    case 4: {
      syncPublishRecord record{"c", "a", "cfg", std::nullopt, std::string(input), std::nullopt};
      (void)componentPublishValues("{}", false, record, {});
      break;
    }
    case 5:
      (void)parseSyncRawValue(input, "created_at");
      (void)parseSyncRawValue(input, "created_by");
      (void)parseSyncRawValue(input, "comment");
      break;
  }
  return 0;
}
