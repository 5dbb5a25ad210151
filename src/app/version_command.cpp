#include "app/version_command.hpp"

#include <iostream>

#include "core/strings.hpp"
#include "platform/host.hpp"
#include "sync/backends.hpp"

namespace korvel::app {

std::string VersionTool::Help() {
  return "\nUSAGE:\n  korvel-cli version\n  korvel-cli --version\nDESCRIPTION:\n  Show the "
         "program's version, the system and processor it was built for, and its database "
         "backends.\n";
}

std::string VersionText() {
  std::vector<std::string> backends;
  for (const sync::BackendName& b : sync::BuiltBackends())
    backends.push_back(b.name + " (" + b.label + ")");
  return std::string("korvel-cli ") + cli::CLIVersion + "\nBuilt for: " + platform::BuildOS() +
         "/" + platform::BuildArch() + "\nDatabase backends: " + Join(backends, ", ") + "\n";
}

Status VersionTool::Run(const std::vector<std::string>& args) {
  if (!args.empty()) return Fail("version command does not accept arguments");
  std::cout << VersionText();
  return {};
}

}  // namespace korvel::app
