#include "app/sync_command.hpp"

#include <iostream>

#include "core/log.hpp"
#include "core/strings.hpp"
#include "platform/terminal.hpp"
#include "service/api_client.hpp"
#include "sync/backends.hpp"
#include "sync/sync_handler.hpp"

namespace korvel::app {
namespace {

struct Subcommand {
  std::string_view name;
  std::string_view startMessage;  // logged before it runs
  Status (sync::SyncHandler::*run)();
};

constexpr Subcommand kSubcommands[] = {
    {"pull", "Pulling data from Korvel", &sync::SyncHandler::PullChanges},
    {"rebuild", "Rebuilding local database from cached data", &sync::SyncHandler::Rebuild},
    {"configure", "Setting up environment", &sync::SyncHandler::ConfigureEnvironment},
};

}  // namespace

cli::FlagSet SyncTool::Flags() {
  cli::FlagSet flags = cli::NewFlagSet(*this);
  flags.String(&argDatabaseType, "database", "sqlserver",
               "Database backend (default sqlserver - omit to use default)");
  return flags;
}

std::string SyncTool::Help() {
  return "\nDESCRIPTION:\n\n\tSync and populate local database with Korvel cloud "
         "database\n\nUSAGE:\n\n\tsync configure [--database sqlserver]\n\tConfigure and validate "
         "a database connection, then initialise the sync environment.\n\n\tsync pull [--database "
         "sqlserver]\n\tPull latest Korvel database and sync to local database\n\n\tsync rebuild "
         "[--database sqlserver]\n\tRebuild published assets, components and geometry from cached "
         "sync history.\n\nEXAMPLES:\n\n\tkorvel-cli sync configure\n\tkorvel-cli sync "
         "pull\n\tkorvel-cli sync rebuild";
}

Status SyncTool::Run(const std::vector<std::string>& args) {
  if (args.empty()) {
    std::cout << "Missing subcommand: expected 'configure', 'pull' or 'rebuild'\n"
              << Help() << "\n";
    return {};
  }
  const std::string& name = args.front();
  Flags().ParseOrExit(std::vector<std::string>(args.begin() + 1, args.end()));

  // Every subcommand builds the client first: damaged credentials stop them all here.
  auto client = service::NewClient();
  if (!client) return Wrapf("error creating new client: ", client.error());

  auto backend = sync::FindBackend(argDatabaseType);
  if (!backend) return std::unexpected(backend.error());

  const Subcommand* subcommand = nullptr;
  for (const Subcommand& s : kSubcommands) {
    if (s.name == name) subcommand = &s;
  }
  if (subcommand == nullptr) {
    std::cout << Help() << "\n";
    return Fail("unknown sync subcommand '" + name +
                "': expected 'configure', 'pull' or 'rebuild'");
  }
  sync::SyncHandler handler(std::move(*backend), in_ != nullptr ? *in_ : std::cin,
                            out_ != nullptr ? *out_ : std::cout,
                            in_ != nullptr ? -1 : platform::kStandardInput, std::move(*client));
  Log().Info(std::string(subcommand->startMessage));
  if (auto st = (handler.*subcommand->run)(); !st) return st;
  Log().Info("Sync " + name + " completed successfully.");
  return {};
}

}  // namespace korvel::app
