#pragma once
// Dispatch: look the command up, answer help requests, parse the flags, run it.

#include <string>
#include <vector>

#include "cli/command.hpp"

namespace korvel::cli {

// Fills the table with every command, once at process start. The help command keeps a
// reference to the table it lists.
void RegisterCommands(CommandTable& table);

Status RunCLI(CommandTable& table, const std::vector<std::string>& args);

std::string printUsage(const CommandTable& table);
std::string printWelcome();
// The length of the longest name followed by `suffix`.
size_t calcPadding(const std::vector<std::string>& names, const std::string& suffix);

}  // namespace korvel::cli
