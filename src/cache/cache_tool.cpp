#include "cache/cache_tool.hpp"

#include <iostream>

#include "cache/command_output.hpp"
#include "cache/postgres_layers.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "platform/host.hpp"

namespace korvel::cache {
namespace {

Error NotConfigured(const sync::ConnectionState& state, const std::string& label) {
  return Error(label + " connection state is not available; run '" + state.ConfigureCommand() + "'");
}

Result<CacheSource> ReadSQLServerSource() {
  auto settings = sync::SQLServerConnectionState::ReadDBConfig();
  if (!settings) return Wrapf("error reading database config ", settings.error());
  if (!settings->Loaded) return std::unexpected(NotConfigured(sync::SQLServerConnectionState(*settings), "SQL Server"));
  return SQLServerSource(*settings);
}

Result<CacheSource> ReadPostgresSource() {
  auto settings = sync::PostgresConnectionState::Read();
  if (!settings) return Wrapf("error reading database config ", settings.error());
  const sync::PostgresConnectionState state(*settings);
  if (!settings->Loaded) return std::unexpected(NotConfigured(state, "PostgreSQL"));
  auto db = state.OpenDB();
  if (!db) return std::unexpected(db.error());
  auto layers = PostgresCacheLayers(**db, db::DeadlineIn(state.GetDefaultTimeout()));
  if (!layers) return Wrapf("could not list the PostgreSQL layers to cache: ", layers.error());
  // No names would make ogr2ogr copy every table it finds.
  if (layers->empty()) return Fail("no layers to cache; run '" + state.ConfigureCommand() + "'");
  std::string names;
  for (const std::string& layer : *layers) names += (names.empty() ? "" : ", ") + layer;
  Log().Debug("Cache layers", {{"layers", names}});
  return PostgresSource(*settings, std::move(*layers));
}

}  // namespace

cli::FlagSet CacheTool::Flags() {
  cli::FlagSet flags("cache");
  flags.String(&argName, "name", "korvel_cache", "Name of the output file (default: korvel_cache)");
  flags.String(&argOutputFolder, "o", "", "Output folder path (required)");
  flags.Bool(&argDebug, "debug", false, "Export debug logging");
  flags.String(&argOSGeoRoot, "osgeo", platform::GetEnv("OSGEO4W_ROOT").value_or(""),
               "Root path to the osgeo folder. Default uses OSGEO4W_ROOT if set");
  flags.Bool(&argSkipFails, "skip-errors", false,
             "Ignore errors when writing the cache file (default: false)");
  flags.String(&argDatabaseType, "database", "sqlserver",
               "Database backend (default sqlserver - omit to use default)");
  return flags;
}

std::string CacheTool::Help() {
  const cli::FlagSet flags = Flags();
  flags.Output() << flags.Usage();
  return "";
}

Status CacheTool::Run(const std::vector<std::string>& args) {
  if (auto st = Flags().Parse(args); !st) return st;
  if (argOutputFolder.empty()) return std::unexpected(cli::ErrHelp());
  if (argOSGeoRoot.empty() && layout_.rootRequired) {
    Log().Warn("osgeo path path not set.  Set with env variable OSGEO4W_ROOT or -osgeo flag");
    return std::unexpected(cli::ErrHelp());
  }
  auto source = ReadSource();
  if (!source) return std::unexpected(source.error());

  const std::string path = CacheFilePath(argOutputFolder, argName);
  Log().Info("Running cache export", {{"filename", path}});
  platform::Environment environment = platform::Environment::OfThisProcess();
  UseGDALRoot(environment, argOSGeoRoot, layout_);

  if (auto st = RunGDAL("ogr2ogr", Ogr2OgrArguments(path, *source, argSkipFails), environment, *source); !st) {
    return Wrapf("error running cache script. ", st.error());
  }
  Log().Debug("Running VACUUM on cache GeoPackage file");
  if (auto st = RunGDAL("ogrinfo", VacuumArguments(path), environment, *source); !st) {
    return Wrapf("error running cache script. ", st.error());
  }
  return {};
}

Result<CacheSource> CacheTool::ReadSource() const {
  const std::string backend = ToLowerASCII(TrimSpace(argDatabaseType));
  if (backend == "sqlserver") return ReadSQLServerSource();
  if (backend == "postgres") return ReadPostgresSource();
  return Fail("no cache export for database backend " + Quote(argDatabaseType));
}

Status CacheTool::RunGDAL(const std::string& program, const std::vector<std::string>& arguments,
                          const platform::Environment& environment, const CacheSource& source) const {
  CommandOutput output(std::cout, source.secrets);
  auto exit = platform::RunProcess(program, arguments, GDALEnvironment(environment, argDebug, source),
                                   [&output](std::string_view chunk) { output.Write(chunk); });
  output.Flush();
  if (!exit) return Wrapf("error command. ", exit.error());
  if (!exit->Succeeded()) return Wrapf("error command. ", Error(exit->Text()));
  return {};
}

}  // namespace korvel::cache
