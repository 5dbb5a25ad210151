/*
 * Runs the `sync` command. It parses the `--database` flag after the subcommand word, builds the
 * API client, and looks up the named backend's description with FindBackend. It then hands a
 * SyncHandler to the chosen subcommand. The flag must be parsed before FindBackend reads
 * `argDatabaseType`. Injected streams replace std::cin and std::cout when they are set.
 */
#include "sync/sync_tool.hpp"

#include <unistd.h>

#include <iostream>

#include "core/log.hpp"
#include "core/strings.hpp"
#include "service/api_client.hpp"
#include "sync/backends.hpp"

namespace korvel::sync {

// Binds `--database` to `argDatabaseType`, so each parse overwrites the field that Run later
// passes to FindBackend.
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
  // With no subcommand, the help text is printed and an empty Status is returned, so the run ends
  // as a success.
  if (args.empty()) {
    std::cout << "Missing subcommand: expected 'configure', 'pull' or 'rebuild'\n" << Help() << "\n";
    return {};
  }
  const std::string& subcommand = args.front();
  // Only the words after the subcommand are parsed as flags, so `sync pull --database x` works and
  // the subcommand must come first.
  Flags().ParseOrExit(std::vector<std::string>(args.begin() + 1, args.end()));

  // Every subcommand builds the client first: damaged credentials stop them all here.
  auto client = service::NewClient();
  if (!client) return Wrapf("error creating new client: ", client.error());

  auto backend = FindBackend(argDatabaseType);
  if (!backend) return std::unexpected(backend.error());

  // Injected input gets descriptor -1 rather than STDIN_FILENO, so the handler never treats a test
  // stream as the process's standard input.
  SyncHandler handler(std::move(*backend), in_ != nullptr ? *in_ : std::cin, out_ != nullptr ? *out_ : std::cout,
                      in_ != nullptr ? -1 : STDIN_FILENO, std::move(*client));
  Status result;
  if (subcommand == "pull") {
    Log().Info("Pulling data from Korvel");
    result = handler.PullChanges();
  } else if (subcommand == "rebuild") {
    Log().Info("Rebuilding local database from cached data");
    result = handler.Rebuild();
  } else if (subcommand == "configure") {
    Log().Info("Setting up environment");
    result = handler.ConfigureEnvironment();
  } else {
    // The client and backend are built before the subcommand is checked, so an unknown subcommand
    // with bad credentials or an unknown backend reports that error instead.
    std::cout << Help() << "\n";
    return Fail("unknown sync subcommand '" + subcommand + "': expected 'configure', 'pull' or 'rebuild'");
  }
  if (!result) return result;
  Log().Info("Sync " + subcommand + " completed successfully.");
  return {};
}

}  // namespace korvel::sync
