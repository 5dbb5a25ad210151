#pragma once
// Dispatch: look the command up, answer help requests, parse the flags, run it.

#include <string>
#include <vector>

#include "cli/command.hpp"

namespace korvel::cli {

// The "help" command: prints the usage text listing the table's commands.
class HelpTool final : public CLITool {
 public:
  explicit HelpTool(const CommandTable& table) : table_(table) {}
  FlagSet Flags() override { return NewFlagSet(*this); }
  std::string Help() override;
  std::string Name() const override { return "help"; }
  Status Run(const std::vector<std::string>& args) override;
  std::string ShortDesc() const override { return "Prints help"; }

 private:
  const CommandTable& table_;
};

Status RunCLI(CommandTable& table, const std::vector<std::string>& args);

std::string printUsage(const CommandTable& table);
// The banner, its blue only when `colour` (standard output is a terminal that shows colour).
std::string printWelcome(bool colour = true);
// The length of the longest name followed by `suffix`.
size_t calcPadding(const std::vector<std::string>& names, const std::string& suffix);

}  // namespace korvel::cli
