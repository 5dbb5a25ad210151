#pragma once
// reports: runs server-side CSV reports described in a configuration file, or writes an example
// of that file.

#include "cli/command.hpp"

namespace korvel::app {

class ReportRunner final : public cli::CLITool {
 public:
  cli::FlagSet Flags() override;
  std::string Help() override;
  std::string Name() const override { return "reports"; }
  Status Run(const std::vector<std::string>& args) override;
  std::string ShortDesc() const override {
    return "Invoke the report runner tool to generate CSV reports based on the provided "
           "configuration";
  }

 private:
  bool argExample = false;
};

}  // namespace korvel::app
