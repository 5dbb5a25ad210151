#include "cache/export.hpp"

#include <chrono>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "cache/command_output.hpp"
#include "cache/gdal_export.hpp"
#include "core/log.hpp"
#include "core/utf8.hpp"
#include "platform/files.hpp"

namespace korvel::cache {
namespace {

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

// Runs one GDAL program to its end, its output going to the console and the log.
Status RunGDAL(const std::string& program, const std::vector<std::string>& arguments,
               const platform::Environment& environment, const db::GdalSource& source, bool debug) {
  CommandOutput output(std::cout, source.secrets);
  auto exit = platform::RunProcess(program, arguments, GDALEnvironment(environment, debug, source),
                                   [&output](std::string_view chunk) { output.Write(chunk); });
  output.Flush();
  if (!exit) return Wrapf("error command. ", exit.error());
  if (!exit->Succeeded()) return Wrapf("error command. ", Error(exit->Text()));
  return {};
}

// The layers' styles into the GeoPackage's own layer_styles, through a file that ogr2ogr
// appends: GDAL's programs do all the writing, and the documents never meet a command line.
Status AddLayerStyles(const db::GdalSource& source, const ExportOptions& options,
                      const platform::Environment& environment) {
  Log().Debug("Writing layer styles to cache GeoPackage file",
              {{"styles", static_cast<int64_t>(source.styles.size())}});
  const std::string stylesPath = options.path + ".styles.geojson";
  const std::string json =
      LayerStylesGeoJSON(source.styles, FormatRFC3339Local(std::chrono::system_clock::now()));
  if (auto st = platform::WriteFileAtomic(stylesPath, json, 0600); !st) {
    return Wrapf("could not write the layer styles file: ", st.error());
  }
  Status st = RunGDAL("ogr2ogr", LayerStylesArguments(options.path, stylesPath), environment,
                      source, options.debug);
  (void)platform::RemoveFile(stylesPath);
  return st;
}

}  // namespace

Status ExportMirror(const db::GdalSource& source, const ExportOptions& options,
                    const platform::GDALInstallLayout& layout) {
  Log().Info("Running cache export", {{"filename", options.path}});
  platform::Environment environment = platform::Environment::OfThisProcess();
  UseGDALRoot(environment, options.osgeoRoot, layout);

  EarlierCache earlier(options.path);
  if (auto st = earlier.MoveAside(); !st) return Wrapf("error running cache script. ", st.error());
  if (auto st = RunGDAL("ogr2ogr", Ogr2OgrArguments(options.path, source, options.skipFailures),
                        environment, source, options.debug);
      !st) {
    earlier.Restore();
    return Wrapf("error running cache script. ", st.error());
  }
  if (!source.styles.empty()) {
    if (auto st = AddLayerStyles(source, options, environment); !st) {
      earlier.Restore();
      return Wrapf("error running cache script. ", st.error());
    }
  }
  Log().Debug("Running VACUUM on cache GeoPackage file");
  if (auto st =
          RunGDAL("ogrinfo", VacuumArguments(options.path), environment, source, options.debug);
      !st) {
    earlier.Restore();
    return Wrapf("error running cache script. ", st.error());
  }
  earlier.Discard();
  return {};
}

}  // namespace korvel::cache
