#pragma once
// register_token and deregister_token: check a token with the service, register this
// installation as a device on first use, store the token; or remove it.

#include <istream>
#include <ostream>

#include "cli/command.hpp"
#include "platform/secret_store.hpp"
#include "service/api_client.hpp"

namespace korvel::service {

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

// The registration dialogue over any input and output; `inputFd` is the console descriptor
// behind `input` (or -1) so the token is read without echo on a terminal.
Status runTokenRegistration(HttpClientWrapper& client, std::istream& input, int inputFd,
                            std::ostream& output,
                            platform::SecretStore& store = platform::UserSecretStore());
Result<std::string> promptForToken(std::istream& input, int inputFd, std::ostream& output);
// The stored device identifier, or a new registration sent to the service and saved.
Result<std::string> RegisterDevice(HttpClientWrapper& client);

}  // namespace korvel::service
