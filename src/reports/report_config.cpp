#include "reports/report_config.hpp"

#include <cerrno>
#include <ctime>
#include <iostream>

#include "core/json_read.hpp"
#include "core/local_time.hpp"
#include "core/log.hpp"
#include "core/rfc3339.hpp"
#include "core/strings.hpp"
#include "platform/files.hpp"
#include "reports/request.hpp"

namespace korvel::reports {
namespace {

// A local date and time written in RFC 3339 to the second, with the offset in force then.
std::string LocalRFC3339(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return FormatRFC3339Local(std::chrono::system_clock::from_time_t(std::mktime(&tm)));
}

std::tm LocalDate(std::chrono::system_clock::time_point now) {
  return ToLocalTime(std::chrono::system_clock::to_time_t(now)).fields;
}

std::string StartOf(int y, int m, int d) {
  return LocalRFC3339(y, m, d, 0, 0, 0);
}
// The last nanosecond of the day, which the second-precise form shows as 23:59:59.
std::string EndOf(int y, int m, int d) {
  return LocalRFC3339(y, m, d, 23, 59, 59);
}

Result<ReportToRun> DecodeReport(const JSONRecord& r) {
  ReportToRun report;
  auto text = [&r](const char* key, std::string& field) -> Status {
    auto value = r.String(key);
    if (!value) return std::unexpected(value.error());
    field = value->value_or("");
    return {};
  };
  if (auto st = text("template_id", report.TemplateID); !st) return std::unexpected(st.error());
  if (auto st = text("name", report.Name); !st) return std::unexpected(st.error());
  if (auto st = text("output_location", report.OutputLocation); !st)
    return std::unexpected(st.error());
  if (auto config = r.Member("config"); config && config->kind != json::Kind::Null) {
    if (config->kind != json::Kind::Object) {
      return Fail("field " + Quote(r.PathOf("config")) + " must be an object, found " +
                  std::string(json::KindName(config->kind)));
    }
    auto tree = json::FromValue(*config);
    if (!tree) return Wrapf("field " + Quote(r.PathOf("config")) + ": ", tree.error());
    report.Config = std::get<json::Object>(std::move(tree->value));
  }
  auto retries = r.Int("max_status_retries");
  if (!retries) return std::unexpected(retries.error());
  report.MaxStatusRetries = *retries;
  auto polling = r.Int("polling_time");
  if (!polling) return std::unexpected(polling.error());
  if (*polling) report.PollingTime = Duration(**polling);
  auto timestamp = r.Bool("timestamp_output");
  if (!timestamp) return std::unexpected(timestamp.error());
  report.TimestampOutput = timestamp->value_or(false);
  return report;
}

}  // namespace

bool IsSmartValue(const std::string& value) {
  static const char* const kSmart[] = {"${start-of-day}",
                                       "${end-of-day}",
                                       "${start-of-calendar-month}",
                                       "${end-of-calendar-month}",
                                       "${start-of-calendar-quarter}",
                                       "${end-of-calendar-quarter}",
                                       "${start-of-calendar-half}",
                                       "${end-of-calendar-half}",
                                       "${start-of-calendar-year}",
                                       "${end-of-calendar-year}",
                                       "${start-of-financial-year}",
                                       "${end-of-financial-year}"};
  for (const char* smart : kSmart) {
    if (value == smart) return true;
  }
  return false;
}

std::optional<std::string> ResolveSmartValue(const std::string& value,
                                             std::chrono::system_clock::time_point now,
                                             const std::function<int()>& eoy) {
  if (!IsSmartValue(value)) return std::nullopt;
  const std::tm today = LocalDate(now);
  const int y = today.tm_year + 1900;
  const int m = today.tm_mon + 1;
  const int d = today.tm_mday;
  const int quarterStart = (m - 1) / 3 * 3 + 1;
  const int halfStart = m <= 6 ? 1 : 7;
  if (value == "${start-of-day}") return StartOf(y, m, d);
  if (value == "${end-of-day}") return EndOf(y, m, d);
  if (value == "${start-of-calendar-month}") return StartOf(y, m, 1);
  if (value == "${end-of-calendar-month}") return EndOf(y, m, DaysInMonth(y, m));
  if (value == "${start-of-calendar-quarter}") return StartOf(y, quarterStart, 1);
  if (value == "${end-of-calendar-quarter}")
    return EndOf(y, quarterStart + 2, DaysInMonth(y, quarterStart + 2));
  if (value == "${start-of-calendar-half}") return StartOf(y, halfStart, 1);
  if (value == "${end-of-calendar-half}")
    return EndOf(y, halfStart + 5, DaysInMonth(y, halfStart + 5));
  if (value == "${start-of-calendar-year}") return StartOf(y, 1, 1);
  if (value == "${end-of-calendar-year}") return EndOf(y, 12, 31);
  if (value == "${start-of-financial-year}") return StartOf(eoy() - 1, 7, 1);
  return EndOf(eoy(), 6, 30);  // ${end-of-financial-year}
}

Result<ReportRunner_Config> DecodeReportRunnerConfig(std::string_view text) {
  auto root = JSONRecord::Parse(text);
  if (!root) return std::unexpected(root.error());
  ReportRunner_Config config;
  auto version = root->Int("version");
  if (!version) return std::unexpected(version.error());
  config.Version = version->value_or(0);
  auto logFile = root->String("log_file");
  if (!logFile) return std::unexpected(logFile.error());
  config.LogFile = logFile->value_or("");
  auto reports = root->Records("reports");
  if (!reports) return std::unexpected(reports.error());
  for (const JSONRecord& r : *reports) {
    auto report = DecodeReport(r);
    if (!report) return std::unexpected(report.error());
    config.Reports.push_back(std::move(*report));
  }
  return config;
}

Status ReportRunner_Config::Validate() const {
  if (LogFile.empty()) return Fail("log_file is required");
  if (Reports.empty()) return Fail("reports is required");
  return {};
}

int ReportRunner_Config::manualEOY() const {
  const std::tm today = LocalDate(now());
  const int year = today.tm_year + 1900;
  return today.tm_mon + 1 <= 6 ? year : year + 1;
}

std::pair<int, std::optional<Error>> ReportRunner_Config::ResolveEOY(
    service::HttpClientWrapper& client, const std::string& token,
    const std::string& deviceID) const {
  const std::string manual = "using manual eoy value based on current date - ";
  auto fallback = [&](const Error& e) { return std::pair{manualEOY(), std::optional<Error>(e)}; };
  auto request = newRequest("GET", "/v1/finance/eoy", std::nullopt, token, deviceID);
  if (!request)
    return fallback(Error::Wrap(manual + "error creating request for current financial year: ",
                                request.error()));
  auto response = client.Do(std::move(*request));
  if (!response)
    return fallback(Error::Wrap(manual + "error making request for current financial year: ",
                                response.error()));
  if (response->status != 200) {
    return fallback(
        Error(manual + "error fetching current financial year: " + response->StatusText()));
  }
  auto body = JSONRecord::Parse(response->body);
  if (!body)
    return fallback(
        Error::Wrap(manual + "error processing current financial year: ", body.error()));
  auto year = body->Int("current_finance_year");
  if (!year)
    return fallback(
        Error::Wrap(manual + "error processing current financial year: ", year.error()));
  if (!*year) return {manualEOY(), std::nullopt};
  return {static_cast<int>(**year), std::nullopt};
}

void ReportRunner_Config::UpdateSmartConfigs(service::HttpClientWrapper& client,
                                             const std::string& token,
                                             const std::string& deviceID) {
  const auto at = now();
  std::cerr << "info: smart config values are being updated\n";
  auto eoy = [&]() {
    auto [year, warning] = ResolveEOY(client, token, deviceID);
    if (warning) std::cerr << "warning: " << TerminalSafe(warning->message()) << "\n";
    return year;
  };
  for (size_t i = 0; i < Reports.size(); ++i) {
    if (!Reports[i].Config) continue;
    for (auto& [key, node] : *Reports[i].Config) {
      const auto* text = std::get_if<std::string>(&node.value);
      if (text == nullptr) continue;
      auto resolved = ResolveSmartValue(*text, at, eoy);
      if (!resolved) continue;
      std::cerr << "info: report " << i + 1 << " config key " << Quote(key) << " has smart value "
                << Quote(*text) << " which resolves to " << Quote(*resolved) << "\n";
      node.value = std::move(*resolved);
    }
  }
  std::cerr.flush();
}

Result<ReportRunner_Config> InitReportRunner_Config(service::HttpClientWrapper& client,
                                                    const std::string& path,
                                                    const std::string& token,
                                                    const std::string& deviceID, Clock now) {
  int err = 0;
  auto data = platform::ReadSettingsFile(path, &err);
  if (data && !*data) return Fail("specified config file (" + Quote(path) + ") not found");
  if (!data) {
    if (err == EACCES || err == EPERM) {
      return Fail("permission denied reading specified config file (" + Quote(path) + ")");
    }
    if (err == EINVAL || err == ENAMETOOLONG) {
      return Fail("specified config file path (" + Quote(path) + ") is invalid");
    }
    return Wrapf("could not read specified config file (" + Quote(path) + "): ", data.error());
  }
  auto config = DecodeReportRunnerConfig(**data);
  if (!config) return Wrapf("could not parse the specified config file: ", config.error());
  if (auto st = config->Validate(); !st) return Wrapf("specified config is invalid: ", st.error());
  if (now) config->now = std::move(now);
  // The configuration checked, and before its first call to the service: without a token the
  // service's answer would read as a wrong one.
  if (auto st = service::RequireToken(client.GetAuthConfig()); !st)
    return std::unexpected(st.error());
  config->Log = std::make_shared<TextLog>(kTextLogPrefix, &std::cout);
  config->UpdateSmartConfigs(client, token, deviceID);
  return config;
}

}  // namespace korvel::reports
