#pragma once
// version (also `korvel-cli --version`): the program's version, the system and processor it was
// built for, and the database backends it has: what a support call starts with. Not listed in
// the usage text, whose commands are fixed.

#include "cli/command.hpp"

namespace korvel::app {

class VersionTool final : public cli::CLITool {
 public:
  cli::FlagSet Flags() override { return cli::NewFlagSet(*this); }
  std::string Help() override;
  std::string Name() const override { return "version"; }
  Status Run(const std::vector<std::string>& args) override;
  std::string ShortDesc() const override { return "Show the program's version"; }
  bool Listed() const override { return false; }
};

// The text `version` prints.
std::string VersionText();

}  // namespace korvel::app
