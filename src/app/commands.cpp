#include "app/commands.hpp"

#include <memory>

#include "cache/cache_tool.hpp"
#include "cli/dispatch.hpp"
#include "reports/report_runner.hpp"
#include "service/token_commands.hpp"
#include "service/update.hpp"
#include "sync/sync_tool.hpp"

namespace korvel::app {

void RegisterCommands(cli::CommandTable& table) {
  auto add = [&table](std::unique_ptr<cli::CLITool> tool) {
    const std::string name = tool->Name();
    table.emplace(name, std::move(tool));
  };
  add(std::make_unique<cache::CacheTool>());
  add(std::make_unique<service::TokenDeregister>());
  add(std::make_unique<cli::HelpTool>(table));
  add(std::make_unique<service::TokenRegister>());
  add(std::make_unique<reports::ReportRunner>());
  add(std::make_unique<sync::SyncTool>());
  add(std::make_unique<service::UpdateTool>());
}

}  // namespace korvel::app
