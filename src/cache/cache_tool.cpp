#include "cache/cache_tool.hpp"

#include <filesystem>
#include <iostream>
#include <system_error>

#include "cache/command_output.hpp"
#include "cache/postgres_layers.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "core/utf8.hpp"
#include "db/postgres/postgres.hpp"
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
  if (auto st = db::postgres::Available(); !st) return std::unexpected(st.error());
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

// The cache file of an earlier export, kept aside while a new one is written: -overwrite
// replaces only the layers it writes, so an export into the old file would keep the layers of
// views that are gone since. The old file comes back when the new export fails.
class EarlierCache {
 public:
  explicit EarlierCache(const std::string& path)
      : path_(PathFromUtf8(path)), aside_(PathFromUtf8(path + ".previous")) {}

  Status MoveAside() {
    std::error_code ec;
    if (!std::filesystem::exists(path_, ec)) return {};
    std::filesystem::remove(aside_, ec);
    std::filesystem::rename(path_, aside_, ec);
    if (ec) return Fail("could not move the earlier cache file aside: " + ec.message());
    kept_ = true;
    return {};
  }
  // The new export failed: what it wrote goes, the earlier file comes back.
  void Restore() {
    if (!kept_) return;
    std::error_code ec;
    std::filesystem::remove(path_, ec);
    std::filesystem::rename(aside_, path_, ec);
    if (!ec) Log().Warn("The earlier cache file was kept", {{"filename", PathToUtf8(path_)}});
    kept_ = false;
  }
  void Discard() {
    if (!kept_) return;
    std::error_code ec;
    std::filesystem::remove(aside_, ec);
    kept_ = false;
  }

 private:
  std::filesystem::path path_;
  std::filesystem::path aside_;
  bool kept_ = false;
};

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

  EarlierCache earlier(path);
  if (auto st = earlier.MoveAside(); !st) return Wrapf("error running cache script. ", st.error());
  if (auto st = RunGDAL("ogr2ogr", Ogr2OgrArguments(path, *source, argSkipFails), environment, *source); !st) {
    earlier.Restore();
    return Wrapf("error running cache script. ", st.error());
  }
  Log().Debug("Running VACUUM on cache GeoPackage file");
  if (auto st = RunGDAL("ogrinfo", VacuumArguments(path), environment, *source); !st) {
    earlier.Restore();
    return Wrapf("error running cache script. ", st.error());
  }
  earlier.Discard();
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
