#pragma once
// The command table: the one place that knows every command of the program.

#include "cli/command.hpp"

namespace korvel::app {

// Fills the table with every command, once at process start. The help command keeps a
// reference to the table it lists.
void RegisterCommands(cli::CommandTable& table);

}  // namespace korvel::app
