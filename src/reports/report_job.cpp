#include "reports/report_job.hpp"

#include <ctime>
#include <filesystem>
#include <thread>

#include "core/json_read.hpp"
#include "core/json_write.hpp"
#include "core/local_time.hpp"
#include "core/log.hpp"
#include "core/rfc3339.hpp"
#include "core/strings.hpp"
#include "core/utf8.hpp"
#include "platform/files.hpp"
#include "platform/host.hpp"
#include "reports/request.hpp"

namespace korvel::reports {
namespace {

constexpr int64_t kDefaultStatusRetries = 5;

Result<Duration> DurationSetting(const char* variable, const char* fallback) {
  const std::string text = platform::GetEnv(variable).value_or("");
  return ParseDuration(text.empty() ? fallback : text);
}

// "Asset Data Export - 2025-06-30 1405"
std::string LocalFileStamp() {
  const std::tm tm = ToLocalTime(std::time(nullptr)).fields;
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H%M", &tm);
  return buf;
}

}  // namespace

const Error& errRetry() {
  static const Error e("retry");
  return e;
}

const Error& errFailedReport() {
  static const Error e("failed report");
  return e;
}

const Error& errWaitSetting() {
  static const Error e("invalid wait setting");
  return e;
}

Result<Duration> GetMaxWaitTime() {
  auto d = DurationSetting("KORVEL_CLI_WAIT", "10m");
  if (!d) {
    return std::unexpected(Error(
        "failed to parse max wait time of " + platform::GetEnv("KORVEL_CLI_WAIT").value_or(""),
        errWaitSetting()));
  }
  return d;
}

Result<Duration> DefaultPollingTime() {
  const std::string text = platform::GetEnv("KORVEL_CLI_REQUEST_POLLING").value_or("");
  auto d = DurationSetting("KORVEL_CLI_REQUEST_POLLING", "1m");
  if (!d) {
    return std::unexpected(
        Error("failed to parse request polling time of " + text, errWaitSetting()));
  }
  // A periodic timer cannot run on an interval of zero or less.
  if (d->count() <= 0) {
    return std::unexpected(
        Error("request polling time must be greater than zero, got " + text, errWaitSetting()));
  }
  return d;
}

Status ReportToRun::Validate() const {
  if (TemplateID.empty()) return Fail("report template_id is required for all reports");
  if (Name.empty()) return Fail("report name is required for all reports");
  if (OutputLocation.empty()) return Fail("report output_location is required for all reports");
  if (MaxStatusRetries && *MaxStatusRetries <= 0) {
    return Fail("report max_status_retries must be greater than 0 when specified");
  }
  if (PollingTime && PollingTime->count() <= 0) {
    return Fail("report polling_time must be greater than 0 when specified, got " +
                std::to_string(PollingTime->count()));
  }
  return {};
}

std::string ReportToRun::RequestBody() const {
  std::string body = "{\"template_id\":";
  AppendJSONString(body, TemplateID);
  body += ",\"name\":";
  AppendJSONString(body, Name);
  body += ",\"config\":";
  if (Config) {
    json::AppendNode(body, json::Node{*Config});
  } else {
    body += "null";
  }
  return body + "}";
}

Status ReportToRun::Request(service::HttpClientWrapper& client, const std::string& token,
                            const std::string& deviceID) {
  auto request = newRequest("POST", "/v1/reports", RequestBody(), token, deviceID);
  if (!request) return Wrapf("error creating request: ", request.error());
  auto response = client.Do(std::move(*request));
  if (!response) return Wrapf("error making request: ", response.error());
  if (response->status != 202) return Fail("error creating report: " + response->StatusText());
  auto body = JSONRecord::Parse(response->body);
  if (!body) return Wrapf("error unmarshalling response: ", body.error());
  auto id = body->String("id");
  if (!id) return Wrapf("error unmarshalling response: ", id.error());
  ReportID = id->value_or("");
  return {};
}

Status ReportToRun::StatusCheck(service::HttpClientWrapper& client, const std::string& token,
                                const std::string& deviceID) {
  const int64_t limit = MaxStatusRetries.value_or(kDefaultStatusRetries);
  if (serverErrors_ >= limit) return Fail("reached retry limit of " + std::to_string(limit));
  auto request = newRequest("GET", "/v1/reports/" + ReportID, std::nullopt, token, deviceID);
  if (!request) return Wrapf("error creating status request: ", request.error());
  auto response = client.Do(std::move(*request));
  if (!response) return Wrapf("error calling request for status check ", response.error());
  const int code = response->status;
  if (code >= 500 && code <= 598) {
    ++serverErrors_;
    return std::unexpected(errRetry());
  }
  if (code >= 400 && code <= 498) {
    return Fail("invalid status code returned from status check. got " + std::to_string(code));
  }
  if (code != 200) return Fail("invalid status code from server " + std::to_string(code));

  auto body = JSONRecord::Parse(response->body);
  if (!body) return Wrapf("error in reponse body ", body.error());
  auto status = body->String("status");
  if (!status) return Wrapf("error in reponse body ", status.error());
  auto date = body->String("status_date");
  if (!date) return Wrapf("error in reponse body ", date.error());
  std::string statusDate = kZeroTimeRFC3339;
  if (*date) {
    auto normal = NormalizeRFC3339(**date);
    if (!normal) return Wrapf("error in reponse body ", normal.error());
    statusDate = *normal;
  }
  const Logger log = Log().With({"report_no", ReportID});
  const std::string text = status->value_or("");
  log.Debug("Report Status", {{"Status Date", statusDate}, {"Last Status", text}});
  if (text == "ready") return {};
  if (text == "error") {
    log.Err("Report Failed");
    return std::unexpected(errFailedReport());
  }
  return std::unexpected(errRetry());
}

Status ReportToRun::CheckStatus(service::HttpClientWrapper& client, const std::string& token,
                                const std::string& deviceID) {
  Status first = StatusCheck(client, token, deviceID);
  if (first) return {};
  if (!first.error().Is(errRetry())) return Wrapf("error checking report status ", first.error());

  auto maxWait = GetMaxWaitTime();
  if (!maxWait) return std::unexpected(maxWait.error());
  Duration interval;
  if (PollingTime) {
    interval = *PollingTime;
  } else {
    auto fallback = DefaultPollingTime();
    if (!fallback) return std::unexpected(fallback.error());
    interval = *fallback;
  }
  // A deadline and a periodic timer, waited on together by this thread.
  using SteadyClock = std::chrono::steady_clock;
  const auto start = SteadyClock::now();
  const auto deadline = start + *maxWait;
  auto nextTick = start + interval;
  for (;;) {
    if (deadline <= nextTick) {
      std::this_thread::sleep_until(deadline);
      return Fail("error fetching report status: max wait time hit");
    }
    std::this_thread::sleep_until(nextTick);
    Status check = StatusCheck(client, token, deviceID);
    if (check) return {};
    if (!check.error().Is(errRetry()))
      return Wrapf("error fetching report status: ", check.error());
    // Ticks missed while the check ran are dropped, as a ticker drops them.
    const auto now = SteadyClock::now();
    while (nextTick <= now) nextTick += interval;
  }
}

Status ReportToRun::Download(service::HttpClientWrapper& client, const std::string& token,
                             const std::string& deviceID) {
  const Logger log = Log().With({"report_no", ReportID});
  log.Info("Downloading report");
  auto request = newRequest("GET", ReportDownload(ReportID), std::nullopt, token, deviceID);
  if (!request) return Wrapf("error creating download request: ", request.error());
  auto response = client.Do(std::move(*request));
  if (!response) return Wrapf("error making download request: ", response.error());
  if (response->status != 200)
    return Fail("error fetching download link: " + response->StatusText());
  auto link = JSONRecord::Parse(response->body);
  if (!link) return Wrapf("error unmarshalling file response: ", link.error());
  auto url = link->String("url");
  if (!url) return Wrapf("error unmarshalling file response: ", url.error());

  auto csv = client.Get(url->value_or(""));
  if (!csv) return Wrapf("error downloading CSV file: ", csv.error());
  if (csv->status != 200) {
    log.Err(client.AnswerText(csv->body));
    return Fail("error downloading file: " + csv->StatusText());
  }

  std::string fileName = Name;
  if (TimestampOutput) fileName += " - " + LocalFileStamp();
  fileName += ".csv";
  // Checked before anything is created, so a bad name leaves no folder behind.
  if (fileName.find('\0') != std::string::npos) {
    return Fail("error writing CSV file to output location: the file name " + Quote(fileName) +
                " holds a NUL character");
  }
  if (auto st = platform::MakeDirs(OutputLocation, 0755); !st) {
    return Wrapf("error ensuring output directory exists: ", st.error());
  }
  // The name is joined to the folder as text, so a name that is itself an absolute path still
  // lands under the folder.
  const std::string path = PathToUtf8(
      (PathFromUtf8(OutputLocation) / PathFromUtf8(fileName).relative_path()).lexically_normal());
  if (auto st = platform::WriteFileAtomic(path, csv->body, 0644); !st) {
    return Wrapf("error writing CSV file to output location: ", st.error());
  }
  log.Info("Report downloaded", {{"path", path}});
  return {};
}

Status RunReports(ReportRunner_Config& config, service::HttpClientWrapper& client) {
  const std::string token = client.GetAuthConfig().Token;
  const std::string deviceID = client.DeviceID();
  std::vector<Error> failures;
  for (const ReportToRun& original : config.Reports) {
    ReportToRun report = original;  // the identifier lives only for this run of the report
    Status st = report.Validate();
    if (st) st = report.Request(client, token, deviceID);
    if (st) st = report.CheckStatus(client, token, deviceID);
    if (st) st = report.Download(client, token, deviceID);
    if (!st) {
      if (st.error().Is(errWaitSetting())) return st;
      failures.push_back(st.error());
    }
  }
  if (!failures.empty()) {
    for (const Error& failure : failures) {
      Log().Err("", {LogField(failure)});
      config.Log->Println(failure.message());
    }
    return Fail("one or more reports encountered an error");
  }
  config.Log->Println(std::to_string(config.Reports.size()) +
                      " reports have been successfully processed");
  return {};
}

}  // namespace korvel::reports
