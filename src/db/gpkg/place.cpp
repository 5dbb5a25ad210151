/*
 * Vets a GeoPackage path the user gives. ExpandHome swaps a leading tilde for the home folder.
 * CheckPlace returns a message naming what is wrong and what to do. It uses non-throwing
 * filesystem calls, and proves the folder writable by creating and removing a probe file.
 */
#include "db/gpkg/place.hpp"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "core/strings.hpp"
#include "core/utf8.hpp"
#include "core/uuid.hpp"
#include "platform/host.hpp"

namespace korvel::db::gpkg {

// For example, "~/maps/a.gpkg" with home "/home/u" gives "/home/u/maps/a.gpkg". A path without a
// leading tilde, or one where no home folder is found, comes back unchanged.
std::string ExpandHome(const std::string& path) {
  if (path.empty() || path[0] != '~') return path;
  const bool separator = path.size() == 1 || path[1] == '/'
#ifdef _WIN32
                         || path[1] == '\\'
#endif
      ;
  if (!separator) return path;  // "~user" is left to the shell
  auto home = platform::HomeDir();
  if (!home) return path;
  return *home + path.substr(1);
}

Status CheckPlace(const std::string& path) {
  const std::filesystem::path file = PathFromUtf8(path);
  std::error_code ec;
  // A failed lookup gives file_type::none instead of throwing. Like not_found, it passes, so a
  // file still to be created is accepted.
  const auto kind = std::filesystem::status(file, ec).type();
  if (kind == std::filesystem::file_type::directory) {
    return Fail(Quote(path) + " is a folder; give the GeoPackage file's path, such as " +
                Quote(PathToUtf8(file / "korvel.gpkg")));
  }
  if (kind != std::filesystem::file_type::not_found && kind != std::filesystem::file_type::none &&
      kind != std::filesystem::file_type::regular) {
    return Fail(Quote(path) + " is not a file; give the GeoPackage file's path");
  }
  std::filesystem::path folder = file.parent_path();
  // A bare name such as "korvel.gpkg" has no parent, so the working folder is the one checked.
  if (folder.empty()) folder = ".";
  const std::string shown = Quote(PathToUtf8(folder));
  const auto folderKind = std::filesystem::status(folder, ec).type();
  if (folderKind == std::filesystem::file_type::not_found) {
    return Fail("the folder " + shown +
                " does not exist; create it first, or give a file in a folder that exists");
  }
  if (folderKind != std::filesystem::file_type::directory) {
    return Fail(shown + " is not a folder; give the GeoPackage file's path in a folder");
  }
  // Permission bits do not tell the whole story (a read-only file system, access lists): a file
  // that is created and removed again does.
  auto name = NewUUIDv4();
  if (!name) return std::unexpected(name.error());
  // A fresh UUID keeps the probe from clashing with an existing file or another run's probe.
  const std::filesystem::path probe = folder / PathFromUtf8(".korvel-cli-" + *name + ".tmp");
  bool created = false;
  {
    // The stream is closed at the end of this block, before the probe is removed.
    std::ofstream out(probe, std::ios::binary);
    created = out.is_open();
  }
  // Runs whether or not creation worked, and a failed removal is ignored.
  std::filesystem::remove(probe, ec);
  if (!created) {
    return Fail("the folder " + shown +
                " cannot be written, and SQLite keeps the GeoPackage's -wal and -shm files beside "
                "it; choose a folder you can write, or get write access to this one");
  }
  return {};
}

}  // namespace korvel::db::gpkg
