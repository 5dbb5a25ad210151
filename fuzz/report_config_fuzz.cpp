// The report runner's configuration file: decoded, checked, every report checked and its
// request body written, smart values resolved on a fixed date.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "reports/report_config.hpp"
#include "reports/report_job.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvel::reports;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto config = DecodeReportRunnerConfig(input);
  if (!config) return 0;
  (void)config->Validate();
  const auto date = std::chrono::system_clock::from_time_t(1751248800);  // 30 June 2025
  for (ReportToRun& report : config->Reports) {
    (void)report.Validate();
    if (!report.Config) continue;
    for (auto& [key, node] : *report.Config) {
      if (const auto* text = std::get_if<std::string>(&node.value)) {
        if (auto resolved = ResolveSmartValue(*text, date, [] { return 2025; }))
          node.value = *resolved;
      }
    }
    (void)report.RequestBody();
  }
  return 0;
}
