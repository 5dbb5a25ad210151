// The built program as a user meets it: help, unknown commands, exit statuses and the log file.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>

#include "app/commands.hpp"
#include "cli/dispatch.hpp"
#include "support/cli_fixture.hpp"

namespace korvel::testing {
namespace {

// Builds the expected usage from the same command table the program registers, so these tests
// follow whatever `app::RegisterCommands` adds instead of holding a copy of the listing.
std::string Usage() {
  cli::CommandTable table;
  app::RegisterCommands(table);
  return cli::printUsage(table);
}

// The exact `sync` help text. `sync -h`, `sync --help` and `sync help extra` must print it byte
// for byte, and it also follows the message printed for a missing or unknown subcommand.
const std::string kSyncHelp =
    "\nDESCRIPTION:\n\n\tSync and populate local database with Korvel cloud database\n\nUSAGE:\n\n"
    "\tsync configure [--database sqlserver|postgres|gpkg]\n\tConfigure and validate a database "
    "connection, then initialise the sync environment.\n\n"
    "\tsync pull [--database sqlserver|postgres|gpkg] [--quiet]\n\tPull latest Korvel database "
    "and sync to local database\n\n"
    "\tsync rebuild [--database sqlserver|postgres|gpkg] [--quiet]\n\tRebuild published assets, "
    "components and geometry from cached sync history.\n\n"
    "\tsync status [--database sqlserver|postgres|gpkg] [--json]\n\tShow the mirror's state "
    "without changing anything. Exit status 0: everything published;\n\t3: batches pending; 4: "
    "no mirror; 5: nothing ever published; 1: the state cannot be read.\n\n"
    "\tsync unconfigure --database sqlserver|postgres|gpkg\n\tRemove a backend's stored settings "
    "and its password in the secret store; the mirror itself stays.\n\n"
    "FLAGS:\n\n"
    "\t--database  sqlserver (the default), postgres or gpkg. Without it, the one backend "
    "configured;\n\t            when several are, say which.\n"
    "\t--quiet     Only errors and the summary on the console; korvelcli.log keeps every event.\n"
    "\t--json      sync status: the state as one JSON object on standard output.\n\n"
    "EXAMPLES:\n\n\tkorvel-cli sync configure\n\tkorvel-cli sync pull\n\tkorvel-cli sync "
    "rebuild\n\tkorvel-cli sync status --json\n\tkorvel-cli sync unconfigure --database postgres";

using Shell = CliTest;

// "HELP" counts as unknown, because only lowercase "help" prints the usage alone. An unknown
// command still exits 0, and prints the error line followed by the welcome and the usage.
TEST_F(Shell, NoCommandOrAnUnknownOneShowsWelcomeAndUsage) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"HELP"}, {"frobnicate", "-x"}}) {
    const RunResult r = Cli(args);
    EXPECT_EQ(r.exitCode, 0);
    // With no arguments the name is empty, so the expected line is " ERR Unknown command: "
    // followed directly by the newline.
    const std::string name = args.empty() ? "" : args[0];
    // Standard output is a pipe here: no colour sequence anywhere.
    EXPECT_TRUE(r.out.ends_with(cli::printWelcome(false) + Usage())) << r.out;
    EXPECT_NE(r.out.find(" ERR Unknown command: " + name + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\033'), std::string::npos) << r.out;
    // The log event opens with level and then time, and the message key comes last:
    // `{"level":"error","time":...,"message":"Unknown command: frobnicate"}`.
    EXPECT_NE(ReadFile(LogFile()).find("{\"level\":\"error\",\"time\":"), std::string::npos);
    EXPECT_NE(ReadFile(LogFile()).find("\"message\":\"Unknown command: " + name + "\"}"),
              std::string::npos);
  }
}

// Whatever follows "help" is ignored. All three forms print only the usage, with nothing on
// standard error.
TEST_F(Shell, HelpPrintsTheUsage) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"help"}, {"help", "sync"}, {"help", "help"}}) {
    const RunResult r = Cli(args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, Usage());
    EXPECT_EQ(r.err, "");
  }
}

// Each command formats its help in its own way (tabs, indents, trailing newline), so every text is
// compared whole. Extra words after a help flag or "help" do not change the output.
TEST_F(Shell, CommandHelpTextsAreExact) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"sync", "-h"}, kSyncHelp},
      {{"sync", "--help"}, kSyncHelp},
      {{"sync", "help", "extra"}, kSyncHelp},
      {{"register_token", "help"},
       "\n\tUSAGE:\n\t  korvel-cli register_token\n\n\tDESCRIPTION:\n\t  Prompts for a valid token "
       "and saves it securely in your user directory.\n\n\tIMPORTANT:\n\tAPI Tokens MUST have "
       "minimum scopes of \"assets:read\" and \"users:read\"\n\t"},
      {{"deregister_token", "-h"},
       "\n\tUSAGE:\n\t  korvel-cli deregister_token\n\n\tDESCRIPTION:\n\t  Deregisters the current "
       "user's API token by removing the stored API token.\n"},
      {{"update", "--help"},
       "\nUSAGE:\n  korvel-cli update\nDESCRIPTION:\n  Check for the latest Korvel CLI release and "
       "show where to download it.\n  Installation remains a manual replacement of the existing "
       "executable.\n"},
      {{"reports", "help"},
       "\n\tUSAGE:\n\t  korvel-cli reports <config_path>\n\n\tDESCRIPTION:\n\t  Invoke the report "
       "runner tool to generate CSV reports based on the provided "
       "configuration.\n\n\tARGUMENTS:\n\t"
       "  <config_path>    Path to the JSON configuration file for the report runner tool.\n"},
  };
  for (const auto& c : cases) {
    const RunResult r = Cli(c.args);
    EXPECT_EQ(r.exitCode, 0) << c.args[0];
    EXPECT_EQ(r.out, c.out) << c.args[0];
  }
  EXPECT_TRUE(service_.Requests().empty());  // help never reaches the service
}

TEST_F(Shell, CacheHelpIsTheFlagListing) {
  // Setting OSGEO4W_ROOT shows that the -osgeo default is read from the environment: "/opt/osgeo"
  // appears as that flag's default in the listing.
  const RunResult r = Cli({"cache", "-h"}, "", {{"OSGEO4W_ROOT", "/opt/osgeo"}});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(
      r.err,
      "Usage of cache:\n  -database string\n    \tDatabase backend (default sqlserver - omit to "
      "use "
      "default) (default \"sqlserver\")\n  -debug\n    \tExport debug logging\n  -name string\n    "
      "\tName of the "
      "output file (default: korvel_cache) (default \"korvel_cache\")\n  -o string\n    \tOutput "
      "folder path (required)\n  -osgeo string\n    \tRoot path to the osgeo folder. Default "
      "uses OSGEO4W_ROOT if set (default \"/opt/osgeo\")\n  -skip-errors\n    \tIgnore errors "
      "when writing the cache file (default: false)\n");
}

// A flag the parser rejects exits 2, with the message and the command's flag listing on standard
// error. A help flag the parser meets exits 0 with the same listing.
TEST_F(Shell, FlagErrorsExitWithTwoAndHelpFromTheParserWithZero) {
  const RunResult bad = Cli({"register_token", "-x"});
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_EQ(bad.out, "");
  // `register_token` defines no flags, so its usage header is followed by nothing.
  EXPECT_EQ(bad.err, "flag provided but not defined: -x\nUsage of register_token:\n");

  const RunResult missing = Cli({"sync", "--database"});
  EXPECT_EQ(missing.exitCode, 2);
  // Only the start is checked here; the full `sync` flag listing is checked exactly below.
  EXPECT_TRUE(missing.err.starts_with("flag needs an argument: -database\nUsage of sync:\n"));

  // "pull -h" is not caught by dispatch: the sync command's own parse answers it.
  const RunResult help = Cli({"sync", "pull", "-h"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(
      help.err,
      "Usage of sync:\n  -database string\n    \tDatabase backend (default sqlserver - omit to "
      "use default) (default \"sqlserver\")\n  -json\n    \tsync status: print the mirror's "
      "state as JSON\n  -quiet\n    \tShow only errors and the summary on the console; "
      "korvelcli.log keeps every event\n");

  // Help still wins when it comes after another flag: `-example` is parsed first, then `-help`
  // prints the usage and exits 0 without exporting.
  const RunResult late = Cli({"reports", "-example", "-help"});
  EXPECT_EQ(late.exitCode, 0);
  EXPECT_EQ(late.err, "Usage of reports:\n  -example\n    \tExport example template\n");
}

// Each failure exits 1. The console line holds ` ERR error="<message>"`, and the log's last event
// holds the same message under "error".
TEST_F(Shell, FailedCommandsExitWithOneAndLogTheError) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"register_token", "extra"}, "register_token command does not accept arguments"},
      {{"deregister_token", "extra"}, "deregister_token command does not accept arguments"},
      {{"update", "now"}, "update command does not accept arguments"},
      {{"sync", "pull"},
       "SQL Server connection state is not available; run 'korvel-cli sync configure --database "
       "sqlserver'"},
      {{"sync", "configure"}, "error running configure for database connection: EOF"},
      {{"sync", "configure", "--database", "postgres"},
       "error running configure for database connection: EOF"},
      {{"sync", "Pull"},
       "unknown sync subcommand 'Pull': expected 'configure', 'pull' or 'rebuild'"},
      {{"cache", "-o", "out"},
       "SQL Server connection state is not available; run 'korvel-cli sync configure --database "
       "sqlserver'"},
  };
  for (const auto& c : cases) {
    // Removing the log makes the file read below hold only this case's events.
    std::filesystem::remove(LogFile());
    const RunResult r = Cli(c.args);
    EXPECT_EQ(r.exitCode, 1) << c.error;
    EXPECT_NE(r.out.find(" ERR error=\"" + c.error), std::string::npos) << r.out;
    const std::string log = ReadFile(LogFile());
    // The failure is the last event, and has no message key for its empty message.
    const size_t last = log.rfind("{\"level\"");
    EXPECT_EQ(log.substr(last, log.find(",\"time\"", last) - last),
              "{\"level\":\"error\",\"error\":\"" + c.error + "\"")
        << log;
    // The event ends right after a string value and a newline, one event per line.
    EXPECT_TRUE(log.ends_with("\"}\n")) << log;
  }
  // None of these failures reached the service. `sync pull` and `cache` stop on the missing SQL
  // Server state, and `configure` stops with EOF because standard input is empty.
  EXPECT_TRUE(service_.Requests().empty());
}

TEST_F(Shell, SyncWithoutSubcommandPrintsHelpAndSucceeds) {
  // A bare `sync` exits 0 and prints the reason, the help, and one more newline.
  const RunResult r = Cli({"sync"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out,
            "Missing subcommand: expected 'configure', 'pull' or 'rebuild'\n" + kSyncHelp + "\n");
  // An unknown subcommand (matched case-sensitively) prints the help first; its exit status of 1
  // is checked above.
  const RunResult unknown = Cli({"sync", "Pull"});
  EXPECT_TRUE(unknown.out.starts_with(kSyncHelp + "\n"));
}

TEST_F(Shell, LogFileIsAppendedAcrossRunsWithGroupWriteMode) {
  ::umask(022);  // the mode must not depend on the user's umask
  Cli({"first-unknown"});
  Cli({"second-unknown"});
  const std::string log = ReadFile(LogFile());
  const size_t first = log.find("Unknown command: first-unknown");
  const size_t second = log.find("Unknown command: second-unknown");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(first, second);
  // Two newlines means one event per run, so the second run appended to the file rather than
  // truncating it.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);
  // A umask of 022 would clear group write from a plain create, so 0664 shows the program sets the
  // mode itself.
  EXPECT_EQ(FileMode(LogFile()), 0664u);
}

TEST_F(Shell, DebugEventsOnlyWithLogSetToExactlyTrue) {
  // The update check is answered with 404, which still exits 0, so each run logs without depending
  // on a real release.
  service_.Script("GET", "/api/korvel-cli/updates", {{404, ""}});
  // Only the exact lowercase "true" turns debug events on; "TRUE", "1" and an empty value do not.
  for (const char* value : {"TRUE", "1", ""}) {
    std::filesystem::remove(LogFile());
    const RunResult r = Cli({"update"}, "", {{"KORVEL_CLI_LOG", value}});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.find("DBG"), std::string::npos);
    // When nothing is logged the file may not exist at all; either an absent log or one without
    // "debug" passes.
    EXPECT_FALSE(FileExists(LogFile()) && ReadFile(LogFile()).find("debug") != std::string::npos);
  }
  const RunResult r = Cli({"update"}, "", {{"KORVEL_CLI_LOG", "true"}});
  EXPECT_NE(r.out.find("DBG"), std::string::npos);
  EXPECT_NE(r.out.find(" method=GET"), std::string::npos);
  const std::string log = ReadFile(LogFile());
  EXPECT_NE(log.find("{\"level\":\"debug\",\"request\":\"" + service_.BaseURL() +
                     "/korvel-cli/updates?arch="),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("\"method\":\"GET\""), std::string::npos);
}

TEST_F(Shell, LogFileThatCannotBeOpenedLeavesTheConsole) {
  // A folder in the log file's place fails the open even for root.
  std::filesystem::create_directory(LogFile());
  // The run goes on with console output only: the open error comes first, and then the command's
  // own argument error, which gives exit 1.
  const RunResult r = Cli({"update", "extra"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.out.starts_with("Error opening logging file open korvelcli.log: is a directory\n"))
      << r.out;
  EXPECT_NE(r.out.find("update command does not accept arguments"), std::string::npos);
}

TEST_F(Shell, VersionNamesTheBuildAndItsBackends) {
  const std::string want =
      "korvel-cli 1.0.8\nBuilt for: linux/amd64\nDatabase backends: sqlserver (SQL Server), "
      "postgres (PostgreSQL), gpkg (GeoPackage)\n";
  // `--version` and `version` print the same lines and contact no service; an extra argument is
  // refused with exit 1.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--version"}, {"version"}}) {
    const RunResult r = Cli(args);
    EXPECT_EQ(r.exitCode, 0) << args[0];
    EXPECT_EQ(r.out, want) << args[0];
    EXPECT_EQ(r.err, "");
  }
  const RunResult extra = Cli({"version", "now"});
  EXPECT_EQ(extra.exitCode, 1);
  EXPECT_NE(extra.out.find("version command does not accept arguments"), std::string::npos);
  EXPECT_TRUE(service_.Requests().empty());
}

// Each settings file names EPSG 0, which stops the command before any connection with a
// message naming the backend it chose.
TEST_F(Shell, WithoutDatabaseTheOnlyConfiguredBackendIsUsed) {
  const std::string postgres = AuthDir() + "/postgres.json";
  const std::string sqlserver = AuthDir() + "/sql_server.json";
  std::filesystem::create_directories(AuthDir());
  // Without a session bus or display, and with the runtime folder inside the test's work folder,
  // the run has no desktop session to use. The token comes from the environment instead.
  const std::map<std::string, std::optional<std::string>> noSession = {
      {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
      {"DISPLAY", std::nullopt},
      {"XDG_RUNTIME_DIR", work_.path()},
      {"KORVEL_AUTH_TOKEN", "t"}};  // a pull without one would say that first
  // Returns the backend named in the failure, which quotes a command ending in `--database
  // <name>'`. For example, with only postgres.json present, `sync pull` fails naming "--database
  // postgres'".
  auto chosen = [&](const std::vector<std::string>& args) {
    const RunResult r = Cli(args, "", noSession);
    EXPECT_EQ(r.exitCode, 1) << r.out;
    for (const char* name : {"postgres", "sqlserver"}) {
      if (r.out.find(std::string("--database ") + name + "'") != std::string::npos) return name;
    }
    return "neither";
  };
  // An unclosed JSON prefix; each file appends its backend's own keys and the closing brace.
  const std::string epsgZero =
      R"({"server":"127.0.0.1","port":1,"database":"d","geometry_epsg":0,)";
  WriteFile(postgres, epsgZero + R"("username":"u","sslmode":"disable"})");
  EXPECT_STREQ(chosen({"sync", "pull"}), "postgres");
  EXPECT_STREQ(chosen({"sync", "status"}), "postgres");
  // An explicit flag picks a backend even when it has no settings file; the failure then names
  // sqlserver.
  EXPECT_STREQ(chosen({"sync", "pull", "--database", "sqlserver"}), "sqlserver");  // not configured
  WriteFile(sqlserver, epsgZero + R"("authentication":"integrated"})");
  // Both: no guess, the command names them and asks which.
  const RunResult both = Cli({"sync", "rebuild"}, "", noSession);
  EXPECT_EQ(both.exitCode, 1);
  EXPECT_NE(both.out.find("several database backends are configured: SQL Server "
                          "(sql_server.json), PostgreSQL (postgres.json); say which with "
                          "--database sqlserver or --database postgres"),
            std::string::npos)
      << both.out;
  // With two backends configured, the flag settles the choice.
  EXPECT_STREQ(chosen({"sync", "rebuild", "--database", "postgres"}), "postgres");
  std::filesystem::remove(postgres);
  // Once postgres.json is gone, sqlserver is the only configured backend and is chosen without a
  // flag.
  EXPECT_STREQ(chosen({"sync", "rebuild"}), "sqlserver");
  // A single dash works like a double dash for `-database`.
  EXPECT_STREQ(chosen({"sync", "rebuild", "-database", "postgres"}), "postgres");
}

// A missing or read-only output folder is named before GDAL starts, in words a user can act on.
TEST_F(Shell, CacheChecksItsOutputFolderBeforeStartingGDAL) {
  std::filesystem::create_directories(AuthDir());
  // Valid SQL Server settings get `cache` past the connection state check seen in the failure
  // cases, so it reaches its folder check.
  WriteFile(AuthDir() + "/sql_server.json",
            R"({"server":"db01","port":1433,"database":"d","geometry_epsg":28355,)"
            R"("authentication":"integrated"})");
  WriteFile(work_ / "a-file", "");
  std::string readOnly;
  // For a non-root user, a folder with only owner read and execute bits is not writable. Root
  // ignores those bits, so /sys is used only if a probe directory cannot be created there.
  // Otherwise the probe is removed and no read-only case is run.
  if (::geteuid() != 0) {
    readOnly = work_ / "read-only";
    std::filesystem::create_directory(readOnly);
    std::filesystem::permissions(
        readOnly, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  } else if (std::filesystem::is_directory("/sys")) {
    // Root may write wherever the permission bits say, but not into the kernel's own folder.
    if (::mkdir("/sys/korvel-probe", 0700) != 0) {
      readOnly = "/sys";
    } else {
      ::rmdir("/sys/korvel-probe");
    }
  }
  struct Case {
    std::string folder;
    std::string error;
  };
  std::vector<Case> cases = {
      {work_ / "missing", "output folder \"" + (work_ / "missing") + "\" does not exist"},
      {work_ / "a-file", "output folder \"" + (work_ / "a-file") + "\" is not a folder"},
  };
  if (!readOnly.empty())
    cases.push_back({readOnly, "output folder \"" + readOnly + "\" is not writable"});
  for (const Case& c : cases) {
    std::filesystem::remove(LogFile());
    const RunResult r = Cli({"cache", "-o", c.folder});
    EXPECT_EQ(r.exitCode, 1) << r.out;
    const std::string log = ReadFile(LogFile());
    // The message quotes the folder, and those quotes appear escaped inside the JSON log, hence
    // `JSONEscaped`.
    EXPECT_NE(log.find("\"error\":\"" + JSONEscaped(c.error) + "\""), std::string::npos) << log;
    // The export's start event is absent, so each check fails before the export begins.
    EXPECT_EQ(log.find("Running cache export"), std::string::npos) << log;
  }
  // The skip comes after the loop, so the missing-folder and file cases still count as passed.
  if (readOnly.empty()) GTEST_SKIP() << "no folder here that this user cannot write to";
}

}  // namespace
}  // namespace korvel::testing
