#include "app/update_command.hpp"

#include <iostream>

#include "core/strings.hpp"
#include "platform/host.hpp"
#include "service/update.hpp"

namespace korvel::app {

std::string UpdateTool::Help() {
  return "\nUSAGE:\n  korvel-cli update\nDESCRIPTION:\n  Check for the latest Korvel CLI release "
         "and show where to download it.\n  Installation remains a manual replacement of the "
         "existing executable.\n";
}

Status UpdateTool::Run(const std::vector<std::string>& args) {
  if (!args.empty()) return Fail("update command does not accept arguments");
  auto client = service::NewClient();
  if (!client) return std::unexpected(client.error());
  auto check = service::checkForCLIUpdate(*client, platform::BuildOS(), platform::BuildArch());
  if (!check) return std::unexpected(check.error());
  if (!check->available) {
    std::cout << "No updates found.\n";
    return {};
  }
  auto exe = platform::ExecutablePath();
  if (!exe) return Wrapf("could not locate the current executable: ", exe.error());
  // The three texts come from the service: nothing in them may steer the terminal.
  auto shown = [&](const std::string& text) { return TerminalSafe(client->Redact(text)); };
  std::cout << "Korvel CLI " << shown(check->version)
            << " is available (current version: " << cli::CLIVersion << ").\n";
  std::cout << "Download: " << shown(check->downloadURL) << "\n";
  if (!check->sha256.empty()) std::cout << "SHA-256: " << shown(check->sha256) << "\n";
  std::cout << "After downloading, replace the existing executable at: " << *exe << "\n";
  return {};
}

}  // namespace korvel::app
