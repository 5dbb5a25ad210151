#include "app/sync_command.hpp"

#include <iostream>

#include "core/activity.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "platform/console.hpp"
#include "platform/terminal.hpp"
#include "service/api_client.hpp"
#include "service/credentials.hpp"
#include "sync/backends.hpp"
#include "sync/status.hpp"
#include "sync/sync_handler.hpp"

namespace korvel::app {
namespace {

constexpr int kStandardOutput = 1;
constexpr int kStandardError = 2;

// The state goes to standard output; with --json nothing else does, so a script can read it
// whole. A mirror that needs attention (no mirror, never published, batches pending) ends the
// run with an exit status of its own.
Status ShowStatus(sync::SyncHandler& handler, bool json) {
  auto status = handler.ReadStatus();
  if (!status) return std::unexpected(status.error());
  std::cout << (json ? sync::StatusJSON(*status) : sync::StatusText(*status)) << std::flush;
  if (const int exit = sync::StatusExitStatus(*status); exit != 0)
    return std::unexpected(cli::ErrAttention(exit));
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

// The subcommands the messages name are the original three; the help lists them all.
constexpr const char* kExpected = "expected 'configure', 'pull' or 'rebuild'";

// `sync unconfigure`: the settings of the backend --database names (never a guess), with the
// password the secret store keeps for them. The mirror stays as it is.
Status Unconfigure(bool databaseGiven, const std::string& databaseType) {
  if (!databaseGiven) {
    return Fail(
        "sync unconfigure needs --database: say whose settings to remove (sqlserver, "
        "postgres or gpkg)");
  }
  auto backend = sync::FindBackend(databaseType);
  if (!backend) return std::unexpected(backend.error());
  auto removed = sync::RemoveSettings(*backend);
  if (!removed) return std::unexpected(removed.error());
  if (!removed->file && !removed->password) {
    Log().Info("No " + backend->label + " settings were stored; nothing was removed");
    return {};
  }
  std::vector<std::string> what;
  if (removed->file) what.push_back(backend->settingsFile);
  if (removed->password) what.push_back("the password in the secret store");
  Log().Info("Removed the " + backend->label + " settings (" + Join(what, " and ") +
             "); the mirror itself is left as it is");
  return {};
}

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
         "database\n\nUSAGE:\n\n"
         "\tsync configure [--database sqlserver|postgres|gpkg]\n"
         "\tConfigure and validate a database connection, then initialise the sync "
         "environment.\n\n"
         "\tsync pull [--database sqlserver|postgres|gpkg] [--quiet]\n"
         "\tPull latest Korvel database and sync to local database\n\n"
         "\tsync rebuild [--database sqlserver|postgres|gpkg] [--quiet]\n"
         "\tRebuild published assets, components and geometry from cached sync history.\n\n"
         "\tsync status [--database sqlserver|postgres|gpkg] [--json]\n"
         "\tShow the mirror's state without changing anything. Exit status 0: everything "
         "published;\n\t3: batches pending; 4: no mirror; 5: nothing ever published; 1: the "
         "state cannot be read.\n\n"
         "\tsync unconfigure --database sqlserver|postgres|gpkg\n"
         "\tRemove a backend's stored settings and its password in the secret store; the mirror "
         "itself stays.\n\n"
         "FLAGS:\n\n"
         "\t--database  sqlserver (the default), postgres or gpkg. Without it, the one backend "
         "configured;\n\t            when several are, say which.\n"
         "\t--quiet     Only errors and the summary on the console; korvelcli.log keeps every "
         "event.\n"
         "\t--json      sync status: the state as one JSON object on standard output.\n\n"
         "EXAMPLES:\n\n\tkorvel-cli sync configure\n\tkorvel-cli sync "
         "pull\n\tkorvel-cli sync rebuild\n\tkorvel-cli sync status --json\n\tkorvel-cli "
         "sync unconfigure --database postgres";
}

Status SyncTool::Run(const std::vector<std::string>& args) {
  if (args.empty()) {
    std::cout << "Missing subcommand: " << kExpected << "\n" << Help() << "\n";
    return {};
  }
  const std::string& name = args.front();
  cli::FlagSet flags = Flags();
  flags.ParseOrExit(std::vector<std::string>(args.begin() + 1, args.end()));
  if (argQuiet) Log().SetQuiet(true);
  if (argJSON && name == "status") {
    Log().SetConsole(&std::cerr, kStandardError, platform::ConsoleTakesColour(kStandardError),
                     !platform::IsTerminal(kStandardError));
  }
  if (name == "unconfigure") {
    if (argJSON) return Fail("--json is only for 'sync status'");
    return Unconfigure(flags.IsSet("database"), argDatabaseType);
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
    return Fail("unknown sync subcommand '" + name + "': " + kExpected);
  }
  if (argJSON && name != "status") return Fail("--json is only for 'sync status'");
  const bool console = out_ == nullptr;
  const bool hasToken = !client->GetAuthConfig().Token.empty();
  sync::SyncHandler handler(
      std::move(*backend), in_ != nullptr ? *in_ : std::cin, console ? std::cout : *out_,
      in_ != nullptr ? -1 : platform::kStandardInput,
      console && platform::ConsoleTakesColour(kStandardOutput), std::move(*client));
  // Without a token the service's answer reads as a wrong token: a configured pull says so
  // before anything starts (an unconfigured one first says that).
  if (name == "pull" && !hasToken && handler.ConnectionStateOrError()) {
    return service::RequireToken({});
  }
  ActivityScope activity("Sync " + name);
  if (!subcommand->startMessage.empty()) Log().Info(std::string(subcommand->startMessage));
  if (auto st = subcommand->run(handler, argJSON); !st) return st;
  if (!subcommand->startMessage.empty()) Log().Info("Sync " + name + " completed successfully.");
  return {};
}

}  // namespace korvel::app
