#include "app/reports_command.hpp"

#include "reports/report_runner.hpp"

namespace korvel::app {

cli::FlagSet ReportRunner::Flags() {
  argExample = false;
  cli::FlagSet flags("reports");
  flags.Bool(&argExample, "example", false, "Export example template");
  return flags;
}

std::string ReportRunner::Help() {
  return "\n\tUSAGE:\n\t  korvel-cli reports <config_path>\n\n\tDESCRIPTION:\n\t  Invoke the "
         "report runner tool to generate CSV reports based on the provided "
         "configuration.\n\n\tARGUMENTS:\n\t  <config_path>    Path to the JSON configuration file "
         "for the report runner tool.\n";
}

Status ReportRunner::Run(const std::vector<std::string>& args) {
  if (argExample) return reports::WriteExampleConfig();
  if (args.empty()) return Fail("reports command requires config path to be specified");
  return reports::RunReportFile(args.front());
}

}  // namespace korvel::app
