// korvel-cli: the process entry. Everything else lives in the library the tests link.

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "app/commands.hpp"
#include "cli/dispatch.hpp"
#include "core/log.hpp"
#include "platform/console.hpp"
#include "platform/host.hpp"

int main(int argc, char** argv) {
  korvel::platform::SetUpConsole();
  korvel::cli::CommandTable table;
  korvel::app::RegisterCommands(table);
  const auto cleanup = korvel::SetupLogging();

  const std::vector<std::string> args = korvel::platform::CommandLineArguments(argc, argv);
  const korvel::Status st = korvel::cli::RunCLI(table, args);
  if (!st) {
    korvel::Log().Err("", {korvel::LogField(st.error())});
    std::cout.flush();
    std::exit(1);
  }
  cleanup();
  return 0;
}
