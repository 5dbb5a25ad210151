#pragma once
// Two pulls of one asset each, as every backend's sync test plays them: the first configuration
// list gives the asset form two labels for one attribute ("Size" and "Width"), so publishing the
// first batch fails; the second list mends it, so the second pull publishes both batches
// (assets "a1" and "a2").

#include <cstdint>
#include <string>
#include <string_view>

#include "fake_service/dataset.hpp"
#include "fake_service/fake_service.hpp"

namespace korvel::testing {

inline void ScriptPublishingFailureMendedNextPull(FakeService& service) {
  auto pull = [](int64_t timestamp, int n) {
    return R"({"timestamp": )" + std::to_string(timestamp) +
           R"(, "changes": {"originals": {"created": [{"id": "a)" + std::to_string(n) +
           R"(", "kind": "asset", "config_id": "asset/water", "data": {"attr": {"f1": 1}}}]}}})";
  };
  auto configs = [](const std::string& secondLabel) {
    return R"([{"config_id": "water", "id": "cls-water", "attribute_form": {"id": "form-water", "attributes": [
      {"field_uid": "f1", "label": "Size"}, {"field_uid": "f1", "label": ")" +
           secondLabel + R"("}]}}])";
  };
  service.ScriptApi("GET", kSyncPullApiPath,
                    {ScriptedAnswer(200, pull(1000, 1)), ScriptedAnswer(200, pull(2000, 2))});
  service.ScriptApi("GET", kConfigListApiPath,
                    {ScriptedAnswer(200, configs("Width")), ScriptedAnswer(200, configs("Size"))});
}

// What the first pull logs, `backend` being the backend's label ("PostgreSQL", "GeoPackage").
inline std::string PublishingFailureMessage(std::string_view backend, const std::string& batch) {
  return std::string(backend) + " raw batch " + batch +
         " imported, but assets/components publishing failed; pending raw batches will be "
         "retried on the next pull: configuration \"asset/water\" has conflicting labels for "
         "attribute \"f1\"";
}

}  // namespace korvel::testing
