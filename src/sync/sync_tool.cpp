#include "sync/sync_tool.hpp"

#include <iostream>

namespace korvel::sync {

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
    std::cout << "Missing subcommand: expected 'configure', 'pull' or 'rebuild'\n" << Help() << "\n";
    return {};
  }
  const std::string& subcommand = args.front();
  Flags().ParseOrExit(std::vector<std::string>(args.begin() + 1, args.end()));
  if (subcommand == "configure" || subcommand == "pull" || subcommand == "rebuild") {
    return std::unexpected(cli::NotAvailable("sync " + subcommand));
  }
  std::cout << Help() << "\n";
  return Fail("unknown sync subcommand '" + subcommand +
              "': expected 'configure', 'pull' or 'rebuild'");
}

}  // namespace korvel::sync
