#pragma once
// sync: keeps the customer's database mirror of their Korvel data. This build carries the
// command's shape; its subcommands arrive with the database layer and the pull pipeline.

#include "cli/command.hpp"

namespace korvel::sync {

class SyncTool final : public cli::CLITool {
 public:
  cli::FlagSet Flags() override;
  std::string Help() override;
  std::string Name() const override { return "sync"; }
  Status Run(const std::vector<std::string>& args) override;
  std::string ShortDesc() const override {
    return "Invoke the Korvel Sync tool to keep local copies of your Korvel data";
  }

 private:
  std::string argDatabaseType;
};

}  // namespace korvel::sync
