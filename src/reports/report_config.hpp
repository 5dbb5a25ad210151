#pragma once
// The report runner's configuration file: reading and checking it, and resolving its smart date
// values ("${end-of-day}" and friends) in the machine's local time zone.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/duration.hpp"
#include "core/error.hpp"
#include "core/json_tree.hpp"
#include "core/text_log.hpp"
#include "service/api_client.hpp"

namespace korvel::reports {

using Clock = std::function<std::chrono::system_clock::time_point()>;

struct ReportToRun {
  std::string TemplateID;
  std::string Name;
  std::optional<json::Object> Config;  // nullopt: sent as null
  std::string OutputLocation;
  std::optional<int64_t> MaxStatusRetries;
  std::optional<Duration> PollingTime;
  bool TimestampOutput = false;
  std::string ReportID;  // given by the service when the report is requested

  Status Validate() const;
  Status Request(service::HttpClientWrapper& client, const std::string& token,
                 const std::string& deviceID);
  Status CheckStatus(service::HttpClientWrapper& client, const std::string& token,
                     const std::string& deviceID);
  Status Download(service::HttpClientWrapper& client, const std::string& token,
                  const std::string& deviceID);

  // The request body: template_id, name and config, config's keys sorted.
  std::string RequestBody() const;

 private:
  Status StatusCheck(service::HttpClientWrapper& client, const std::string& token,
                     const std::string& deviceID);
  int64_t serverErrors_ = 0;
};

struct ReportRunner_Config {
  int64_t Version = 0;
  std::string LogFile;
  std::vector<ReportToRun> Reports;
  std::shared_ptr<TextLog> Log;
  Clock now = [] { return std::chrono::system_clock::now(); };

  Status Validate() const;
  void UpdateSmartConfigs(service::HttpClientWrapper& client, const std::string& token,
                          const std::string& deviceID);
  // The financial end year; the error is only a warning, the year is usable either way.
  std::pair<int, std::optional<Error>> ResolveEOY(service::HttpClientWrapper& client,
                                                  const std::string& token,
                                                  const std::string& deviceID) const;
  int manualEOY() const;
};

// Decodes the configuration file's text (no checks beyond the JSON types).
Result<ReportRunner_Config> DecodeReportRunnerConfig(std::string_view text);

Result<ReportRunner_Config> InitReportRunner_Config(service::HttpClientWrapper& client,
                                                    const std::string& path,
                                                    const std::string& token,
                                                    const std::string& deviceID, Clock now = {});

// The replacement for a smart value at `now` with financial end year `eoy`, or nullopt when
// `value` is not a smart value.
std::optional<std::string> ResolveSmartValue(const std::string& value,
                                             std::chrono::system_clock::time_point now,
                                             const std::function<int()>& eoy);
bool IsSmartValue(const std::string& value);

inline constexpr const char* kTextLogPrefix = "korvel-report-runner: ";

}  // namespace korvel::reports
