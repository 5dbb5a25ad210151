#include "app/commands.hpp"

#include <memory>

#include "app/cache_command.hpp"
#include "app/reports_command.hpp"
#include "app/sync_command.hpp"
#include "app/token_commands.hpp"
#include "app/update_command.hpp"
#include "app/version_command.hpp"
#include "cli/dispatch.hpp"

namespace korvel::app {

void RegisterCommands(cli::CommandTable& table) {
  auto add = [&table](std::unique_ptr<cli::CLITool> tool) {
    const std::string name = tool->Name();
    table.emplace(name, std::move(tool));
  };
  add(std::make_unique<CacheTool>());
  add(std::make_unique<TokenDeregister>());
  add(std::make_unique<cli::HelpTool>(table));
  add(std::make_unique<TokenRegister>());
  add(std::make_unique<ReportRunner>());
  add(std::make_unique<SyncTool>());
  add(std::make_unique<UpdateTool>());
  add(std::make_unique<VersionTool>());
}

}  // namespace korvel::app
