#pragma once
// cache: exports the database mirror to a GeoPackage through GDAL's ogr2ogr, then compacts the
// file with ogrinfo.

#include "cache/gdal_export.hpp"
#include "cli/command.hpp"
#include "platform/gdal_install.hpp"

namespace korvel::cache {

class CacheTool final : public cli::CLITool {
 public:
  // `layout` says where GDAL is found; the system's own unless a test asks for another.
  explicit CacheTool(const platform::GDALInstallLayout& layout = platform::HostGDALLayout()) : layout_(layout) {}

  cli::FlagSet Flags() override;
  std::string Help() override;
  std::string Name() const override { return "cache"; }
  Status Run(const std::vector<std::string>& args) override;
  std::string ShortDesc() const override {
    return "Exports korvel data to a cache GeoPackage file on disk";
  }

 private:
  // The mirror's settings for the chosen backend, as a source GDAL can read.
  Result<CacheSource> ReadSource() const;
  // Runs one GDAL program to its end, its output going to the console and the log.
  Status RunGDAL(const std::string& program, const std::vector<std::string>& arguments,
                 const platform::Environment& environment, const CacheSource& source) const;

  const platform::GDALInstallLayout& layout_;
  std::string argOutputFolder;
  std::string argOSGeoRoot;
  std::string argName;
  bool argDebug = false;
  bool argSkipFails = false;
  std::string argDatabaseType;
};

}  // namespace korvel::cache
