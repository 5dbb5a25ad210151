#pragma once
// The cycle each report goes through: check its settings, request it, wait until the service has
// it ready, and save its CSV.

#include "core/duration.hpp"
#include "core/error.hpp"
#include "reports/report_config.hpp"

namespace korvel::reports {

// The status check is to be repeated.
const Error& errRetry();
// The service reports that generating the report failed.
const Error& errFailedReport();
// A wait setting in the environment cannot be used: it stops the whole run.
const Error& errWaitSetting();

// KORVEL_CLI_WAIT, "10m" when unset or empty.
Result<Duration> GetMaxWaitTime();
// KORVEL_CLI_REQUEST_POLLING, "1m" when unset or empty; zero or less is refused.
Result<Duration> DefaultPollingTime();

// Runs every report, one after another; a failed report does not stop the others.
Status RunReports(ReportRunner_Config& config, service::HttpClientWrapper& client);

}  // namespace korvel::reports
