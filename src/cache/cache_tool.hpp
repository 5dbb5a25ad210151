#pragma once
// cache: exports the database mirror to a GeoPackage through GDAL. This build carries the
// command's shape; the export arrives with the database layer.

#include "cli/command.hpp"

namespace korvel::cache {

class CacheTool final : public cli::CLITool {
 public:
  cli::FlagSet Flags() override;
  std::string Help() override;
  std::string Name() const override { return "cache"; }
  Status Run(const std::vector<std::string>& args) override;
  std::string ShortDesc() const override {
    return "Exports korvel data to a cache GeoPackage file on disk";
  }

 private:
  std::string argOutputFolder;
  std::string argOSGeoRoot;
  std::string argName;
  bool argDebug = false;
  bool argSkipFails = false;
};

}  // namespace korvel::cache
