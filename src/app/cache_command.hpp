#pragma once
// cache: exports the database mirror to a GeoPackage through GDAL's ogr2ogr, then compacts the
// file with ogrinfo.

#include "cli/command.hpp"
#include "db/gdal_source.hpp"
#include "platform/gdal_install.hpp"

namespace korvel::app {

class CacheTool final : public cli::CLITool {
 public:
  // `layout` says where GDAL is found; the system's own unless a test asks for another.
  explicit CacheTool(const platform::GDALInstallLayout& layout = platform::HostGDALLayout())
      : layout_(layout) {}

  cli::FlagSet Flags() override;
  std::string Help() override;
  std::string Name() const override { return "cache"; }
  Status Run(const std::vector<std::string>& args) override;
  std::string ShortDesc() const override {
    return "Exports korvel data to a cache GeoPackage file on disk";
  }

 private:
  // The mirror's settings for the chosen backend, as a source GDAL can read.
  Result<db::GdalSource> ReadSource() const;

  const platform::GDALInstallLayout& layout_;
  std::string argOutputFolder;
  std::string argOSGeoRoot;
  std::string argName;
  bool argDebug = false;
  bool argSkipFails = false;
  std::string argDatabaseType;
  bool databaseGiven_ = false;
};

}  // namespace korvel::app
