#include "cache/export.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <system_error>

#include "cache/command_output.hpp"
#include "cache/gdal_export.hpp"
#include "core/log.hpp"
#include "core/utf8.hpp"
#include "core/uuid.hpp"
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

Status CheckOutputFolder(const std::string& outputPath) {
  std::filesystem::path folder = PathFromUtf8(outputPath).parent_path();
  if (folder.empty()) folder = ".";
  const std::string shown = "output folder \"" + PathToUtf8(folder) + "\"";
  std::error_code ec;
  const auto kind = std::filesystem::status(folder, ec).type();
  if (kind == std::filesystem::file_type::not_found) return Fail(shown + " does not exist");
  if (ec) return Fail(shown + " cannot be read: " + ec.message());
  if (kind != std::filesystem::file_type::directory) return Fail(shown + " is not a folder");
  // Permission bits and access lists do not tell the whole story (a read-only file system, an
  // administrator's rules): a file that is created and removed again does.
  auto name = NewUUIDv4();
  if (!name) return std::unexpected(name.error());
  const std::filesystem::path probe = folder / PathFromUtf8(".korvel-cli-" + *name + ".tmp");
  bool created = false;
  {
    std::ofstream file(probe, std::ios::binary);
    created = file.is_open();
  }
  std::filesystem::remove(probe, ec);
  if (!created) return Fail(shown + " is not writable");
  return {};
}

Status ExportMirror(const db::GdalSource& source, const ExportOptions& options,
                    const platform::GDALInstallLayout& layout) {
  if (auto st = CheckOutputFolder(options.path); !st) return st;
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
