#pragma once
// The report runner: runs the server-side CSV reports a configuration file describes, or writes
// an example of that file.

#include <string>

#include "core/error.hpp"

namespace korvel::reports {

// Writes example.config in the working folder.
Status WriteExampleConfig();
// Reads and checks the configuration at `path`, opens its log and runs every report in it; one
// failed report does not stop the others, and the run fails at the end if any failed.
Status RunReportFile(const std::string& path);

}  // namespace korvel::reports
