#include "app/sync_command.hpp"

#include <iostream>

#include "core/log.hpp"
#include "core/strings.hpp"
#include "platform/console.hpp"
#include "platform/terminal.hpp"
#include "service/api_client.hpp"
#include "sync/backends.hpp"
#include "sync/status.hpp"
#include "sync/sync_handler.hpp"

namespace korvel::app {
namespace {

constexpr int kStandardOutput = 1;
constexpr int kStandardError = 2;

// The state goes to standard output; with --json nothing else does, so a script can read it
// whole. Pending batches end the run with a status of its own.
Status ShowStatus(sync::SyncHandler& handler, bool json) {
  auto status = handler.ReadStatus();
  if (!status) return std::unexpected(status.error());
  std::cout << (json ? sync::StatusJSON(*status) : sync::StatusText(*status)) << std::flush;
  if (!status->pending.empty()) return std::unexpected(cli::ErrAttention());
  return {};
}

struct Subcommand {
  std::string_view name;
  // Logged before it runs, and "Sync <name> completed successfully." after; a report (status)
  // logs neither.
  std::string_view startMessage;
  Status (*run)(sync::SyncHandler& handler, bool json);
};

constexpr Subcommand kSubcommands[] = {
    {"pull", "Pulling data from Korvel",
     [](sync::SyncHandler& h, bool) { return h.PullChanges(); }},
    {"rebuild", "Rebuilding local database from cached data",
     [](sync::SyncHandler& h, bool) { return h.Rebuild(); }},
    {"configure", "Setting up environment",
     [](sync::SyncHandler& h, bool) { return h.ConfigureEnvironment(); }},
    {"status", "", &ShowStatus},
};

}  // namespace

cli::FlagSet SyncTool::Flags() {
  cli::FlagSet flags = cli::NewFlagSet(*this);
  flags.String(&argDatabaseType, "database", "sqlserver",
               "Database backend (default sqlserver - omit to use default)");
  flags.Bool(&argJSON, "json", false, "sync status: print the mirror's state as JSON");
  flags.Bool(&argQuiet, "quiet", false,
             "Show only errors and the summary on the console; korvelcli.log keeps every event");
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
  cli::FlagSet flags = Flags();
  flags.ParseOrExit(std::vector<std::string>(args.begin() + 1, args.end()));
  if (argQuiet) Log().SetQuiet(true);
  if (argJSON && name == "status") {
    Log().SetConsole(&std::cerr, platform::ConsoleTakesColour(kStandardError));
  }

  // Every subcommand that works with the service builds the client first: damaged credentials
  // stop them all here. Status reads only the database, so it works without a token.
  auto client = name == "status"
                    ? Result<service::HttpClientWrapper>(service::NewClientWithoutCredentials())
                    : service::NewClient();
  if (!client) return Wrapf("error creating new client: ", client.error());

  // Without --database, the one backend that is configured.
  auto backend = sync::ChooseBackend(
      flags.IsSet("database") ? std::optional<std::string_view>(argDatabaseType) : std::nullopt);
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
  if (argJSON && name != "status") return Fail("--json is only for 'sync status'");
  const bool console = out_ == nullptr;
  sync::SyncHandler handler(
      std::move(*backend), in_ != nullptr ? *in_ : std::cin, console ? std::cout : *out_,
      in_ != nullptr ? -1 : platform::kStandardInput,
      console && platform::ConsoleTakesColour(kStandardOutput), std::move(*client));
  if (!subcommand->startMessage.empty()) Log().Info(std::string(subcommand->startMessage));
  if (auto st = subcommand->run(handler, argJSON); !st) return st;
  if (!subcommand->startMessage.empty()) Log().Info("Sync " + name + " completed successfully.");
  return {};
}

}  // namespace korvel::app
