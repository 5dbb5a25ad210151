#pragma once
// register_token and deregister_token: check a token with the service, register this
// installation as a device on first use, store the token; or remove it.

#include "cli/command.hpp"

namespace korvel::app {

class TokenRegister final : public cli::CLITool {
 public:
  cli::FlagSet Flags() override { return cli::NewFlagSet(*this); }
  std::string Help() override;
  std::string Name() const override { return "register_token"; }
  Status Run(const std::vector<std::string>& args) override;
  std::string ShortDesc() const override { return "Log in by providing your API token"; }
};

class TokenDeregister final : public cli::CLITool {
 public:
  cli::FlagSet Flags() override { return cli::NewFlagSet(*this); }
  std::string Help() override;
  std::string Name() const override { return "deregister_token"; }
  Status Run(const std::vector<std::string>& args) override;
  std::string ShortDesc() const override { return "Log out by removing the stored API token"; }
};

}  // namespace korvel::app
