#pragma once
// update: ask the service whether a newer release exists for this system and processor, and
// say where to download it. Nothing is downloaded or installed.

#include "cli/command.hpp"

namespace korvel::app {

class UpdateTool final : public cli::CLITool {
 public:
  cli::FlagSet Flags() override { return cli::NewFlagSet(*this); }
  std::string Help() override;
  std::string Name() const override { return "update"; }
  Status Run(const std::vector<std::string>& args) override;
  std::string ShortDesc() const override { return "Check for the latest Korvel CLI release"; }
};

}  // namespace korvel::app
