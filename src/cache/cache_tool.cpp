#include "cache/cache_tool.hpp"

#include "platform/host.hpp"

namespace korvel::cache {

cli::FlagSet CacheTool::Flags() {
  cli::FlagSet flags("cache");
  flags.String(&argName, "name", "korvel_cache", "Name of the output file (default: korvel_cache)");
  flags.String(&argOutputFolder, "o", "", "Output folder path (required)");
  flags.Bool(&argDebug, "debug", false, "Export debug logging");
  flags.String(&argOSGeoRoot, "osgeo", platform::GetEnv("OSGEO4W_ROOT").value_or(""),
               "Root path to the osgeo folder. Default uses OSGEO4W_ROOT if set");
  flags.Bool(&argSkipFails, "skip-errors", false,
             "Ignore errors when writing the cache file (default: false)");
  return flags;
}

std::string CacheTool::Help() {
  const cli::FlagSet flags = Flags();
  flags.Output() << flags.Usage();
  return "";
}

Status CacheTool::Run(const std::vector<std::string>&) {
  return std::unexpected(cli::NotAvailable("cache"));
}

}  // namespace korvel::cache
