#pragma once
// sync: keeps the customer's database mirror of their Korvel data: configure, pull and rebuild
// against the backend --database names (or the only one configured), and status, which reads
// the mirror's state.

#include <istream>
#include <ostream>

#include "cli/command.hpp"

namespace korvel::app {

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
  bool argJSON = false;
  bool argQuiet = false;
  std::istream* in_ = nullptr;   // standard input when unset
  std::ostream* out_ = nullptr;  // standard output when unset
};

}  // namespace korvel::app
