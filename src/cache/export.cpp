#include "cache/export.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <system_error>

#include "cache/command_output.hpp"
#include "cache/gdal_export.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "core/utf8.hpp"
#include "core/uuid.hpp"
#include "platform/files.hpp"

namespace korvel::cache {
namespace {

// What SQLite keeps beside a database while it is open, or after it was left unfinished: each
// would be played into whichever file next carries the name.
constexpr const char* kSideFiles[] = {"-wal", "-shm", "-journal"};

// With less room than this left on the folder's disk after GDAL failed, the disk was full.
constexpr std::uintmax_t kFullDiskBytes = std::uintmax_t{1} << 20;

std::filesystem::path WithSuffix(const std::filesystem::path& file, const char* suffix) {
  return std::filesystem::path(file).concat(suffix);
}

void RemoveWithSideFiles(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::remove(file, ec);
  for (const char* side : kSideFiles) std::filesystem::remove(WithSuffix(file, side), ec);
}

// The export is written under a name of its own beside the cache file and takes the cache
// file's name only once it is whole: an export that fails, whatever it leaves behind, never
// touches the earlier file or its side files. A new file also means that the layers of views
// gone since the last export go with the old one (-overwrite replaces only what it writes).
class NewCacheFile {
 public:
  explicit NewCacheFile(const std::string& path)
      : path_(PathFromUtf8(path)), writing_(PathFromUtf8(WritingPath(path))) {}

  std::string Writing() const { return PathToUtf8(writing_); }
  bool EarlierExists() const {
    std::error_code ec;
    return std::filesystem::exists(path_, ec);
  }

  // Whatever is under the writing name: what a killed export left, or a failed one.
  void Discard() { RemoveWithSideFiles(writing_); }

  // GDAL closed the finished file, so SQLite left no log of it behind; one that is still there
  // holds part of the file, which the rename would lose. The earlier file's side files go
  // before the rename, so none of them is ever played into the new file.
  Status Replace() {
    std::error_code ec;
    if (!std::filesystem::exists(writing_, ec)) {
      return Fail("GDAL ended without error but wrote no " + Quote(PathToUtf8(writing_)));
    }
    for (const char* side : {"-wal", "-journal"}) {
      const auto log = WithSuffix(writing_, side);
      if (std::filesystem::file_size(log, ec) > 0 && !ec) {
        return Fail("GDAL left " + Quote(PathToUtf8(log)) + " behind: the new export is not whole");
      }
      ec.clear();
    }
    for (const char* side : kSideFiles) {
      std::filesystem::remove(WithSuffix(writing_, side), ec);
      const auto stale = WithSuffix(path_, side);
      std::filesystem::remove(stale, ec);
      if (ec) {
        return Fail("could not remove " + Quote(PathToUtf8(stale)) +
                    " before replacing the earlier cache file: " + ec.message());
      }
    }
    std::filesystem::rename(writing_, path_, ec);
    if (ec) {
      return Fail("could not replace the earlier cache file " + Quote(PathToUtf8(path_)) +
                  " (is it open in another program?): " + ec.message());
    }
    return {};
  }

 private:
  std::filesystem::path path_;
  std::filesystem::path writing_;
};

// A GDAL program that failed, with what its output and the disk say about why.
struct GDALFailure {
  Error error;
  std::string program;
  std::string firstError;  // its first error line, if any
  bool diskFull = false;
};

// Runs one GDAL program to its end, its output going to the console and the log.
std::optional<GDALFailure> RunGDAL(const std::string& program,
                                   const std::vector<std::string>& arguments,
                                   const platform::Environment& environment,
                                   const db::GdalSource& source, bool debug) {
  CommandOutput output(std::cout, source.secrets);
  auto exit = platform::RunProcess(program, arguments, GDALEnvironment(environment, debug, source),
                                   [&output](std::string_view chunk) { output.Write(chunk); });
  output.Flush();
  std::optional<Error> failed;
  if (!exit) {
    failed = Error::Wrap("error command. ", exit.error());
  } else if (!exit->Succeeded()) {
    failed = Error::Wrap("error command. ", Error(exit->Text()));
  }
  if (!failed) return std::nullopt;
  return GDALFailure{*failed, program, std::string(TrimSpace(output.FirstError())),
                     output.DiskFull()};
}

// The layers' styles into the GeoPackage's own layer_styles, through a file that ogr2ogr
// appends: GDAL's programs do all the writing, and the documents never meet a command line.
std::optional<GDALFailure> AddLayerStyles(const db::GdalSource& source, const std::string& file,
                                          bool debug, const platform::Environment& environment) {
  Log().Debug("Writing layer styles to cache GeoPackage file",
              {{"styles", static_cast<int64_t>(source.styles.size())}});
  const std::string stylesPath = file + ".styles.geojson";
  const std::string json =
      LayerStylesGeoJSON(source.styles, FormatRFC3339Local(std::chrono::system_clock::now()));
  if (auto st = platform::WriteFileAtomic(stylesPath, json, 0600); !st) {
    return GDALFailure{Error::Wrap("could not write the layer styles file: ", st.error()), "", "",
                       st.error().message().find("No space left") != std::string::npos};
  }
  auto failed =
      RunGDAL("ogr2ogr", LayerStylesArguments(file, stylesPath), environment, source, debug);
  (void)platform::RemoveFile(stylesPath);
  return failed;
}

// The cause goes first, before the steps it ended: the disk that filled, else GDAL's own first
// error, which its further lines mostly follow from.
Error Failed(const GDALFailure& failure, NewCacheFile& file, const std::string& folder) {
  std::error_code ec;
  const auto space = std::filesystem::space(PathFromUtf8(folder), ec);
  const bool full = failure.diskFull || (!ec && space.available < kFullDiskBytes);
  file.Discard();
  if (file.EarlierExists()) Log().Warn("The earlier cache file was kept");
  std::string cause;
  if (full) {
    cause = "No space left on device in the output folder " + Quote(folder);
  } else if (!failure.firstError.empty()) {
    cause = failure.program + ": " + failure.firstError;
  }
  const Error wrapped = Error::Wrap("error running cache script. ", failure.error);
  if (cause.empty()) return wrapped;
  return Error::Wrap(cause + ": ", wrapped);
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
  std::string folder = PathToUtf8(PathFromUtf8(options.path).parent_path());
  if (folder.empty()) folder = ".";

  NewCacheFile file(options.path);
  file.Discard();
  const std::string writing = file.Writing();
  if (auto failed = RunGDAL("ogr2ogr", Ogr2OgrArguments(writing, source, options.skipFailures),
                            environment, source, options.debug)) {
    return std::unexpected(Failed(*failed, file, folder));
  }
  if (!source.styles.empty()) {
    if (auto failed = AddLayerStyles(source, writing, options.debug, environment)) {
      return std::unexpected(Failed(*failed, file, folder));
    }
  }
  Log().Debug("Running VACUUM on cache GeoPackage file");
  if (auto failed =
          RunGDAL("ogrinfo", VacuumArguments(writing), environment, source, options.debug)) {
    return std::unexpected(Failed(*failed, file, folder));
  }
  if (auto st = file.Replace(); !st) {
    file.Discard();
    if (file.EarlierExists()) Log().Warn("The earlier cache file was kept");
    return Wrapf("error running cache script. ", st.error());
  }
  return {};
}

}  // namespace korvel::cache
