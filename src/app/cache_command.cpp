#include "app/cache_command.hpp"

#include "cache/export.hpp"
#include "cache/gdal_export.hpp"
#include "core/log.hpp"
#include "platform/host.hpp"
#include "sync/backends.hpp"

namespace korvel::app {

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
  cli::FlagSet flags = Flags();
  if (auto st = flags.Parse(args); !st) return st;
  databaseGiven_ = flags.IsSet("database");
  if (argOutputFolder.empty()) return std::unexpected(cli::ErrHelp());
  if (argOSGeoRoot.empty() && layout_.rootRequired) {
    Log().Warn("osgeo path path not set.  Set with env variable OSGEO4W_ROOT or -osgeo flag");
    return std::unexpected(cli::ErrHelp());
  }
  auto source = ReadSource();
  if (!source) return std::unexpected(source.error());
  cache::ExportOptions options;
  options.path = cache::CacheFilePath(argOutputFolder, argName);
  options.osgeoRoot = argOSGeoRoot;
  options.debug = argDebug;
  options.skipFailures = argSkipFails;
  return cache::ExportMirror(*source, options, layout_);
}

Result<db::GdalSource> CacheTool::ReadSource() const {
  // Without -database, the one backend that is configured.
  auto backend = sync::ChooseBackend(
      databaseGiven_ ? std::optional<std::string_view>(argDatabaseType) : std::nullopt,
      "cache export");
  if (!backend) return std::unexpected(backend.error());
  auto state = backend->readSettings();
  if (!state) return Wrapf("error reading database config ", state.error());
  if (!(*state)->IsLoaded()) {
    return Fail(backend->label + " connection state is not available; run '" +
                (*state)->ConfigureCommand() + "'");
  }
  return (*state)->ExportSource();
}

}  // namespace korvel::app
