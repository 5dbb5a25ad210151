#include "app/token_commands.hpp"

#include <iostream>

#include "platform/terminal.hpp"
#include "service/credentials.hpp"
#include "service/token_registration.hpp"

namespace korvel::app {

std::string TokenRegister::Help() {
  return "\n\tUSAGE:\n\t  korvel-cli register_token\n\n\tDESCRIPTION:\n\t  Prompts for a valid "
         "token and saves it securely in your user directory.\n\n\tIMPORTANT:\n\tAPI Tokens MUST "
         "have minimum scopes of \"assets:read\" and \"users:read\"\n\t";
}

std::string TokenDeregister::Help() {
  return "\n\tUSAGE:\n\t  korvel-cli deregister_token\n\n\tDESCRIPTION:\n\t  Deregisters the "
         "current user's API token by removing the stored API token.\n";
}

Status TokenRegister::Run(const std::vector<std::string>& args) {
  if (!args.empty()) return Fail("register_token command does not accept arguments");
  // Stored credentials play no part in registering a new token: a damaged auth.json is simply
  // replaced.
  auto client = service::NewClient();
  service::HttpClientWrapper usable =
      client ? std::move(*client) : service::NewClientWithoutCredentials();
  return service::runTokenRegistration(usable, std::cin, platform::kStandardInput, std::cout);
}

Status TokenDeregister::Run(const std::vector<std::string>& args) {
  if (!args.empty()) return Fail("deregister_token command does not accept arguments");
  if (auto st = service::deleteAuthToken(); !st) return st;
  std::cout << "Token successfully removed from this device.\n\nConsider also removing the token "
               "from your profile page within Korvel.\n";
  return {};
}

}  // namespace korvel::app
