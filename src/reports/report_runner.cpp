#include "reports/report_runner.hpp"

#include <cerrno>
#include <fstream>
#include <iostream>

#include "core/log.hpp"
#include "core/utf8.hpp"
#include "platform/files.hpp"
#include "reports/report_config.hpp"
#include "reports/report_job.hpp"

namespace korvel::reports {
namespace {

constexpr const char* kExampleFile = "example.config";
constexpr const char* kHelpPage = "https://docs.korvel.app/cli/reports";

constexpr const char* kExampleConfig = R"({
  "version": 1,
  "log_file": "logs.log",
  "reports": [
    {
      "name": "Asset Data Export",
      "template_id": "REP_A75909GJD",
      "timestamp_output": true,
      "config": {
        "fields_to_include": [
          "Construction_Date",
          "Intervention_Date",
          "Useful_Life",
          "Residual_Life",
          "Cost_Units",
          "Condition",
          "Condition_Date",
          "Treatment",
          "Treatment_Unit_Rate",
          "Treatment_UOM"
        ],
        "append_custom_data": true,
        "selected_date": "${end-of-day}"
      },
      "output_location": "",
      "max_status_retries": 5
    }
  ]
}
)";

// The runner's log file, open for the rest of the command and closed on every way out.
class LogFile {
 public:
  static Result<std::unique_ptr<LogFile>> Open(const std::string& path) {
    auto file = std::unique_ptr<LogFile>(new LogFile(path));
    if (!file->out_.is_open())
      return std::unexpected(platform::SystemError("open", path, file->openError_));
    return file;
  }
  ~LogFile() {
    out_.close();
    if (out_.fail())
      std::cerr << "warning: error closing log file: close " << path_ << ": failed\n";
  }
  std::ostream* stream() { return &out_; }

 private:
  explicit LogFile(std::string path) : path_(std::move(path)) {
    // Created readable and writable for all (as the umask allows), appended to if present;
    // binary, so lines end in "\n" on every system.
    errno = 0;
    out_.open(PathFromUtf8(path_), std::ios::app | std::ios::binary);
    if (!out_.is_open()) openError_ = errno != 0 ? errno : EIO;
  }
  std::string path_;
  int openError_ = 0;
  std::ofstream out_;
};

}  // namespace

Status WriteExampleConfig() {
  if (!platform::WriteFileAtomic(kExampleFile, kExampleConfig, 0664)) {
    return Fail("error writing example config file for report runner");
  }
  Log().Info("Wrote example.config report runner config", {{"file", kExampleFile}});
  Log().Info(std::string("See ") + kHelpPage + " for more config options");
  return {};
}

Status RunReportFile(const std::string& path) {
  auto client = service::NewClient();
  if (!client) return std::unexpected(client.error());
  const std::string token = client->GetAuthConfig().Token;
  auto config = InitReportRunner_Config(*client, path, token, client->DeviceID());
  if (!config && config.error().Is(service::ErrNoToken())) return std::unexpected(config.error());
  if (!config) return Wrapf("error reading config: ", config.error());

  auto logFile = LogFile::Open(config->LogFile);
  if (!logFile) return Wrapf("error opening log file: ", logFile.error());
  config->Log->SetOutput((*logFile)->stream());
  return RunReports(*config, *client);
}

}  // namespace korvel::reports
