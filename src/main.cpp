// korvel-cli: the process entry. Everything else lives in the library the tests link.

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "app/commands.hpp"
#include "cli/dispatch.hpp"
#include "core/log.hpp"

int main(int argc, char** argv) {
  korvel::cli::CommandTable table;
  korvel::app::RegisterCommands(table);
  const auto cleanup = korvel::SetupLogging();

  const std::vector<std::string> args(argv + 1, argv + argc);
  const korvel::Status st = korvel::cli::RunCLI(table, args);
  if (!st) {
    korvel::Log().Err("", {korvel::LogField(st.error())});
    std::cout.flush();
    std::exit(1);
  }
  cleanup();
  return 0;
}
